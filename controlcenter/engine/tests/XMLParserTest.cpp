/*
 * Feeds small documents to the XML parser and compares the events it sends with an expected
 * one-line trace. EventRecorder receives the callbacks and joins them in order of arrival, so a
 * missing, extra or misplaced event changes the string. Texts come from memory or, in the fixture
 * tests, from a file. Errors are part of the trace too, with their code and position, and the end
 * event follows them.
 */
#include "controlcenter/engine/XMLParser.h"

#include "platform/system/testing/TempRoot.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using Morvex::XML::Parser;

// Writes every event into one line: "<a1" tag, "x=v" attribute, ">a1"
// attributes complete, "'t'" text, "/a1" closed, "!c(line:col)" error, "$" end.
class EventRecorder : public Morvex::XML::EventSink {
public:
    std::string trace;
    // Kept out of the trace, so the expected strings do not depend on where the text came from.
    std::string init;
    std::string lastMessage;
    int inits = 0;

    void OnXMLInit(const char* name) override
    {
        init = name;
        ++inits;
    }
    void OnXMLError(long code, const char* message) override
    {
        lastMessage = message;
        // The callback gets no position, so line and column are read back out of the message text.
        // A message without "at line ", such as the one for a file that cannot be opened, leaves
        // 0:0. Changing the wording of the messages breaks the traces here.
        int line = 0, column = 0;
        const char* at = std::strstr(message, "at line ");
        if (at)
            std::sscanf(at, "at line %d column %d", &line, &column);
        Add("!" + std::to_string(code) + "(" + std::to_string(line) + ":" + std::to_string(column) + ")");
    }
    void OnXMLEOF() override { Add("$"); }
    void OnXMLTag(const char* name, long depth) override { Add("<" + std::string(name) + std::to_string(depth)); }
    void OnXMLTagClosed(const char* name, long depth) override
    {
        Add("/" + std::string(name) + std::to_string(depth));
    }
    void OnXMLAttribute(const char* attribute, const char* value, const char* tag) override
    {
        Add(std::string(attribute) + "=" + value + "@" + tag);
    }
    void onXMLAttributesComplete(const char* tag, long depth) override
    {
        Add(">" + std::string(tag) + std::to_string(depth));
    }
    void OnXMLValue(const char* value, const char* tag) override
    {
        Add("'" + std::string(value) + "'@" + tag);
    }

private:
    void Add(const std::string& s) { trace += trace.empty() ? s : " " + s; }
};

// Runs one text through a new parser and recorder, so no state passes between cases. ParseMemory
// returns true even for a malformed text: what went wrong is seen only in the events.
std::string Parse(const std::string& text)
{
    EventRecorder r;
    Parser p(&r);
    EXPECT_TRUE(p.ParseMemory(text.c_str()));
    EXPECT_EQ(r.init, "memblock");
    return r.trace;
}

// Depth counts from 1 at the outermost element. Leading blanks of a text are dropped and trailing
// ones kept, a text of blanks alone gives no event, and line breaks vanish from names, values and
// text. An element left open at the end gets no closing event.
TEST(XMLParser, DocumentsAndTheirEvents)
{
    struct Case {
        const char* text;
        const char* trace;
    } cases[] = {
        {"<a/>", "<a1 >a1 /a1 $"},
        {"<a x=\"1\" y=\"2\">t</a>", "<a1 x=1@a y=2@a >a1 't'@a /a1 $"},
        {"<a x=\"1\"y=\"2\"/>", "<a1 x=1@a y=2@a >a1 /a1 $"},
        {"<a>  two words  </a>", "<a1 >a1 'two words  '@a /a1 $"},
        {"<a>   </a>", "<a1 >a1 /a1 $"},
        {"<a><b c=\"d\"/></a>", "<a1 >a1 <b2 c=d@b >b2 /b2 /a1 $"},
        {"<a></b>", "<a1 >a1 /b1 $"},
        {"<a><b>", "<a1 >a1 <b2 >b2 $"},
        {"<a\nb/>", "<ab1 >ab1 /ab1 $"},
        {"<a x=\"1\n2\">t\nu</a>", "<a1 x=12@a >a1 'tu'@a /a1 $"},
        {"  <?xml version=\"1.0\"?>\n<a/>\n", "<a1 >a1 /a1 $"},
        {"<a>\xC3\xA9t\xC3\xA9</a>", "<a1 >a1 '\xC3\xA9t\xC3\xA9'@a /a1 $"},
        // Entities: a replacement is not expanded again; unknown ones vanish.
        {"<a x=\"&amp;lt;&quot;&#65;\"/>", "<a1 x=&lt;@a >a1 /a1 $"},
        {"<a>x &gt; y &lt;&amp;</a>", "<a1 >a1 'x > y <&'@a /a1 $"},
        {"<a>&lt;b</a>", "<a1 >a1 '<b'@a /a1 $"},
        {"", "$"},
        // Errors stop the parse; what came before stands.
        {"<a><b/>text</a>", "<a1 >a1 <b2 >b2 /b2 !2(1:8) $"},
        {"x<a/>", "!2(1:1) $"},
        {"<a/>\n  x", "<a1 >a1 /a1 !2(2:3) $"},
        {"<a></a >", "<a1 >a1 !7(1:7) $"},
        {"<a></ a>", "<a1 >a1 !7(1:6) $"},
        {"<a x = \"1\"/>", "<a1 !5(1:5) $"},
        {"<a x='1'/>", "<a1 !5(1:6) $"},
        {"<a */>", "<a1 !5(1:4) $"},
        {"<a_b/>", "<a1 !4(1:3) $"},
        {"<!-- c --><a/>", "!3(1:2) $"},
        {"<a/ >", "<a1 >a1 !3(1:4) $"},
        {"<?xml ? ><a/>", "!3(1:8) $"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Parse(c.text), c.trace);
    }
}

TEST(XMLParser, ErrorTextsCarryLineAndColumn)
{
    EventRecorder r;
    Parser p(&r);
    EXPECT_TRUE(p.ParseMemory("<a>\n<b/>text</a>"));
    EXPECT_EQ(r.lastMessage, "tag or eof expected, illegal character at line 2 column 5");
}

TEST(XMLParser, OverlongNamesValuesAndEntitiesAreReportedWithoutOverrun)
{
    // Each pair holds the longest accepted length and one character more. The column shows where
    // the limit strikes: in "<" plus 256 letters, the last letter is at column 257. An entity
    // counts by its replacement, so after 1023 characters &amp; fails at its semicolon, column
    // 1034. An overlong entity name is the one error here that lets the parse go on.
    const std::string name255(255, 'n'), name256(256, 'n');
    const std::string value1023(1023, 'v'), value1024(1024, 'v');
    struct Case {
        std::string text;
        std::string trace;
    } cases[] = {
        {"<" + name255 + "/>", "<" + name255 + "1 >" + name255 + "1 /" + name255 + "1 $"},
        {"<" + name256 + "/>", "!9(1:257) $"},
        {"<a " + name256 + "=\"1\"/>", "<a1 !9(1:259) $"},
        {"<a x=\"" + value1023 + "\"/>", "<a1 x=" + value1023 + "@a >a1 /a1 $"},
        {"<a x=\"" + value1024 + "\"/>", "<a1 !10(1:1030) $"},
        {"<a>" + value1024 + "</a>", "<a1 >a1 !10(1:1027) $"},
        {"<a x=\"" + value1023 + "&amp;\"/>", "<a1 !10(1:1034) $"},
        // 15 characters fit; each further one before ';' is reported and dropped.
        {"<a x=\"&abcdefghijklmnoXY;z\"/>", "<a1 !8(1:23) !8(1:24) x=z@a >a1 /a1 $"},
    };
    for (const auto& c : cases) {
        // Only the start of the trace is shown on failure, as some run to over a thousand
        // characters.
        SCOPED_TRACE(c.trace.substr(0, 40));
        EXPECT_EQ(Parse(c.text), c.trace);
    }
}

// Elements open at once are bounded: the start tag that would open one
// more is error 12, and the parse ends there; closing and opening again at
// the bound goes on.
TEST(XMLParser, NestingPastTheBoundIsAnErrorThatEndsTheParse)
{
    const int bound = Parser::kMaxDepth;
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<a>";
        return text;
    };
    EventRecorder r;
    Parser p(&r);
    // Closing one element at the bound makes room for another, so b opens at exactly the deepest
    // level allowed. The elements still open at the end are no error.
    const std::string deepest = nested(bound) + "</a><b/>";
    EXPECT_TRUE(p.ParseMemory(deepest.c_str()));
    EXPECT_EQ(r.trace.find('!'), std::string::npos);
    EXPECT_NE(r.trace.find("<b" + std::to_string(bound) + " "), std::string::npos);

    EventRecorder s;
    Parser q(&s);
    const std::string past = nested(bound) + "<b/><c/>";
    EXPECT_TRUE(q.ParseMemory(past.c_str()));
    // Each <a> takes three columns, so the next "<" is at 3 * bound + 1 and the name after it,
    // where the error is raised, one further: 770 for a bound of 256.
    const std::string error = "!12(1:" + std::to_string(3 * bound + 2) + ") $";
    // Without this check a shorter trace would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(s.trace.size(), error.size());
    EXPECT_EQ(s.trace.substr(s.trace.size() - error.size()), error);
    EXPECT_EQ(s.trace.find("<b"), std::string::npos);
    // The 256 is written out in the expected message, so a change of kMaxDepth has to be made here
    // as well.
    EXPECT_EQ(s.lastMessage, "elements nested deeper than 256 at line 1 column " + std::to_string(3 * bound + 2));
}

TEST(XMLParser, ZeroByteInsideAGivenLengthIsAnError)
{
    EventRecorder r;
    Parser p(&r);
    const char text[] = "<a>x\0y</a>";
    // Subtracting 1 leaves out the literal's own terminator, so the only zero byte passed is the
    // one at column 5. The x before it is never reported, as the error comes before the text is
    // complete.
    EXPECT_TRUE(p.ParseMemory(text, sizeof(text) - 1));
    EXPECT_EQ(r.trace, "<a1 >a1 !11(1:5) $");
    // The length form reads no further than it is told, terminator or not.
    EventRecorder s;
    Parser q(&s);
    // Length 4 covers <a/> alone; the <b/> behind it must leave no event.
    EXPECT_TRUE(q.ParseMemory("<a/><b/>", 4));
    EXPECT_EQ(s.trace, "<a1 >a1 /a1 $");
}

TEST(XMLParser, OneParserParsesSeveralTextsFromAFreshStart)
{
    EventRecorder r;
    Parser p(&r);
    // Stops in the middle of a tag name. Neither the partial name nor the open a may carry over,
    // so c must start at depth 1 again.
    EXPECT_TRUE(p.ParseMemory("<a><b"));
    EXPECT_TRUE(p.ParseMemory("<c/>"));
    EXPECT_EQ(r.trace, "<a1 >a1 $ <c1 >c1 /c1 $");
    EXPECT_EQ(r.inits, 2);
}

class XMLParserFile : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so the tests do not share this root.
    platform::test::TempRoot root;
};

TEST_F(XMLParserFile, ReadsPiecesAcrossTheBufferBoundary)
{
    // A declaration longer than one piece, then elements whose names and
    // values straddle the next piece boundaries.
    std::string text = "<?" + std::string(9000, 'd') + "?>\n<root>";
    // Takes 8192 bytes as the piece size and pads to three short of the second boundary, so "<it"
    // ends one piece and "em" starts the next. The text before must stay below 16381 characters,
    // or the unsigned count wraps around.
    text += std::string(8192 * 2 - text.size() - 3, ' ');
    text += "<item value=\"" + std::string(600, 'x') + "\"/></root>\n";
    ASSERT_TRUE(root.WriteFile("/Library/doc.xml", text));
    EventRecorder r;
    Parser p(&r);
    EXPECT_TRUE(p.ParseFile("/Library/doc.xml"));
    EXPECT_EQ(r.init, "/Library/doc.xml");
    // Neither the long declaration nor the blanks before the item leave an event.
    EXPECT_EQ(r.trace, "<root1 >root1 <item2 value=" + std::string(600, 'x') + "@item >item2 /item2 /root1 $");
}

TEST_F(XMLParserFile, MissingFileIsErrorOneThenEnd)
{
    EventRecorder r;
    Parser p(&r);
    // A file that cannot be opened makes the call return false, unlike a malformed text, but the
    // end event is still sent.
    EXPECT_FALSE(p.ParseFile("/Library/missing.xml"));
    EXPECT_EQ(r.trace, "!1(0:0) $");
    EXPECT_EQ(r.lastMessage, "can't open file");
}

} // namespace
