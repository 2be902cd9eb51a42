#include "plugin/model/DefinitionSet.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/CompositeParameter.h"
#include "plugin/model/Condition.h"
#include "plugin/model/ConditionParameter.h"
#include "plugin/model/MetaParameter.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/ParameterBank.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/model/Softknob.h"
#include "plugin/model/ValueList.h"
#include "plugin/util/DebugLog.h"
#include "plugin/xmlprops/XmlProps.h"

#include <libxml/parser.h>

#include <cstring>

namespace {

bool isElement(xmlNodePtr node)
{
    return node && node->type == XML_ELEMENT_NODE;
}

bool named(xmlNodePtr node, const char* name)
{
    return isElement(node) && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Repeated elements: the first child element called `name`, then every
// element sibling after it whatever its name.
template <class Call>
void forEachFrom(xmlNodePtr parent, const char* name, const Call& call)
{
    if (!parent)
        return;
    xmlNodePtr node = parent->children;
    while (node && !named(node, name))
        node = node->next;
    for (; node; node = node->next)
        if (isElement(node))
            call(node);
}

// Elements compared by name: other siblings are skipped.
template <class Call>
void forEachNamed(xmlNodePtr parent, const char* name, const Call& call)
{
    if (!parent)
        return;
    for (xmlNodePtr node = parent->children; node; node = node->next)
        if (named(node, name))
            call(node);
}

[[nodiscard]] bool text(xmlNodePtr element, const char* name, std::string& value)
{
    return getXMLPropString(element, name, value);
}

std::string textOr(xmlNodePtr element, const char* name, const char* fallback)
{
    std::string value = fallback;
    debugIfFailed(text(element, name, value), "text");
    return value;
}

// Decimal integers; a number beyond int is limited to its range.
[[nodiscard]] bool integer(xmlNodePtr element, const char* name, int& value)
{
    return getXMLPropInt(element, name, value);
}

int integerOr(xmlNodePtr element, const char* name, int fallback)
{
    debugIfFailed(integer(element, name, fallback), "integer");
    return fallback;
}

bool flagOr(xmlNodePtr element, const char* name, bool fallback)
{
    (void)getXMLPropBool(element, name, fallback); // absent: the fallback
    return fallback;
}

// The text of an element's first child node with line breaks and tabs
// turned into blanks, trimmed at both ends.
std::string entryText(xmlNodePtr element)
{
    if (!element->children || !element->children->content)
        return {};
    std::string value = reinterpret_cast<const char*>(element->children->content);
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    const size_t first = value.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

int structureKind(const std::string& content)
{
    static const char* const kKinds[] = {"sysexstart", "sysexend", "byte", "deviceid", "part",
                                         "controllerid", "value", "controller", "polypressure", "programchange"};
    for (int kind = 0; kind < static_cast<int>(std::size(kKinds)); ++kind)
        if (content == kKinds[kind])
            return kind;
    return -1;
}

constexpr int kControllerIdKind = 5;

template <class Object>
void deleteAll(std::vector<Object*>& objects)
{
    for (Object* object : objects)
        delete object;
    objects.clear();
}

template <class Map, class Object>
void enter(Map& map, std::vector<Object*>& owned, const std::string& name, Object* object)
{
    if (!object)
        return;
    owned.push_back(object);
    map[name] = object;
}

} // namespace

CDefinitionSet::CDefinitionSet(CMidiQueue* queue, CSoftknobManager* softknobs)
    : mQueue(queue)
    , mSoftknobs(softknobs)
{
}

CDefinitionSet::~CDefinitionSet()
{
    mValueLists.clear();
    mConditions.clear();
    mParameterBanks.clear();
    mParameters.clear();
    mMidiMessages.clear();
    deleteAll(mOwnedValueLists);
    deleteAll(mOwnedConditions);
    deleteAll(mOwnedBanks);
    deleteAll(mOwnedParameters);
    deleteAll(mOwnedMidiMessages);
}

bool CDefinitionSet::readFromMemory(const unsigned char* bytes, size_t length)
{
    // The parser wants a zero-terminated document: copy into a buffer two
    // bytes longer, filled with zeros.
    std::vector<xmlChar> buffer(length + 2, 0);
    if (length)
        std::memcpy(buffer.data(), bytes, length);
    xmlDocPtr document = xmlParseDoc(buffer.data());
    if (!document) {
        debug("ERROR: definition document does not parse\n");
        return false;
    }
    read(document);
    xmlFreeDoc(document);
    return true;
}

void CDefinitionSet::clearInitLists()
{
    mGlobalInit.clear();
    mParamInit.clear();
}

void CDefinitionSet::read(xmlDocPtr document)
{
    xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
    if (!root)
        return;
    const std::string version = textOr(root, "version", "unknown");
    const std::string date = textOr(root, "releasedate", "unknown");
    std::string name;
    if (text(root, "name", name))
        debug("  Reading data definition:\n\tDEVICE: '%s',\n\tVERSION: '%s',\n\tDATE: '%s'\n-----------\n",
              name.c_str(), version.c_str(), date.c_str());

    Pending pending;
    if (xmlNodePtr sets = findXMLChild(root, "ParameterSets"))
        for (xmlNodePtr node = sets->children; node; node = node->next)
            if (isElement(node) && xmlHasProp(node, BAD_CAST "name"))
                readBank(node, pending);
    readValueLists(findXMLChild(root, "Valuelists"));
    readConditions(findXMLChild(root, "Conditionsets"));
    readMidiMessages(findXMLChild(root, "MIDIMessages"));

    for (const auto& [conditionName, parameter] : pending.conditions) {
        if (CCondition* condition = findCondition(conditionName))
            condition->addListener(parameter);
        else
            debug("ERROR: condition %s not found for parameter\n", conditionName.c_str());
    }
    for (const auto& [listName, parameter] : pending.valueLists)
        if (CValueList* list = findValueList(listName))
            parameter->setValueList(list);

    readSoftknobMapping(findXMLChild(root, "SoftknobMapping"));
    if (xmlNodePtr init = findXMLChild(root, "Initialisation"))
        readInitialisation(init);
    else
        debug("WARNING: node <Initialisation> not found!\n");

    for (const auto& [messageName, parameter] : pending.messages)
        if (CMidiMessage* message = findMidiMessage(messageName))
            parameter->setMidiMessage(message);

    debug("  %d parameters, %d conditions and %d midimessages are now in remotedevice object\n",
          static_cast<int>(mParameters.size()), static_cast<int>(mConditions.size()),
          static_cast<int>(mMidiMessages.size()));
}

void CDefinitionSet::readBank(xmlNodePtr element, Pending& pending)
{
    const bool compositeText = flagOr(element, "compositeText", false);
    // A bank named again in a later document gathers both documents' parameters.
    const std::string name = textOr(element, "name", "");
    CParameterBank* bank = findBank(name);
    if (!bank) {
        bank = new CParameterBank();
        bank->setName(name);
        addBank(bank);
    }
    mComposite = nullptr;
    forEachFrom(element, "Parameter",
                [&](xmlNodePtr node) { readParameter(node, bank, compositeText, pending); });
    mComposite = nullptr;
}

CParameter* CDefinitionSet::createParameter(xmlNodePtr element)
{
    if (flagOr(element, "meta", false))
        return new CMetaParameter();
    const std::string type = textOr(element, "type", "");
    if (type == "section") {
        auto* section = new CSectionParameter();
        mSections.push_back(section);
        return section;
    }
    if (type == "reflector")
        return new CConditionParameter();
    return new CParameter();
}

void CDefinitionSet::readParameter(xmlNodePtr element, CParameterBank* bank, bool compositeText, Pending& pending)
{
    std::string name;
    if (!text(element, "name", name))
        return;
    const bool perPart = textOr(element, "part", "none") == "all";
    const int controllerIndex = integerOr(element, "controllerindex", 0);
    std::string defaultMessage;
    const bool hasDefaultMessage = text(element, "defaultmessage", defaultMessage);

    CParameter* parameter = createParameter(element);
    mOwnedParameters.push_back(parameter);
    parameter->init(name, integerOr(element, "minValue", 0), integerOr(element, "maxValue", 127),
                    integerOr(element, "defaultValue", 0), perPart, -1);
    if (flagOr(element, "automatable", false))
        parameter->setAutomatable(true);
    parameter->setPerformance(false);

    bool performance = false;
    if (getXMLPropBool(element, "performanceCtrl", performance)) {
        parameter->setPerformance(performance);
        // Sustain and the other switches sent as plain controllers are not
        // part of the restored state; the attribute's presence decides.
        if (!(controllerIndex >= 64 && defaultMessage == "cc")) {
            debug("using '%s' as performance parameter\n", name.c_str());
            if (perPart) {
                for (int p = 0; p < CParameter::kParts; ++p)
                    mPerformanceInstances.push_back(parameter->getInstance(p));
            } else {
                mPerformanceInstances.push_back(parameter->getInstance(0));
            }
        }
    }

    bool catchAlways = false;
    if (getXMLPropBool(element, "catchAlways", catchAlways))
        parameter->setCatchAlways(catchAlways);
    auto* meta = dynamic_cast<CMetaParameter*>(parameter);
    bool retrigger = false;
    if (meta && getXMLPropBool(element, "retrigger", retrigger))
        meta->setRetrigger(retrigger);
    parameter->setControllerIndex(controllerIndex);
    if (hasDefaultMessage) {
        pending.messages.emplace(defaultMessage, parameter);
        parameter->setMidiQueue(mQueue);
    }

    bank->addParameter(parameter);
    registerParameter(bank->getName(), parameter);
    std::string label;
    if (text(element, "shortname", label))
        parameter->setShortName(label);
    if (text(element, "displayname", label))
        parameter->setDisplayName(label);
    if (text(element, "condition", label))
        pending.conditions.emplace(label, parameter);
    if (text(element, "valuelist", label))
        pending.valueLists.emplace(label, parameter);

    if (meta)
        readMetaClients(element, meta);
    if (auto* section = dynamic_cast<CSectionParameter*>(parameter))
        readSectionChildren(element, section);

    if (compositeText) {
        if (!mComposite) {
            auto* composite = new CCompositeParameter();
            mOwnedParameters.push_back(composite);
            composite->init("Name", 0, 0, 0, perPart, -1);
            bank->addParameter(composite);
            registerParameter(bank->getName(), composite);
            mComposite = composite;
        }
        static_cast<CCompositeParameter*>(mComposite)->addChild(parameter);
    }
}

void CDefinitionSet::readMetaClients(xmlNodePtr element, CParameter* parameter)
{
    auto* meta = static_cast<CMetaParameter*>(parameter);
    forEachFrom(element, "Client", [&](xmlNodePtr client) {
        if (CParameter* target = findParameter(textOr(client, "name", "")))
            meta->addClient(target, integerOr(client, "a", 1), integerOr(client, "b", 0),
                            flagOr(client, "notrigger", false), flagOr(client, "nosource", false));
        forEachFrom(client, "Map", [&](xmlNodePtr map) {
            meta->addMap(integerOr(map, "clientval", 0), integerOr(map, "metaval", 0));
        });
    });
}

void CDefinitionSet::readSectionChildren(xmlNodePtr element, CSectionParameter* section)
{
    forEachFrom(element, "Child", [&](xmlNodePtr child) {
        xmlNodePtr first = child->children;
        if (!first || first->type != XML_TEXT_NODE || !first->content)
            return;
        const std::string path = reinterpret_cast<const char*>(first->content);
        if (CParameter* target = findParameter(path))
            section->addChild(target);
        else
            debug("WARNING: Section '%s', no child: '%s'\n", section->getName().c_str(), path.c_str());
    });
}

void CDefinitionSet::readValueLists(xmlNodePtr element)
{
    forEachFrom(element, "Valuelist", [&](xmlNodePtr node) {
        auto* list = new CValueList();
        list->setName(textOr(node, "name", ""));
        forEachFrom(node, "Entry", [&](xmlNodePtr entry) {
            int index = 0;
            if (!integer(entry, "index", index)) {
                debug("ERROR: value list '%s' has an entry without index\n", list->getName().c_str());
                return;
            }
            list->addEntry(index, entryText(entry), integerOr(entry, "value", index), nullptr);
        });
        addValueList(list);
    });
}

void CDefinitionSet::readConditions(xmlNodePtr element)
{
    forEachFrom(element, "Condition", [&](xmlNodePtr node) {
        std::string name;
        if (!text(node, "name", name))
            return;
        auto* condition = new CCondition();
        condition->init(name, textOr(node, "result", "normal") != "normal", textOr(node, "operand", "or") != "or");
        forEachFrom(node, "Test", [&](xmlNodePtr test) {
            std::string type;
            if (!text(test, "type", type))
                return;
            const int kind = type == "inside" ? 1 : type == "outside" ? 2 : 0;
            const std::string path = textOr(test, "param", "");
            if (CParameter* parameter = findParameter(path))
                condition->addTest(parameter, kind, integerOr(test, "minvalue", 0), integerOr(test, "maxvalue", 0));
            else
                debug("ERROR: XML Condition Error: Parameter %s not found\n", path.c_str());
        });
        addCondition(condition);
    });
}

void CDefinitionSet::readMidiMessages(xmlNodePtr element)
{
    forEachFrom(element, "MIDIMessage", [&](xmlNodePtr node) {
        std::string name;
        if (!text(node, "name", name))
            return;
        auto* message = new CMidiMessage();
        message->setName(name);
        forEachFrom(node, "byte", [&](xmlNodePtr byte) { readMessageByte(byte, message); });
        message->finish();
        enter(mMidiMessages, mOwnedMidiMessages, name, message);
    });
}

void CDefinitionSet::readMessageByte(xmlNodePtr element, CMidiMessage* message)
{
    std::string type;
    if (!text(element, "type", type))
        return;
    const int index = integerOr(element, "index", 0);
    const std::string content = textOr(element, "content", "");
    if (type == "parameter") {
        if (CParameter* parameter = findParameter(content))
            debugIfFailed(message->addParameterByte(index, parameter, integerOr(element, "part", -1),
                                      integerOr(element, "mask", 127), integerOr(element, "shift", 0)), "addParameterByte");
        else
            debug("ERROR: param '%s' not found\n", content.c_str());
        return;
    }
    const int kind = type == "structure" ? structureKind(content) : -1;
    if (kind < 0) {
        debug("ERROR: Found bytetag with content '%s' but no parameter?\n", content.c_str());
        return;
    }
    debugIfFailed(message->addStructureByte(index, kind, integerOr(element, "tag", 0)), "addStructureByte");
    if (kind != kControllerIdKind)
        return;
    forEachFrom(element, "parameter", [&](xmlNodePtr mapped) {
        const std::string path = textOr(mapped, "content", "");
        if (CParameter* parameter = findParameter(path))
            message->addMapping(integerOr(mapped, "mapindex", 0), parameter);
        else
            debug("ERROR: parameter %s not found for mapping\n", path.c_str());
    });
}

void CDefinitionSet::readSoftknobMapping(xmlNodePtr element)
{
    forEachNamed(element, "Mapping", [&](xmlNodePtr node) {
        std::string path;
        int index = 0;
        if (!text(node, "parameter", path) || !integer(node, "index", index))
            return;
        if (mSoftknobs)
            mSoftknobs->addMapping(index, path, findParameter(path));
    });
}

void CDefinitionSet::readInitialisation(xmlNodePtr element)
{
    auto entry = [&](xmlNodePtr node, int part, std::vector<InitEntry>& list) {
        std::string path;
        std::string value;
        if (!text(node, "param", path) || !text(node, "value", value))
            return;
        list.push_back(InitEntry {path, findParameter(path), part, value});
    };
    forEachNamed(element, "GlobalInit", [&](xmlNodePtr node) { entry(node, 0, mGlobalInit); });
    // "part" counts from 1; without it the entry is for the first part.
    forEachNamed(element, "ParamInit",
                 [&](xmlNodePtr node) { entry(node, integerOr(node, "part", 1) - 1, mParamInit); });
}

void CDefinitionSet::registerParameter(const std::string& bankName, CParameter* parameter)
{
    if (!parameter)
        return;
    mParameters[bankName + "/" + parameter->getName()] = parameter;
    if (mGate)
        parameter->bindGate(mGate);
}

void CDefinitionSet::ownParameter(CParameter* parameter)
{
    if (!parameter)
        return;
    mOwnedParameters.push_back(parameter);
    if (mGate)
        parameter->bindGate(mGate);
}

void CDefinitionSet::bindGate(CModelGate* gate)
{
    mGate = gate;
    for (const auto& entry : mParameters)
        entry.second->bindGate(gate);
    for (CParameter* parameter : mOwnedParameters)
        parameter->bindGate(gate);
}

void CDefinitionSet::ownValueList(CValueList* list)
{
    if (list)
        mOwnedValueLists.push_back(list);
}

void CDefinitionSet::addBank(CParameterBank* bank)
{
    if (bank)
        enter(mParameterBanks, mOwnedBanks, bank->getName(), bank);
}

void CDefinitionSet::addValueList(CValueList* list)
{
    if (list)
        enter(mValueLists, mOwnedValueLists, list->getName(), list);
}

void CDefinitionSet::addCondition(CCondition* condition)
{
    if (condition)
        enter(mConditions, mOwnedConditions, condition->getName(), condition);
}

namespace {
template <class Map>
auto findIn(const Map& map, const std::string& name) -> typename Map::mapped_type
{
    const auto found = map.find(name);
    return found == map.end() ? nullptr : found->second;
}
} // namespace

CParameter* CDefinitionSet::findParameter(const std::string& path) const { return findIn(mParameters, path); }

CParameterInstance* CDefinitionSet::getParameterInstance(const std::string& path, int part) const
{
    CParameter* parameter = findParameter(path);
    if (!parameter) {
        debug("ERROR: undefined parameter: %s", path.c_str());
        return nullptr;
    }
    return parameter->getInstance(part);
}

CCondition* CDefinitionSet::getCondition(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    CCondition* condition = findCondition(name);
    if (!condition)
        debug("ERROR: undefined condition: %s", name.c_str());
    return condition;
}

void CDefinitionSet::setParameterValue(const std::string& path, int part, int value, bool force)
{
    CParameter* parameter = findParameter(path);
    if (!parameter) {
        debug("ERROR: Parameter %s not found in definition!", path.c_str());
        return;
    }
    if (!force && parameter->getListIndex(part) == value)
        return;
    parameter->markAllDirty();
    parameter->setListIndex(part, value, true);
}

void CDefinitionSet::setInitParameter(const std::string& path, int part, const std::string& text)
{
    CParameter* parameter = findParameter(path);
    if (!parameter) {
        debug("ERROR: Init parameter '%s' not found in definition!", path.c_str());
        return;
    }
    parameter->markAllDirty();
    parameter->setValueFromString(part, text, true);
}

bool CDefinitionSet::isAnySectionLocked() const
{
    for (const CSectionParameter* section : mSections)
        for (int p = 0; p < CParameter::kParts; ++p)
            if (section->getValue(p) == 1)
                return true;
    return false;
}
CParameterBank* CDefinitionSet::findBank(const std::string& name) const { return findIn(mParameterBanks, name); }
CCondition* CDefinitionSet::findCondition(const std::string& name) const { return findIn(mConditions, name); }
CValueList* CDefinitionSet::findValueList(const std::string& name) const { return findIn(mValueLists, name); }
CMidiMessage* CDefinitionSet::findMidiMessage(const std::string& name) const
{
    return findIn(mMidiMessages, name);
}
