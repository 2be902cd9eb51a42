/*
 * Groups parameters per part: each section instance holds pointers to its children's instances of
 * the same part, and a dump is written by handing these to the message in the order they were
 * added.
 */
#include "plugin/model/SectionParameter.h"

#include "plugin/model/MidiMessage.h"

void CSectionParameterInstance::addChild(CParameterInstance* child)
{
    if (child)
        mChildren.push_back(child);
}

CParameterInstance* CSectionParameter::createInstance()
{
    return new CSectionParameterInstance();
}

void CSectionParameter::addChild(CParameter* child)
{
    if (!child)
        return;
    // Where the child has no instance for a part, the instance's addChild drops the null, so that
    // part's list stays unchanged.
    forEachOwnInstance<CSectionParameterInstance>(
        [&](CSectionParameterInstance* instance, int part) { instance->addChild(child->getInstance(part)); });
}

bool CSectionParameter::isActive(int part) const
{
    return getValue(part) == 1;
}

void CSectionParameter::writeChildrenInto(int part, unsigned char* dump, CMidiMessage* message, mmReads* reads)
{
    auto* instance = static_cast<CSectionParameterInstance*>(getInstance(part));
    if (!instance || !dump || !message)
        return;
    for (CParameterInstance* child : instance->getChildren())
        message->writeParameterInto(dump, child, reads);
}
