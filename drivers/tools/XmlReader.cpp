// The one-pass reader: compacts white space in place, then walks the text,
// cutting names and values out of it with terminators.
#include "drivers/tools/QvCharacters.h"
#include "drivers/tools/XmlDocument.h"

#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace XML {
namespace {

// Removes white space at the start of the text and every run of it that
// directly follows a '>'.
void Compact(char* text)
{
    // w never runs ahead of r, so the text can be rewritten in place: "  <a>  <b> x</b>" becomes
    // "<a><b>x</b>".
    char* w = text;
    bool skipping = true;
    for (char* r = text; *r; ++r) {
        if (skipping && cfIsSpace(*r))
            continue;
        skipping = *r == '>';
        *w++ = *r;
    }
    *w = 0;
}

// The terminator is refused first, so a walk over name characters cannot leave the text.
bool IsNameChar(char c) { return c != 0 && (cfIsCSymbol(c) || cfIsDigit(c)); }

// A '<' that opens an element: followed by a letter or a digit.
bool OpensElement(const char* p) { return p[0] == '<' && p[1] != 0 && (cfIsAlpha(p[1]) || cfIsDigit(p[1])); }

char* SkipSpace(char* p)
{
    while (*p && cfIsSpace(*p))
        ++p;
    return p;
}

} // namespace

char* Node::skipNodeName(char* text)
{
    while (IsNameChar(*text))
        ++text;
    return text;
}

char* Node::skipAttrName(char* text) { return skipNodeName(text); }

// Null when the closing quote is missing. The search sees the raw text, before any unescaping, so
// an escaped quote does not end the value.
char* Node::skipAttrValue(char* text) { return std::strchr(text, '"'); }

char* Node::parseChild(char* p, int depth)
{
    char* nameEnd = skipNodeName(p + 1);
    // The character after the name is replaced just while the name is copied. It may be the '>' or
    // '/' that parseNode has to see first, so it is put back.
    char saved = *nameEnd;
    *nameEnd = 0;
    // The child joins the tree before its content is read, so a failure further in still leaves it
    // there with what it has got so far.
    Node* child = addNode(new Node(mDoc, p + 1));
    *nameEnd = saved;
    return child ? child->parseNode(nameEnd, depth) : nullptr;
}

// Reads the top level: text between tags is skipped, and elements may follow one another, as there
// is no limit to a single root. An end tag here matches no branch but the last and fails.
char* Node::doParse(char* p)
{
    while (*p) {
        if (*p != '<') {
            ++p;
            continue;
        }
        // The tests run left to right and stop at the first mismatch, so a text ending after "<!"
        // is not read past its terminator.
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
            char* end = std::strstr(p + 4, "-->");
            if (!end)
                return nullptr;
            *end = 0;
            if (!onTagComment(p + 4))
                return nullptr;
            p = end + 3;
        } else if (p[1] == '!') {
            if (qvStrnicmp(p + 2, "doctype", 7) != 0)
                return nullptr;
            char* end = std::strchr(p, '>');
            if (!end)
                return nullptr;
            p = end + 1;
        } else if (p[1] == '?') {
            char* end = std::strstr(p + 2, "?>");
            if (!end)
                return nullptr;
            *end = 0;
            if (!onTagHeader(p + 2))
                return nullptr;
            p = end + 2;
        } else if (OpensElement(p)) {
            p = parseChild(p, 1);
            if (!p)
                return nullptr;
        } else {
            return nullptr;
        }
    }
    return p;
}

// Starts right behind the element's name and returns the position after its end. For <a
// x="1">hi</a> it reads the attribute, leaves the start tag at '>', stores "hi" and returns behind
// the matching end tag.
char* Node::parseNode(char* p, int depth)
{
    // Top-level elements have depth 1, so 256 levels are read and the 257th fails.
    if (depth > kMaxDepth)
        return nullptr;
    bool startTag = true;
    for (;;) {
        if (!*p) {
            // An unclosed element at the end of the text is accepted, as the
            // format's reader always did; the caller is told.
            mDoc->mLastParseEndedOpen = true;
            return p;
        }
        if (cfIsSpace(*p)) {
            ++p;
        } else if (*p == '>') {
            startTag = false;
            ++p;
        } else if (p[0] == '/' && p[1] == '>') {
            return p + 2;
        } else if (OpensElement(p)) {
            // Comes back behind the child's end, and this element's content goes on from there.
            p = parseChild(p, depth + 1);
            if (!p)
                return nullptr;
        } else if (startTag && cfIsAlpha(*p)) {
            char* nameEnd = skipAttrName(p);
            char* q = SkipSpace(nameEnd);
            // The name is not terminated yet: in x="1" its end is the '=' itself, and a zero
            // written there would hide it from this test.
            if (*q != '=')
                return nullptr;
            q = SkipSpace(q + 1);
            if (*q != '"')
                return nullptr;
            char* valueEnd = skipAttrValue(q + 1);
            if (!valueEnd)
                return nullptr;
            *nameEnd = 0;
            *valueEnd = 0;
            QvString value(q + 1);
            postStreaming(value);
            addAttribute(new Attribute(p, static_cast<const char*>(value)));
            p = valueEnd + 1;
        } else if (p[0] == '<' && p[1] == '/') {
            char* nameEnd = skipNodeName(p + 2);
            char* q = SkipSpace(nameEnd);
            if (*q != '>')
                return nullptr;
            *nameEnd = 0;
            // Compared exactly, so </A> does not close <a>. The '>' had to be checked before the
            // cut, since without white space it is the very character overwritten.
            if (mName.strcmp(p + 2) != 0)
                return nullptr;
            return q + 1;
        } else if (*p == '<') {
            // A comment, processing instruction or stray '<' inside an
            // element is not accepted.
            return nullptr;
        } else {
            char* end = std::strchr(p, '<');
            // Text must be followed by a tag: "<a>" alone is accepted as an open end, but "<a>hi"
            // fails here.
            if (!end)
                return nullptr;
            // The '<' is put back because the next round has to recognise the tag it opens.
            char saved = *end;
            *end = 0;
            mText.assign(p);
            *end = saved;
            p = end;
        }
    }
}

void Doc::load(const QvString& text)
{
    // The reader writes terminators into its text, so the caller's string is spared by working on
    // a copy.
    QvString copy(text);
    parse(copy);
}

// Existing children are not removed, so a caller that reuses a document calls clear first.
// Afterwards the text is used up: terminators have been written into it.
void Doc::parse(QvString& text)
{
    mDocBase.clear();
    // parseNode only ever sets this flag, so it has to be reset for each parse.
    mLastParseEndedOpen = false;
    char* start = text.getCharPointer();
    Compact(start);
    mLastParseOk = doParse(start) != nullptr;
    if (!mLastParseOk)
        platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                              "XML: document could not be read completely\n");
    text.countLength();
}

} // namespace XML

TALVO_DRIVER_END
