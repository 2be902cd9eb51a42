/*
 * Turns an XML document in memory into slot assignments of the automation table. The root's
 * children are walked in file order; an entry's path is resolved to a parameter, its part to an
 * instance, and that instance is put into a slot. Entries that fail a check are passed over and
 * not counted.
 */
#include "plugin/remote/AutomationList.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterLookup.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/util/DebugLog.h"
#include "plugin/xmlprops/XmlProps.h"

#include <libxml/parser.h>

#include <cstring>
#include <vector>

int CAutomationList::read(const unsigned char* bytes, size_t length, const std::string& fileName,
                          CParameterLookup& lookup, CVSTAutomation& table, const AutomationListOptions& options)
{
    xmlCheckVersion(20703);
    debug("using compiled automation definition");
    // xmlParseDoc takes no length, so the copy adds terminating zeros. Null or empty input becomes
    // an empty string, which yields no document and a result of 0.
    std::vector<xmlChar> buffer(length + 2, 0);
    if (bytes && length)
        std::memcpy(buffer.data(), bytes, length);
    xmlDocPtr document = xmlParseDoc(buffer.data());
    int assigned = 0;
    xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
    xmlNodePtr entry = root ? root->children : nullptr;
    while (entry && !(entry->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(entry->name), "Automation") == 0))
        entry = entry->next;
    for (; entry; entry = entry->next) {
        if (entry->type != XML_ELEMENT_NODE)
            continue;
        // Absent attributes: no path (no parameter, skipped below), part 1,
        // the first empty slot.
        std::string path;
        (void)getXMLPropString(entry, "Parameter", path);
        int part = 0;
        (void)getXMLPropInt(entry, "Part", part);
        // Part 1 becomes 0 and part 2 becomes 1, while 0 stays 0. A negative part is left as it is
        // and rejected next.
        if (part > 0)
            --part;
        if (part < 0 || part >= options.partCount)
            continue;
        int slot = -1;
        // Counting assigned entries rather than read ones leaves no gaps: if the second of three
        // is skipped, the others take slots 0 and 1.
        if (options.consecutiveSlots)
            slot = assigned;
        else
            (void)getXMLPropInt(entry, "Index", slot);
        if (slot >= CVSTAutomation::kSlots) {
            debug("ERROR: automation slot %d of %s is beyond the table", slot, fileName.c_str());
            continue;
        }
        CParameter* parameter = lookup.getParameter(path);
        if (!parameter)
            continue;
        if (!parameter->isAutomatable()) {
            debug("ERROR: Parameter %s on Part %d is not automated. Please remove it from %s", path.c_str(), part + 1,
                  fileName.c_str());
            continue;
        }
        table.assign(slot, parameter->getInstance(part));
        ++assigned;
    }
    if (document)
        xmlFreeDoc(document);
    debug("Finished reading %s", fileName.c_str());
    return assigned;
}
