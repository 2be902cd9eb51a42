/*
 * Checks the XML reader and writer: parsing into a tree, writing it back, lookups and the refusal
 * of malformed input. Parsing builds nodes under the document, and lookups then return pointers to
 * nodes and attributes that the tree holds. A failed parse keeps the elements read so far, so the
 * success flag has to be checked separately from the node count. Lookups by C string ignore case,
 * while those by QvString need the exact name.
 */
#include "drivers/tools/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(XmlDocument, ReadsElementsAttributesAndText)
{
    XML::Doc doc(QvString("<?xml version=\"1.0\"?>\n<a x=\"1\" y=\"&lt;b&gt;\">\n  <b/>hello</a>"));
    EXPECT_TRUE(doc.lastParseSucceeded());
    ASSERT_EQ(doc.getCountNodes(), 1);
    XML::Node* a = doc.getNode(0);
    EXPECT_STREQ(a->getName(), "a");
    EXPECT_STREQ(a->getAttributeValue("x"), "1");
    EXPECT_STREQ(a->getAttributeValue("Y"), "<b>");
    // Text is kept apart from child nodes, so only <b/> counts, and the white space before it is
    // not part of the text.
    EXPECT_EQ(a->getCountNodes(), 1);
    EXPECT_STREQ(a->getNode(0)->getName(), "b");
    EXPECT_STREQ(a->getText(), "hello");
    EXPECT_EQ(a->getDoc(), &doc);
    EXPECT_EQ(a->getNode(0)->getDoc(), &doc);
}

TEST(XmlDocument, SpecialCharactersRoundTrip)
{
    // The "&amp;" is literal text here. Its '&' must be escaped again, to "&amp;amp;", or reading
    // back would give a bare '&'.
    const char* tricky = "a&b'c>d<e\"f &amp;";
    XML::Doc doc;
    XML::Node* settings = doc.addNode("settings");
    settings->addAttribute(QvString("v"), QvString(tricky));
    settings->addNode("empty");
    QvString text;
    doc.buildXML(text);
    EXPECT_STREQ(text, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                       "<settings v=\"a&amp;b&apos;c&gt;d&lt;e&quot;f &amp;amp;\">\n"
                       "\t<empty/>\n"
                       "</settings>\n");
    XML::Doc back(text);
    EXPECT_TRUE(back.lastParseSucceeded());
    ASSERT_NE(back.getNode("settings"), nullptr);
    EXPECT_STREQ(back.getNode("settings")->getAttributeValue("v"), tricky);
}

TEST(XmlDocument, MalformedInputStopsCleanly)
{
    struct Case {
        const char* text;
        bool ok;
        int topLevel; // elements read before the end or the failure
        bool endedOpen = false; // the text ended inside an element
    };
    // An element counts as soon as its name is read, so a bad attribute still leaves 1, while "<
    // a/>" fails before any name and leaves 0. Comments are accepted at top level but not inside
    // an element.
    const Case cases[] = {
        {"<a><b>", true, 1, true},                        // unclosed elements accepted, and told
        {"<?xml version=\"1.0\"?><!-- note --><!DOCTYPE x>", true, 0},
        {"<a/><b/>", true, 2},
        {"<my-tag>x</my-tag>", false, 1},                 // name cut at '-'
        {"<a data-x=\"1\"/>", false, 1},                  // '-' in an attribute name
        {"<A></a>", false, 1},                            // closing name differs in case
        {"<a><!-- inner --></a>", false, 1},              // comment inside an element
        {"<a>< b</a>", false, 1},                         // stray '<'
        {"<a x=1/>", false, 1},
        {"<a x=\"1/>", false, 1},                         // value never closed
        {"<!ELEMENT a>", false, 0},
        {"<!-- never closed", false, 0},
        {"<?never closed", false, 0},
        {"<a>text without end", false, 1},
        {"< a/>", false, 0},
    };
    for (const auto& c : cases) {
        XML::Doc doc{QvString(c.text)};
        EXPECT_EQ(doc.lastParseSucceeded(), c.ok) << c.text;
        EXPECT_EQ(doc.getCountNodes(), c.topLevel) << c.text;
        EXPECT_EQ(doc.lastParseEndedInsideElement(), c.endedOpen) << c.text;
    }
}

TEST(XmlDocument, DeepNestingIsRefused)
{
    std::string deep;
    // Code that called itself once per level without a limit could run out of stack at this depth.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    XML::Doc doc{QvString(deep.c_str())};
    EXPECT_FALSE(doc.lastParseSucceeded());
}

TEST(XmlDocument, LookUpsAndTypedValues)
{
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so u must be read as
    // unsigned.
    XML::Doc doc(QvString("<Root n=\"-7\" u=\"4000000000\" f=\"2.5\" b=\"1\"><Child/></Root>"));
    XML::Node* root = doc.getNode("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(doc.getNode(QvString("root")), nullptr); // exact case with a string object
    EXPECT_EQ(doc.getNode(QvString("Root")), root);

    int n = 0;
    unsigned u = 0;
    float f = 0;
    bool b = false;
    QvString s;
    root->getAttributeValue("n", n, 1);
    root->getAttributeValue("u", u, 1u);
    root->getAttributeValue("f", f, 1.0f);
    root->getAttributeValue("b", b, false);
    root->getAttributeValue("missing", s, "dflt");
    EXPECT_EQ(n, -7);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_TRUE(b);
    EXPECT_STREQ(s, "dflt");
    int d = 0;
    root->getAttributeValue("missing", d, 42);
    EXPECT_EQ(d, 42);
    // Without a default, a missing attribute gives an empty string, not null.
    EXPECT_STREQ(root->getAttributeValue("missing"), "");

    EXPECT_EQ(root->getOrCreateNode("CHILD"), root->getNode(0));
    // The exact match does not accept "Child", so this call creates a second node, where the call
    // above found the first.
    XML::Node* added = root->getOrCreateNode(QvString("CHILD"));
    EXPECT_EQ(root->getCountNodes(), 2);
    EXPECT_EQ(root->addNode(added), nullptr); // already present
    EXPECT_EQ(root->addNode(static_cast<XML::Node*>(nullptr)), nullptr);

    // The second argument asks for the attribute to be created when it is missing.
    XML::Attribute* created = root->getAttribute("new", true);
    ASSERT_NE(created, nullptr);
    created->setValue(1.5f);
    EXPECT_FLOAT_EQ(created->getValueFloat(), 1.5f);
    created->setValue(3u);
    EXPECT_EQ(created->getValueULong(), 3u);
    // Adding an attribute the node already has is refused with null, as for nodes.
    EXPECT_EQ(root->addAttribute(created), nullptr);

    int nodes = 0, attributes = 0;
    doc.countNodesAndAttributes(nodes, attributes);
    // Root, Child and CHILD make three nodes; the four parsed attributes and "new" make five.
    // Looking up "missing" created nothing.
    EXPECT_EQ(nodes, 3);
    EXPECT_EQ(attributes, 5);
    root->clear();
    EXPECT_EQ(root->getCountNodes() + root->getCountAttributes(), 0);
}

// A document that records the comments it reads.
class CommentDoc : public XML::Doc {
public:
    bool onTagComment(char* text) override
    {
        // Stores a copy, so the list does not depend on how long the parser keeps its text.
        mComments.emplace_back(text);
        return true;
    }
    std::vector<std::string> mComments;
};

TEST(XmlDocument, CommentsReachTheHookAndTextIsNotWritten)
{
    // Built empty and parsed afterwards: during the base constructor the override is not yet
    // active, so comments parsed there would miss this hook.
    CommentDoc doc;
    QvString text("<!-- first --><a>words</a><!--second-->");
    doc.parse(text);
    EXPECT_EQ(doc.mComments, (std::vector<std::string>{" first ", "second"}));
    QvString out;
    doc.buildXML(out);
    EXPECT_EQ(std::string(out).find("words"), std::string::npos);
    // With its text left out the element has no content, so it is written in the short form.
    EXPECT_NE(std::string(out).find("<a/>"), std::string::npos);
}

} // namespace
