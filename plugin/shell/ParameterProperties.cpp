/*
 * Fills a host-supplied record for one slot from its parameter instance and the automation table's
 * answer, cutting texts to the record's fields.
 */
#include "plugin/shell/ParameterProperties.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <cstdio>
#include <cstring>

void fillParameterProperties(const CParameterInstance* instance, bool automatable, const std::string& name,
                             VstParameterProperties* properties)
{
    if (properties == nullptr) {
        return;
    }
    // Added with OR, so flags already in the record stay set.
    properties->flags |= kVstParameterUsesFloatStep;
    if (instance != nullptr) {
        const float step = instance->getRange();
        properties->stepFloat = step;
        properties->smallStepFloat = step;
        properties->largeStepFloat = step;
    }
    const std::string label = automatable ? name : "(free)";
    // The name goes in as an argument, not as the format, so a percent sign in it is harmless;
    // each copy is cut to its field and terminated.
    std::snprintf(properties->label, sizeof properties->label, "%s", label.c_str());
    std::snprintf(properties->shortLabel, sizeof properties->shortLabel, "%s", label.c_str());

    const CParameter* parameter = instance != nullptr ? instance->getParameter() : nullptr;
    if (parameter != nullptr && parameter->isPerPart()) {
        const int category = instance->getPart() + 1;
        properties->category = static_cast<VstInt16>(category);
        // The remainder keeps the number to two digits: part 0 gives category 1 and "Part 01",
        // while part 99 gives category 100 and "Part 00".
        std::snprintf(properties->categoryLabel, sizeof properties->categoryLabel, "Part %02d", category % 100);
    } else {
        properties->category = 0;
        properties->categoryLabel[0] = '\0';
    }
}
