/*
 * Keeps an object's properties in one map per value type and moves them to and from the attributes
 * of an XML element. The add methods register a name; the setters and the XML reader only change
 * names already registered, so registration must come before reading. The object's type is itself
 * a string property, but in XML it is the element's name. Integer properties may have a text
 * table, through which they are written and read as words instead of numbers.
 */
#include "plugin/editor/KObject.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {

// Stored among the strings, so assign copies the type too; the XML loops skip this key because the
// element name carries it.
const char* const kType = "Type";

XMLColor ToXML(const CColor& c) { return XMLColor{c.red, c.green, c.blue, c.alpha}; }
CColor FromXML(const XMLColor& c) { return CColor{c.red, c.green, c.blue, c.alpha}; }

// Sets a registered property; a missing name is logged with the format
// (property name, then the object's type) and not created.
template <class Map, class Value>
void SetRegistered(Map& map, const std::string& name, const Value& value, const char* format, const std::string& type)
{
    // Uses find, since operator[] would register the missing name.
    auto it = map.find(name);
    if (it == map.end()) {
        debug(format, name.c_str(), type.c_str());
        return;
    }
    it->second = value;
}

// A registered property's value; a missing name is logged and gives the
// fallback.
template <class Map, class Value>
Value GetRegistered(const Map& map, const std::string& name, const Value& fallback, const char* format,
                    const std::string& type)
{
    auto it = map.find(name);
    if (it == map.end()) {
        debug(format, name.c_str(), type.c_str());
        return fallback;
    }
    return it->second;
}

} // namespace

KObject::KObject(const std::string& type)
{
    // Registered with add, because the setter refuses unknown names and readFromXML later sets the
    // type through it.
    addStringProperty(kType, type);
}

// The composite base starts empty: only the properties are taken over, not what the source's base
// holds.
KObject::KObject(const KObject& other) : Composite<KObject>()
{
    assign(other);
}

KObject::~KObject()
{
    mBools.clear();
    mColors.clear();
    mRects.clear();
    mStrings.clear();
    mLongs.clear();
    mTables.clear();
}

// Replaces whole maps, so properties registered only here disappear. The table pointers are copied
// as they are, and both objects then use the same tables.
void KObject::assign(const KObject& other)
{
    if (&other == this)
        return;
    mBools = other.mBools;
    mColors = other.mColors;
    mRects = other.mRects;
    mStrings = other.mStrings;
    mLongs = other.mLongs;
    mTables = other.mTables;
}

// Hook for subclasses, run before any attribute is read, so properties registered here are still
// filled from the element. It runs before the null check, so an override must accept a null
// element.
void KObject::prepareReadFromXML(xmlNodePtr) {}

bool KObject::readFromXML(xmlNodePtr element)
{
    prepareReadFromXML(element);
    if (!element || element->type == XML_TEXT_NODE)
        return false;
    const char* name = reinterpret_cast<const char*>(element->name);
    // Text nodes between elements, such as indentation, are no objects; false leaves the
    // properties as they were after the hook.
    if (!name || std::strcmp(name, "text") == 0)
        return false;
    // The element's name replaces the type given at construction, even when the two differ.
    setStringProperty(kType, name);

    for (auto& [key, value] : mLongs) {
        CTextValueTable* table = longTable(key);
        if (table) {
            std::string text;
            int64_t found = 0;
            // A word the table does not know keeps the old value, just as an absent attribute
            // does.
            if (getXMLPropString(element, key.c_str(), text) && table->findValue(text, found))
                value = found;
        } else {
            long number = 0;
            if (getXMLPropLong(element, key.c_str(), number))
                value = number;
        }
    }
    for (auto& [key, value] : mStrings) {
        if (key == kType)
            continue;
        std::string text;
        // The key is already registered, so this assigns in place and adds nothing to the map
        // being walked.
        if (getXMLPropString(element, key.c_str(), text))
            setStringProperty(key, text);
    }
    // An absent attribute keeps the object's value.
    for (auto& [key, value] : mBools)
        (void)getXMLPropBool(element, key.c_str(), value);
    for (auto& [key, value] : mColors) {
        // Starts from the current colour, and the property changes only when the read succeeds.
        XMLColor color = ToXML(value);
        if (getXMLColor(element, key.c_str(), color))
            value = FromXML(color);
    }
    // A rectangle without "width" or "height" keeps that right or bottom
    // edge; an absent one keeps the object's rectangle.
    for (auto& [key, value] : mRects)
        (void)getXMLRectSize(element, key.c_str(), value, AbsentRectSize::KeepsEdge);
    return true;
}

// Renames the element to the object's type, which readFromXML takes back from there. With a table
// that pairs "left" with 2, a value of 2 is written as "left" and read back as 2.
void KObject::writeToXML(xmlNodePtr element)
{
    if (!element)
        return;
    xmlNodeSetName(element, reinterpret_cast<const xmlChar*>(getType().c_str()));
    for (const auto& [key, value] : mLongs) {
        CTextValueTable* table = longTable(key);
        if (table)
            setXMLPropString(element, key.c_str(), table->textOf(value));
        else
            setXMLPropLong(element, key.c_str(), static_cast<long>(value));
    }
    for (const auto& [key, value] : mStrings)
        if (key != kType)
            setXMLPropString(element, key.c_str(), value);
    for (const auto& [key, value] : mBools)
        setXMLPropBool(element, key.c_str(), value);
    for (const auto& [key, value] : mColors)
        setXMLColor(element, key.c_str(), ToXML(value));
    for (const auto& [key, value] : mRects)
        setXMLRectSize(element, key.c_str(), value);
}

xmlNodePtr KObject::writeChild(xmlNodePtr parent)
{
    if (!parent)
        return nullptr;
    xmlNodePtr child = addXMLChild(parent, getType().c_str());
    // A null child is ignored by writeToXML and returned as null.
    writeToXML(child);
    return child;
}

bool KObject::hasProperty(const std::string& name) const
{
    // Each value type has its own map, so one name can be registered under several types; a match
    // in one is enough.
    return mBools.count(name) || mColors.count(name) || mRects.count(name) || mStrings.count(name) ||
           mLongs.count(name);
}

// As with the other add methods, adding a name again overwrites its value.
void KObject::addBoolProperty(const std::string& name, bool value) { mBools[name] = value; }
void KObject::removeBoolProperty(const std::string& name) { mBools.erase(name); }

void KObject::setBoolProperty(const std::string& name, bool value)
{
    SetRegistered(mBools, name, value, "setBoolProperty(%s) for Object of Type %s not found.\n", getType());
}

bool KObject::getBoolProperty(const std::string& name) const
{
    return GetRegistered(mBools, name, false, "getBoolProperty(%s) for Object of Type %s not found.\n", getType());
}

void KObject::addColorProperty(const std::string& name, const CColor& value) { mColors[name] = value; }
void KObject::removeColorProperty(const std::string& name) { mColors.erase(name); }

void KObject::setColorProperty(const std::string& name, const CColor& value)
{
    SetRegistered(mColors, name, value, "setColorProperty(%s) for Object of Type %s not found.\n", getType());
}

CColor KObject::getColorProperty(const std::string& name) const
{
    // White stands in for an unregistered colour, so the result alone does not show that the name
    // was missing.
    return GetRegistered(mColors, name, kWhiteCColor, "getColorProperty(%s) for Object of Type %s not found.\n", getType());
}

void KObject::addRectProperty(const std::string& name, const KRect& value) { mRects[name] = value; }
void KObject::removeRectProperty(const std::string& name) { mRects.erase(name); }

void KObject::setRectProperty(const std::string& name, const KRect& value)
{
    SetRegistered(mRects, name, value, "setRectProperty(%s) for Object of type %s not found.\n", getType());
}

KRect KObject::getRectProperty(const std::string& name) const
{
    return GetRegistered(mRects, name, KRect{}, "getRectProperty(%s) for Object of type %s not found.\n", getType());
}

void KObject::addStringProperty(const std::string& name, const std::string& value) { mStrings[name] = value; }
void KObject::removeStringProperty(const std::string& name) { mStrings.erase(name); }

void KObject::setStringProperty(const std::string& name, const std::string& value)
{
    SetRegistered(mStrings, name, value, "setStringProperty(%s) for Object of type %s not found.\n", getType());
}

// Unlike the bool, colour and rectangle getters, a missing name is not logged; hasProperty tells
// it from an empty value.
std::string KObject::getStringProperty(const std::string& name) const
{
    auto it = mStrings.find(name);
    return it == mStrings.end() ? std::string() : it->second;
}

// A null table makes the property a plain number. Both maps get the name, so adding it again also
// replaces the table.
void KObject::addLongProperty(const std::string& name, int64_t value, CTextValueTable* table)
{
    mLongs[name] = value;
    mTables[name] = table;
}

void KObject::removeLongProperty(const std::string& name)
{
    mLongs.erase(name);
    // A table left behind would make getLongPropertyText translate the fallback 0 for a name that
    // no longer exists.
    mTables.erase(name);
}

void KObject::setLongProperty(const std::string& name, int64_t value)
{
    // The value is not checked against the property's table.
    SetRegistered(mLongs, name, value, "setLongProperty(%s) for Object of type %s not found.\n", getType());
}

int64_t KObject::getLongProperty(const std::string& name) const
{
    auto it = mLongs.find(name);
    return it == mLongs.end() ? 0 : it->second;
}

// Empty for a plain number as well as for an unknown name, since neither has a table.
std::string KObject::getLongPropertyText(const std::string& name) const
{
    CTextValueTable* table = longTable(name);
    return table ? table->textOf(getLongProperty(name)) : std::string();
}

// With a table this is the value's position in it; without one the number is its own index, so a
// plain 7 gives 7. An unknown name gives 0, which can also be a real index.
int64_t KObject::getLongPropertyIndex(const std::string& name) const
{
    if (!mLongs.count(name))
        return 0;
    CTextValueTable* table = longTable(name);
    return table ? table->indexOf(getLongProperty(name)) : getLongProperty(name);
}

// Null means either an unknown name or a property without a table; callers treat both as a plain
// number.
CTextValueTable* KObject::longTable(const std::string& name) const
{
    auto it = mTables.find(name);
    return it == mTables.end() ? nullptr : it->second;
}
