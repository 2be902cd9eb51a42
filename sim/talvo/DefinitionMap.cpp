/*
 * Turns an XML definition document into a lookup from a source and a number to the patch-record
 * bits they set. Read walks the MIDIMessage templates twice: the first pass notes where the
 * single-dump template puts each parameter path, the second joins those places to the numbers that
 * the other templates list. Because the second pass waits for the first, the order of templates in
 * the document does not matter. Results gather in mFields over several Read calls, a later entry
 * replacing an earlier one with the same key, and Find answers from there.
 */
#include "sim/talvo/DefinitionMap.h"

#include "sim/talvo/SysExFormat.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

constexpr char kSingleDumpTemplate[] = "TalvoZN_Singledump";
constexpr size_t kTypeIndex = 6;

bool IsElement(xmlNodePtr node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A missing attribute and an empty one both come back as an empty string, so callers cannot tell
// them apart.
std::string Attribute(xmlNodePtr node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    // xmlGetProp returns an allocated string that the caller owns, so it is freed once copied.
    xmlFree(value);
    return text;
}

// The fallback covers a missing or empty attribute only; text that is no number goes through atoi
// and gives 0.
int Integer(xmlNodePtr node, const char* name, int fallback)
{
    const std::string text = Attribute(node, name);
    return text.empty() ? fallback : std::atoi(text.c_str());
}

xmlNodePtr Child(xmlNodePtr parent, const char* name)
{
    // A null parent gives null, so a document without a root element needs no check of its own in
    // Read.
    for (xmlNodePtr node = parent ? parent->children : nullptr; node; node = node->next)
        if (IsElement(node, name))
            return node;
    return nullptr;
}

// A single-dump byte index as a record byte: the two halves travel at 9 and 266.
std::optional<size_t> RecordByte(int dumpIndex)
{
    // With the halves at 9 and 266, index 9 gives byte 0, 264 gives 255, 266 gives 256 and 521
    // gives 511. Index 265 lies between the halves and gives none, as does a negative index.
    const auto index = static_cast<size_t>(dumpIndex);
    if (dumpIndex >= 0 && index >= sysex::kFirstHalf && index < sysex::kFirstHalf + 256)
        return index - sysex::kFirstHalf;
    if (dumpIndex >= 0 && index >= sysex::kSecondHalf && index < sysex::kSecondHalf + 256)
        return index - sysex::kSecondHalf + 256;
    return std::nullopt;
}

// The source a template addresses: its type byte names a page, or its
// status byte is a controller or poly pressure; -1 for anything else.
int Source(xmlNodePtr message)
{
    for (xmlNodePtr byte = message->children; byte; byte = byte->next) {
        if (!IsElement(byte, "byte") || Attribute(byte, "type") != "structure")
            continue;
        const std::string content = Attribute(byte, "content");
        if (content == "controller")
            return DefinitionMap::kControllers;
        if (content == "polypressure")
            return DefinitionMap::kPolyPressure;
        const int tag = Integer(byte, "tag", -1);
        if (content == "byte" && Integer(byte, "index", -1) == static_cast<int>(kTypeIndex) &&
            tag >= sysex::type::kFirstParameterPage && tag <= sysex::type::kLastParameterPage)
            return tag - sysex::type::kFirstParameterPage;
    }
    return -1;
}

} // namespace

bool DefinitionMap::Read(std::string_view document)
{
    // The vector is one element longer than the document because xmlReadDoc needs a terminating
    // zero, which a string_view does not promise.
    std::vector<xmlChar> text(document.size() + 1, 0);
    std::memcpy(text.data(), document.data(), document.size());
    xmlDocPtr doc = xmlReadDoc(text.data(), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    xmlNodePtr messages = Child(xmlDocGetRootElement(doc), "MIDIMessages");
    std::map<std::string, PatchField> byPath;
    std::vector<xmlNodePtr> others;
    for (xmlNodePtr message = messages ? messages->children : nullptr; message; message = message->next) {
        if (!IsElement(message, "MIDIMessage"))
            continue;
        if (Attribute(message, "name") != kSingleDumpTemplate) {
            others.push_back(message);
            continue;
        }
        for (xmlNodePtr byte = message->children; byte; byte = byte->next) {
            if (!IsElement(byte, "byte") || Attribute(byte, "type") != "parameter")
                continue;
            if (const auto record = RecordByte(Integer(byte, "index", -1)))
                byPath[Attribute(byte, "content")] = PatchField {*record, static_cast<uint8_t>(Integer(byte, "mask", 127)),
                                                                 static_cast<uint8_t>(Integer(byte, "shift", 0))};
        }
    }
    // A single-dump template without a parameter byte inside the two halves counts as no template
    // at all.
    const bool hasDump = !byPath.empty();
    for (xmlNodePtr message : hasDump ? others : std::vector<xmlNodePtr> {}) {
        const int source = Source(message);
        if (source < 0)
            continue;
        for (xmlNodePtr byte = message->children; byte; byte = byte->next) {
            if (!IsElement(byte, "byte") || Attribute(byte, "content") != "controllerid")
                continue;
            for (xmlNodePtr mapped = byte->children; mapped; mapped = mapped->next) {
                if (!IsElement(mapped, "parameter"))
                    continue;
                const auto field = byPath.find(Attribute(mapped, "content"));
                // A path that the single dump does not place is skipped, since no record byte is
                // known for it.
                if (field != byPath.end())
                    mFields[{source, Integer(mapped, "mapindex", 0)}] = field->second;
            }
        }
    }
    // The nodes in others belong to the document, so it can be freed only after the second pass.
    xmlFreeDoc(doc);
    return hasDump;
}

std::optional<PatchField> DefinitionMap::Find(int source, int number) const
{
    const auto found = mFields.find({source, number});
    if (found == mFields.end())
        return std::nullopt;
    return found->second;
}

} // namespace sim
