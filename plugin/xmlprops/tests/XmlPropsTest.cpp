// Typed XML attributes and children over libxml2 elements.
#include "plugin/xmlprops/XmlProps.h"

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace {

// Freeing the document frees its whole tree, so node pointers taken from a Doc are valid only
// while that Doc lives.
struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Gives a null Doc when the text is not well-formed XML. XML_PARSE_NONET keeps the parser off the
// network.
Doc Parse(const std::string& text)
{
    return Doc(xmlReadMemory(text.data(), int(text.size()), "test.xml", nullptr, XML_PARSE_NONET));
}

// The marker tells an absent attribute from an empty one. A null element reads as absent too, so a
// failed findXMLChild passed straight in shows up as a mismatch rather than a crash.
std::string Attr(xmlNodePtr element, const char* name)
{
    std::string value;
    return getXMLPropString(element, name, value) ? value : "<absent>";
}

} // namespace

TEST(XmlPropsTest, ChildrenAreFoundByExactNameOrAdded)
{
    // Leading text, two names differing only in case and a repeated name: a lookup that ignored
    // case or took the last match would return another `n`.
    Doc doc = Parse("<root>text<Item n='1'/><item n='2'/><Item n='3'/></root>");
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(Attr(findXMLChild(root, "Item"), "n"), "1");
    EXPECT_EQ(Attr(findXMLChild(root, "item"), "n"), "2");
    // A prefix of a name must not match.
    EXPECT_EQ(findXMLChild(root, "Ite"), nullptr);
    EXPECT_EQ(findXMLChild(root, "text"), nullptr); // text nodes are not elements
    EXPECT_EQ(findOrAddXMLChild(root, "Item"), findXMLChild(root, "Item"));

    xmlNodePtr added = findOrAddXMLChild(root, "New");
    ASSERT_NE(added, nullptr);
    // New elements go behind the existing children, so a later lookup still finds the older of two
    // equal names.
    EXPECT_EQ(root->last, added);
    EXPECT_EQ(added->children, nullptr);
    EXPECT_EQ(findXMLChild(root, "New"), added);
    EXPECT_NE(addXMLChild(root, "New"), added); // adding always appends
    EXPECT_EQ(findXMLChild(nullptr, "Item"), nullptr);
    EXPECT_EQ(addXMLChild(nullptr, "Item"), nullptr);
}

TEST(XmlPropsTest, Booleans)
{
    const struct {
        const char* text;
        bool value;
    } cases[] = {{"true", true}, {"Yes", true}, {"ON", true}, {"1", true},
                 {"2", false},   {"no", false}, {"", false},  {"truey", false}};
    Doc doc = Parse("<root/>");
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        xmlSetProp(root, BAD_CAST "flag", BAD_CAST c.text);
        // Starts from the opposite of the expected result, so a getter that answers true without
        // writing the value fails.
        bool value = !c.value;
        // Unrecognised text such as "2" or "" still counts as present: the getter answers true and
        // the value becomes false.
        EXPECT_TRUE(getXMLPropBool(root, "flag", value));
        EXPECT_EQ(value, c.value);
    }
    bool untouched = true;
    EXPECT_FALSE(getXMLPropBool(root, "missing", untouched));
    EXPECT_TRUE(untouched);
    setXMLPropBool(root, "a", true);
    setXMLPropBool(root, "b", false);
    EXPECT_EQ(Attr(root, "a"), "true");
    EXPECT_EQ(Attr(root, "b"), "false");
}

TEST(XmlPropsTest, StringsAndNumbers)
{
    // `n` has blanks before its number and a letter after it, `junk` has no number at all, and
    // `big` and `low` lie on either side of a byte's range.
    Doc doc = Parse("<root name='old' n='  -42x' f='2.5' junk='abc' big='300' low='-5'/>");
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    // An empty string neither overwrites an existing attribute nor, further down, creates a new
    // one.
    setXMLPropString(root, "name", "");
    EXPECT_EQ(Attr(root, "name"), "old");
    setXMLPropString(root, "name", "new");
    EXPECT_EQ(Attr(root, "name"), "new");
    setXMLPropString(root, "empty", "");
    EXPECT_EQ(Attr(root, "empty"), "<absent>");

    long number = 7;
    EXPECT_TRUE(getXMLPropLong(root, "n", number));
    EXPECT_EQ(number, -42);
    // Text without a number differs from a missing attribute: it answers true and sets 0, where a
    // missing one leaves the 7 below alone.
    EXPECT_TRUE(getXMLPropLong(root, "junk", number));
    EXPECT_EQ(number, 0);
    number = 7;
    EXPECT_FALSE(getXMLPropLong(root, "missing", number));
    EXPECT_EQ(number, 7);

    int integer = 7;
    EXPECT_TRUE(getXMLPropInt(root, "n", integer));
    EXPECT_EQ(integer, -42);
    // 99999999999 does not fit a 32-bit int, so the result has to stop at the maximum instead of
    // wrapping.
    setXMLPropString(root, "huge", "99999999999");
    EXPECT_TRUE(getXMLPropInt(root, "huge", integer));
    EXPECT_EQ(integer, std::numeric_limits<int>::max());
    integer = 7;
    EXPECT_FALSE(getXMLPropInt(root, "missing", integer));
    EXPECT_EQ(integer, 7);

    uint8_t byte = 9;
    EXPECT_TRUE(getXMLPropByte(root, "big", byte));
    EXPECT_EQ(byte, 255);
    EXPECT_TRUE(getXMLPropByte(root, "low", byte));
    EXPECT_EQ(byte, 0);
    EXPECT_FALSE(getXMLPropByte(root, "missing", byte));

    float value = 0;
    EXPECT_TRUE(getXMLPropFloat(root, "f", value));
    EXPECT_FLOAT_EQ(value, 2.5f);

    // This value needs more than 32 bits, so it shows that the long setter does not pass through
    // int.
    setXMLPropLong(root, "l", -1234567890123L);
    setXMLPropInt(root, "i", 42);
    setXMLPropFloat(root, "g", 0.25f);
    EXPECT_EQ(Attr(root, "l"), "-1234567890123");
    EXPECT_EQ(Attr(root, "i"), "42");
    // Floats are written with six decimals, trailing zeros included.
    EXPECT_EQ(Attr(root, "g"), "0.250000");
    std::string none;
    EXPECT_FALSE(getXMLPropString(nullptr, "l", none));
}

TEST(XmlPropsTest, Rectangles)
{
    // `Moved` has no size, `Wide` lacks only a height, and `Part` has a single edge.
    Doc doc = Parse("<root><Moved left='5' top='6'/><Part right='30'/><Wide left='5' top='6' width='50'/></root>");
    xmlNodePtr root = xmlDocGetRootElement(doc.get());

    // The fractions tell cutting from rounding: 10.9 is stored as 10 and 110.7 as 110, where
    // rounding would give 11 and 111.
    XMLRect rect{10.9, 20.2, 110.7, 70.1};
    setXMLRect(root, "Frame", rect);
    xmlNodePtr frame = findXMLChild(root, "Frame");
    EXPECT_EQ(Attr(frame, "left"), "10");
    EXPECT_EQ(Attr(frame, "bottom"), "70");
    XMLRect read;
    ASSERT_TRUE(getXMLRect(root, "Frame", read));
    EXPECT_EQ(read.left, 10);
    EXPECT_EQ(read.top, 20);
    EXPECT_EQ(read.right, 110);
    EXPECT_EQ(read.bottom, 70);

    // `read` still holds the frame's left of 10, so the 0 expected next proves that an absent
    // coordinate is overwritten, not kept.
    ASSERT_TRUE(getXMLRect(root, "Part", read));
    EXPECT_EQ(read.left, 0);
    EXPECT_EQ(read.right, 30);
    EXPECT_FALSE(getXMLRect(root, "Missing", read));

    // Width is 110 - 10 = 100 and height 70 - 20 = 50. The right edge itself is not stored;
    // reading back rebuilds it as 10 + 100.
    setXMLRectSize(root, "Sized", XMLRect{10, 20, 110, 70});
    xmlNodePtr sized = findXMLChild(root, "Sized");
    EXPECT_EQ(Attr(sized, "width"), "100");
    EXPECT_EQ(Attr(sized, "height"), "50");
    EXPECT_EQ(Attr(sized, "right"), "<absent>");
    XMLRect back{};
    ASSERT_TRUE(getXMLRectSize(root, "Sized", back));
    EXPECT_EQ(back.right, 110);
    EXPECT_EQ(back.bottom, 70);

    // Only a position: the rectangle keeps its size and moves, or, asked so,
    // keeps its right and bottom edges; a present size counts either way.
    struct Case {
        const char* child;
        AbsentRectSize absent;
        XMLRect read;
    } cases[] = {
        {"Moved", AbsentRectSize::KeepsSize, {5, 6, 45, 36}},
        {"Moved", AbsentRectSize::KeepsEdge, {5, 6, 140, 130}},
        {"Wide", AbsentRectSize::KeepsEdge, {5, 6, 55, 130}},
    };
    for (const Case& c : cases) {
        // A fresh rectangle each time, 40 wide and 30 high. Moved to 5, 6 it ends at 45, 36 when
        // the size is kept, and at the old 140, 130 when the edges are. `Wide` gets its right edge
        // from its own width, 5 + 50 = 55, and keeps only the bottom.
        XMLRect moved{100, 100, 140, 130};
        ASSERT_TRUE(getXMLRectSize(root, c.child, moved, c.absent)) << c.child;
        EXPECT_EQ(moved.left, c.read.left) << c.child;
        EXPECT_EQ(moved.top, c.read.top) << c.child;
        EXPECT_EQ(moved.right, c.read.right) << c.child;
        EXPECT_EQ(moved.bottom, c.read.bottom) << c.child;
    }
    XMLRect untouched{100, 100, 140, 130};
    EXPECT_FALSE(getXMLRectSize(root, "Missing", untouched));

    // Coordinates beyond a long are limited, not undefined.
    setXMLRect(root, "Huge", XMLRect{1e300, -1e300, 0, 0});
    EXPECT_EQ(Attr(findXMLChild(root, "Huge"), "left"), std::to_string(std::numeric_limits<long>::max()));
}

TEST(XmlPropsTest, Colours)
{
    Doc doc = Parse("<root><C red='300' green='-5' blue='12'/></root>");
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    // Four distinct start values, so a kept channel can be told from one that was read or reset.
    XMLColor color{1, 2, 3, 4};
    ASSERT_TRUE(getXMLColor(root, "C", color));
    EXPECT_EQ(color.red, 255);
    EXPECT_EQ(color.green, 0);
    EXPECT_EQ(color.blue, 12);
    EXPECT_EQ(color.alpha, 4); // absent: kept
    EXPECT_FALSE(getXMLColor(root, "Missing", color));

    setXMLColor(root, "C", XMLColor{10, 20, 30, 255});
    EXPECT_EQ(Attr(findXMLChild(root, "C"), "alpha"), "255");
    XMLColor back;
    ASSERT_TRUE(getXMLColor(root, "C", back));
    EXPECT_EQ(back.green, 20);
    // Setting the colour reused the existing `C`; a second child of that name would make this 2.
    EXPECT_EQ(xmlChildElementCount(root), 1u);
}
