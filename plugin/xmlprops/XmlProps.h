#pragma once
// Typed attributes and named children of libxml2 element nodes: booleans,
// numbers, strings, rectangles and colours. Numbers are written as decimal
// text. A null element makes every getter answer false and every setter do
// nothing.
#include <libxml/tree.h>

#include <cstdint>
#include <string>

// Four coordinates, written and read as long integers (fractions are cut off).
struct XMLRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct XMLColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;
};

// Children: lookup compares element names byte for byte, first match wins.
[[nodiscard]] xmlNodePtr addXMLChild(xmlNodePtr parent, const char* name);
xmlNodePtr findXMLChild(xmlNodePtr parent, const char* name);
[[nodiscard]] xmlNodePtr findOrAddXMLChild(xmlNodePtr parent, const char* name);

// Getters answer false when the attribute is absent and leave `value` as it is.
void setXMLPropBool(xmlNodePtr element, const char* name, bool value); // "true" / "false"
[[nodiscard]] bool getXMLPropBool(xmlNodePtr element, const char* name, bool& value); // true, yes, on, 1 in any case
void setXMLPropString(xmlNodePtr element, const char* name, const std::string& value); // not when empty
[[nodiscard]] bool getXMLPropString(xmlNodePtr element, const char* name, std::string& value);
void setXMLPropLong(xmlNodePtr element, const char* name, long value);
[[nodiscard]] bool getXMLPropLong(xmlNodePtr element, const char* name, long& value); // leading number, else 0
void setXMLPropInt(xmlNodePtr element, const char* name, int value);
[[nodiscard]] bool getXMLPropInt(xmlNodePtr element, const char* name, int& value); // leading number, else 0; limited to int
[[nodiscard]] bool getXMLPropByte(xmlNodePtr element, const char* name, uint8_t& value); // clamped to 0..255
void setXMLPropFloat(xmlNodePtr element, const char* name, float value);
[[nodiscard]] bool getXMLPropFloat(xmlNodePtr element, const char* name, float& value);

// A rectangle in a child: "left", "top", "right", "bottom" (absent ones read 0).
void setXMLRect(xmlNodePtr parent, const char* childName, const XMLRect& rect);
[[nodiscard]] bool getXMLRect(xmlNodePtr parent, const char* childName, XMLRect& rect);
// A rectangle in a child as "left", "top", "width", "height"; absent left and
// top read 0. An absent width or height keeps the rectangle's current size
// on that axis (it moves), or, for a reader that asks so, its current right
// or bottom edge.
enum class AbsentRectSize { KeepsSize, KeepsEdge };
void setXMLRectSize(xmlNodePtr parent, const char* childName, const XMLRect& rect);
[[nodiscard]] bool getXMLRectSize(xmlNodePtr parent, const char* childName, XMLRect& rect,
                    AbsentRectSize absent = AbsentRectSize::KeepsSize);
// A colour in a child: "red", "green", "blue", "alpha", each clamped to
// 0..255 when read; absent ones keep their value.
void setXMLColor(xmlNodePtr parent, const char* childName, const XMLColor& color);
[[nodiscard]] bool getXMLColor(xmlNodePtr parent, const char* childName, XMLColor& color);
