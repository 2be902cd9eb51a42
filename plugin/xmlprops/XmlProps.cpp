/*
 * Stores and reads typed values as attributes of libxml2 elements, and rectangles and colours as
 * named child elements carrying one attribute per component. Setters turn the value into text and
 * replace the attribute, creating the child element where needed. Getters return false and leave
 * the caller's value alone when the attribute or child is absent, so a caller can fill in defaults
 * first. A null element or name is let through: writes do nothing and reads find nothing, which
 * lets the rectangle and colour setters skip checking their child.
 */
#include "plugin/xmlprops/XmlProps.h"

#include "plugin/util/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// An attribute's value, released by libxml2's allocator when it goes.
class Attribute {
public:
    Attribute(xmlNodePtr element, const char* name)
        : mValue(element && name ? xmlGetProp(element, X(name)) : nullptr)
    {
    }
    ~Attribute() { xmlFree(mValue); }
    // A copy would free the same text a second time.
    Attribute(const Attribute&) = delete;
    Attribute& operator=(const Attribute&) = delete;

    explicit operator bool() const { return mValue != nullptr; }
    // Null when the attribute is absent, and valid only as long as this object lives, so callers
    // test the object first and convert or copy the text before it goes.
    const char* text() const { return reinterpret_cast<const char*>(mValue); }

private:
    xmlChar* mValue;
};

void SetAttribute(xmlNodePtr element, const char* name, const char* value)
{
    if (element && name)
        xmlSetProp(element, X(name), X(value));
}

uint8_t ClampByte(long value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Cuts the fraction off; values beyond a long are limited to it, NaN is 0.
long ToLong(double value)
{
    // NaN compares false with both limits below and would reach the cast, where its conversion is
    // undefined.
    if (std::isnan(value))
        return 0;
    // With a 64-bit long the maximum has no exact double and rounds up to 2^63, which is already
    // too large to cast; hence `>=` and not `>`.
    if (value >= static_cast<double>(std::numeric_limits<long>::max()))
        return std::numeric_limits<long>::max();
    if (value <= static_cast<double>(std::numeric_limits<long>::min()))
        return std::numeric_limits<long>::min();
    return static_cast<long>(value);
}

// Reads a long attribute into `value` when present.
[[nodiscard]] bool ReadLong(xmlNodePtr element, const char* name, long& value)
{
    Attribute attribute(element, name);
    if (!attribute)
        return false;
    value = stringToLong(attribute.text());
    return true;
}

// `fallback` is a copy, which ReadLong overwrites only when the attribute is present.
long LongOr(xmlNodePtr element, const char* name, long fallback)
{
    (void)ReadLong(element, name, fallback); // absent: the fallback
    return fallback;
}

} // namespace

xmlNodePtr addXMLChild(xmlNodePtr parent, const char* name)
{
    if (!parent || !name)
        return nullptr;
    // With no namespace given, libxml2 lets the child take its parent's. The new element goes
    // after the existing children and belongs to the tree, so the caller must not free it.
    return xmlNewChild(parent, nullptr, X(name), nullptr);
}

xmlNodePtr findXMLChild(xmlNodePtr parent, const char* name)
{
    if (!parent || !name)
        return nullptr;
    // Looks at direct children only and returns the first match; text and comment nodes between
    // elements are passed over, and namespaces are not compared.
    for (xmlNodePtr child = parent->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && child->name && std::strcmp(reinterpret_cast<const char*>(child->name), name) == 0)
            return child;
    return nullptr;
}

xmlNodePtr findOrAddXMLChild(xmlNodePtr parent, const char* name)
{
    xmlNodePtr child = findXMLChild(parent, name);
    return child ? child : addXMLChild(parent, name);
}

void setXMLPropBool(xmlNodePtr element, const char* name, bool value)
{
    SetAttribute(element, name, value ? "true" : "false");
}

bool getXMLPropBool(xmlNodePtr element, const char* name, bool& value)
{
    Attribute attribute(element, name);
    if (!attribute)
        return false;
    // Once the attribute exists its text decides: anything but the four words below, in any case,
    // reads as false, and the call still returns true.
    value = false;
    for (const char* yes : {"true", "yes", "on", "1"})
        if (strcasecmp(attribute.text(), yes) == 0)
            value = true;
    return true;
}

void setXMLPropString(xmlNodePtr element, const char* name, const std::string& value)
{
    // An empty value writes nothing, so an attribute already there keeps its old text.
    if (!value.empty())
        SetAttribute(element, name, value.c_str());
}

bool getXMLPropString(xmlNodePtr element, const char* name, std::string& value)
{
    Attribute attribute(element, name);
    if (!attribute)
        return false;
    value = attribute.text();
    return true;
}

void setXMLPropLong(xmlNodePtr element, const char* name, long value)
{
    // The formatted text sits in a buffer shared with later conversions; that is enough because
    // xmlSetProp copies it before returning.
    SetAttribute(element, name, longToString(value));
}

bool getXMLPropLong(xmlNodePtr element, const char* name, long& value) { return ReadLong(element, name, value); }

void setXMLPropInt(xmlNodePtr element, const char* name, int value)
{
    SetAttribute(element, name, intToString(value));
}

bool getXMLPropInt(xmlNodePtr element, const char* name, int& value)
{
    // Left unset because it is read only after ReadLong has succeeded.
    long number;
    if (!ReadLong(element, name, number))
        return false;
    // The limits are applied while the number is still a long, so 3000000000 becomes 2147483647
    // instead of wrapping.
    value = static_cast<int>(std::clamp<long>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return true;
}

bool getXMLPropByte(xmlNodePtr element, const char* name, uint8_t& value)
{
    long number;
    if (!ReadLong(element, name, number))
        return false;
    // A stored 300 reads as 255 and -5 as 0.
    value = ClampByte(number);
    return true;
}

void setXMLPropFloat(xmlNodePtr element, const char* name, float value)
{
    // The text has six decimals, so a value such as 0.0000001 is stored as zero.
    SetAttribute(element, name, floatToString(value));
}

bool getXMLPropFloat(xmlNodePtr element, const char* name, float& value)
{
    Attribute attribute(element, name);
    if (!attribute)
        return false;
    value = stringToFloat(attribute.text());
    return true;
}

void setXMLRect(xmlNodePtr parent, const char* childName, const XMLRect& rect)
{
    xmlNodePtr child = findOrAddXMLChild(parent, childName);
    // Edges are stored as whole numbers, cut towards zero: 10.9 becomes 10 and -1.5 becomes -1.
    setXMLPropLong(child, "left", ToLong(rect.left));
    setXMLPropLong(child, "top", ToLong(rect.top));
    setXMLPropLong(child, "right", ToLong(rect.right));
    setXMLPropLong(child, "bottom", ToLong(rect.bottom));
}

bool getXMLRect(xmlNodePtr parent, const char* childName, XMLRect& rect)
{
    xmlNodePtr child = findXMLChild(parent, childName);
    if (!child)
        return false;
    // Once the child exists, a missing edge reads as 0 and does not keep the caller's value.
    rect.left = double(LongOr(child, "left", 0));
    rect.top = double(LongOr(child, "top", 0));
    rect.right = double(LongOr(child, "right", 0));
    rect.bottom = double(LongOr(child, "bottom", 0));
    return true;
}

void setXMLRectSize(xmlNodePtr parent, const char* childName, const XMLRect& rect)
{
    xmlNodePtr child = findOrAddXMLChild(parent, childName);
    setXMLPropLong(child, "left", ToLong(rect.left));
    setXMLPropLong(child, "top", ToLong(rect.top));
    // The size is taken before the fraction is cut: left 0.6 and right 10.4 store left 0 and width
    // 9, so the right edge reads back as 9, where setXMLRect would store 10.
    setXMLPropLong(child, "width", ToLong(rect.right - rect.left));
    setXMLPropLong(child, "height", ToLong(rect.bottom - rect.top));
}

bool getXMLRectSize(xmlNodePtr parent, const char* childName, XMLRect& rect, AbsentRectSize absent)
{
    xmlNodePtr child = findXMLChild(parent, childName);
    if (!child)
        return false;
    // The edges are overwritten below, and KeepsEdge needs the old ones.
    const XMLRect old = rect;
    // Must run before `rect.left` and `rect.top` change, since an absent size falls back to the
    // rectangle's current one, cut to a whole number.
    const double width = double(LongOr(child, "width", ToLong(rect.right - rect.left)));
    const double height = double(LongOr(child, "height", ToLong(rect.bottom - rect.top)));
    rect.left = double(LongOr(child, "left", 0));
    rect.top = double(LongOr(child, "top", 0));
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    // Without a stored width, a rectangle from 10 to 30 read with left 50 ends at 70, keeping its
    // width of 20; with KeepsEdge its right edge stays at 30.
    if (absent == AbsentRectSize::KeepsEdge) {
        long unused = 0;
        // Read again only to learn whether the attribute exists, which LongOr does not tell.
        if (!getXMLPropLong(child, "width", unused))
            rect.right = old.right;
        if (!getXMLPropLong(child, "height", unused))
            rect.bottom = old.bottom;
    }
    return true;
}

void setXMLColor(xmlNodePtr parent, const char* childName, const XMLColor& color)
{
    xmlNodePtr child = findOrAddXMLChild(parent, childName);
    setXMLPropInt(child, "red", color.red);
    setXMLPropInt(child, "green", color.green);
    setXMLPropInt(child, "blue", color.blue);
    setXMLPropInt(child, "alpha", color.alpha);
}

bool getXMLColor(xmlNodePtr parent, const char* childName, XMLColor& color)
{
    xmlNodePtr child = findXMLChild(parent, childName);
    if (!child)
        return false;
    // Absent components keep their value.
    (void)getXMLPropByte(child, "red", color.red);
    (void)getXMLPropByte(child, "green", color.green);
    (void)getXMLPropByte(child, "blue", color.blue);
    (void)getXMLPropByte(child, "alpha", color.alpha);
    // True means the child was found, even if it held none of the four components.
    return true;
}
