/*
 * Checks the property store and tree links beneath the editor's objects. Properties are registered
 * with a type and a default, and setting, reading XML and copying work on those registered names.
 * Most tests set values on a Sample, write it to an XML node or read one into it, and compare what
 * was replaced with what was kept. The tree tests follow parent and child links, which are kept in
 * step on both sides and do not own the objects.
 */
#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KObject.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

namespace {

using edittest::Attr;
using edittest::Parse;
using edittest::Root;

// An object with one property of every kind, as a view registers them.
struct Sample : KObject {
    // Tests fall back on these defaults to see whether a read left a property alone. "Align" has a
    // table and is stored in XML as text, while "Part" has none and is stored as a number. The
    // rectangle is given by its edges, so it is 100 wide and 50 high.
    Sample() : KObject("Knob")
    {
        addLongProperty("Align", kLabelBottom, &LabelPosTable());
        addLongProperty("Part", -1);
        addStringProperty("Name", "volume");
        addBoolProperty("Enabled", true);
        addColorProperty("BackColor", CColor{1, 2, 3, 4});
        addRectProperty("Size", KRect{10, 20, 110, 70});
    }
};

TEST(KObject, TabledLongsWriteTheirTextAndReadItBack)
{
    struct Case {
        int64_t value;
        const char* attribute; // what writeToXML leaves
    } cases[] = {
        {kLabelNone, "No Label"},
        {kLabelBottom, "Bottom Center"},
        {100000, "<absent>"}, // above every value of the table: no text
    };
    for (const Case& c : cases) {
        Sample written;
        written.setLongProperty("Align", c.value);
        xmlNodePtr root = nullptr;
        edittest::Doc doc = edittest::NewDoc("x", root);
        written.writeToXML(root);
        EXPECT_EQ(Attr(root, "Align"), c.attribute) << c.value;
        Sample read;
        // Starts the reader on a value that differs from both the default and the values written.
        // If the attribute is absent, kLabelTop must survive, which shows that reading did not
        // reset the property.
        read.setLongProperty("Align", kLabelTop);
        ASSERT_TRUE(read.readFromXML(root));
        EXPECT_EQ(read.getLongProperty("Align"), c.attribute == std::string("<absent>") ? kLabelTop : c.value);
    }
}

TEST(KObject, ReadingOverlaysOnlyWhatTheElementHolds)
{
    // "7x" gives 7 from its leading digits, and "YES" counts as true. Red 300 and green -5 are
    // held to 255 and 0, while blue and alpha are missing and keep 3 and 4.
    edittest::Doc doc = Parse("<Slider Align='Sideways' Part='7x' Name='' Enabled='YES'>"
                              "<BackColor red='300' green='-5'/><Size left='5' top='6'/></Slider>");
    Sample object;
    ASSERT_TRUE(object.readFromXML(Root(doc)));
    // The object's type follows the element's name, so reading a Slider element turns a Knob into
    // a Slider.
    EXPECT_EQ(object.getType(), "Slider");
    EXPECT_EQ(object.getLongProperty("Align"), kLabelBottom); // a text not in the table keeps the value
    EXPECT_EQ(object.getLongProperty("Part"), 7);
    EXPECT_EQ(object.getStringProperty("Name"), ""); // present and empty replaces
    EXPECT_TRUE(object.getBoolProperty("Enabled"));
    EXPECT_EQ(object.getColorProperty("BackColor"), (CColor{255, 0, 3, 4}));
    // Only a position: the left and top edges move, the right and bottom
    // edges stay.
    const KRect size = object.getRectProperty("Size");
    EXPECT_EQ(size.left, 5);
    EXPECT_EQ(size.top, 6);
    EXPECT_EQ(size.right, 110);
    EXPECT_EQ(size.bottom, 70);
}

TEST(KObject, WritesEveryPropertyAndReadsItBackEqual)
{
    Sample object;
    // Fractions are cut on writing: left 1.9 becomes 1, and the width 51.5 - 1.9 = 49.6 becomes
    // 49. Read back, the right edge is 1 + 49 = 50 and not 51, because the width is stored instead
    // of the edge.
    object.setRectProperty("Size", KRect{1.9, 2, 51.5, 42});
    xmlNodePtr root = nullptr;
    edittest::Doc doc = edittest::NewDoc("placeholder", root);
    object.writeToXML(root);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "Knob");
    EXPECT_EQ(Attr(root, "Type"), "<absent>");
    EXPECT_EQ(Attr(root, "Part"), "-1");
    EXPECT_EQ(Attr(root, "Enabled"), "true");
    xmlNodePtr size = findXMLChild(root, "Size");
    EXPECT_EQ(Attr(size, "left"), "1");
    EXPECT_EQ(Attr(size, "width"), "49");
    EXPECT_EQ(Attr(findXMLChild(root, "BackColor"), "alpha"), "4");

    // Changes the object after the first document was written, so root still holds the name
    // "volume" and only the second document lacks it.
    object.setStringProperty("Name", "");
    xmlNodePtr parent = nullptr;
    edittest::Doc second = edittest::NewDoc("Frame", parent);
    xmlNodePtr child = object.writeChild(parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(Attr(child, "Name"), "<absent>"); // an empty text writes nothing
    EXPECT_EQ(object.writeChild(nullptr), nullptr);

    Sample back;
    // Moves "Part" off its default first. Otherwise the -1 expected below could be the default and
    // not what was read.
    back.setLongProperty("Part", 3);
    ASSERT_TRUE(back.readFromXML(root));
    EXPECT_EQ(back.getLongProperty("Part"), -1);
    EXPECT_EQ(back.getRectProperty("Size").right, 50);
}

TEST(KObject, TextNodesAreRefusedAnyOtherNodeIsRead)
{
    // libxml2 names a text node "text" and a comment node "comment". The refusal goes by that
    // name, so a real element called text is turned away as well, while the comment is read and
    // its name becomes the type. A refused node leaves the type unchanged.
    edittest::Doc doc = Parse("<Frame>words<!-- note --><text/></Frame>");
    xmlNodePtr textNode = Root(doc)->children;
    xmlNodePtr comment = textNode->next;
    xmlNodePtr textElement = comment->next;

    Sample object;
    EXPECT_FALSE(object.readFromXML(textNode));
    EXPECT_FALSE(object.readFromXML(textElement));
    EXPECT_EQ(object.getType(), "Knob");
    EXPECT_TRUE(object.readFromXML(comment));
    EXPECT_EQ(object.getType(), "comment");
}

TEST(KObject, UnregisteredNamesAreNeverCreated)
{
    platform::log::Capture log;
    Sample object;
    object.setBoolProperty("Shadow", true);
    object.setLongProperty("Style", 3);
    object.setStringProperty("Parameter", "x");
    object.setColorProperty("ForeColor", kRedCColor);
    object.setRectProperty("Frame", KRect{});
    EXPECT_FALSE(object.hasProperty("Shadow") || object.hasProperty("Style") || object.hasProperty("Parameter") ||
                 object.hasProperty("ForeColor") || object.hasProperty("Frame"));
    // A color that was not registered reads as white and a long as 0. Of these getters the color
    // one writes to the log, which makes six lines together with the five setters above.
    EXPECT_EQ(object.getColorProperty("ForeColor"), kWhiteCColor);
    EXPECT_EQ(object.getLongProperty("Style"), 0);
    EXPECT_EQ(object.getLongPropertyIndex("Style"), 0);
    EXPECT_TRUE(log.Contains("setBoolProperty(Shadow) for Object of Type Knob not found.\n"));
    EXPECT_TRUE(log.Contains("setLongProperty(Style) for Object of type Knob not found.\n"));
    EXPECT_TRUE(log.Contains("getColorProperty(ForeColor) for Object of Type Knob not found.\n"));
    EXPECT_EQ(log.Count("not found"), 6u); // the getters of strings and longs say nothing
}

TEST(KObject, TableLookupsOfLongs)
{
    Sample object;
    object.setLongProperty("Align", kLabelNone);
    EXPECT_EQ(object.getLongPropertyText("Align"), "No Label");
    EXPECT_EQ(object.getLongPropertyIndex("Align"), 0);
    // Without a table there is no text to give. The -1 expected for the index is also the value
    // "Part" was registered with.
    EXPECT_EQ(object.getLongPropertyText("Part"), "");
    EXPECT_EQ(object.getLongPropertyIndex("Part"), -1);
}

TEST(KObject, CopiesTakeThePropertiesButNotTheTree)
{
    Sample parent;
    Sample original;
    original.setParent(&parent);
    original.setLongProperty("Part", 5);
    // The copy is a plain KObject, yet it still finds the text for "Align", so the table travels
    // with the property. It does not join the parent, whose one child remains the original.
    KObject copy(original);
    EXPECT_EQ(copy.getLongProperty("Part"), 5);
    EXPECT_EQ(copy.getLongPropertyText("Align"), "Bottom Center");
    EXPECT_EQ(copy.getParent(), nullptr);
    EXPECT_EQ(parent.getChildCount(), 1u);
    // Assigning an object to itself must not clear its contents before they are copied.
    copy.assign(copy);
    EXPECT_EQ(copy.getType(), "Knob");
}

TEST(KObject, TreeLinksStayConsistent)
{
    // Held by pointer so that it can be destroyed in the middle of the test, while its child and
    // its parent live on.
    auto first = std::make_unique<KObject>("Container");
    KObject second("Container");
    KObject a("Knob"), b("Knob");
    first->addChild(&a);
    first->addChild(&b);
    first->addChild(&a); // already there
    EXPECT_EQ(first->getChildCount(), 2u);

    second.addChild(&a); // moves
    EXPECT_EQ(first->getChildCount(), 1u);
    EXPECT_EQ(first->getChild(0), &b);
    EXPECT_EQ(a.getParent(), &second);
    EXPECT_EQ(first->getChild(5), nullptr);

    first->removeChild(&a); // not a child: ignored
    EXPECT_EQ(a.getParent(), &second);

    // Setting the parent has the same effect as addChild: b leaves the first container's list and
    // enters the second's, which then holds a and b.
    b.setParent(&second);
    EXPECT_EQ(second.getChildCount(), 2u);
    second.addChild(first.get());
    // The second container held a, b and first, and this takes a away, leaving b and first.
    // Destroying first then clears a's parent and removes first from the second's list, so b alone
    // remains.
    first->addChild(&a);
    first.reset(); // children outlive their parent; the parent's list shrinks
    EXPECT_EQ(a.getParent(), nullptr);
    EXPECT_EQ(second.getChildCount(), 1u);
    EXPECT_EQ(second.getChild(0), &b);
}

} // namespace
