/*
 * Turns XML text into receiver events, one character at a time. ParseFile and ParseMemory set the
 * text bounds, reset the machine and announce start and end to the receiver; in between, pParse
 * passes characters to Feed, which acts on mState and leaves tag and content states to two
 * helpers. Names, values and entities collect in fixed buffers until a delimiter completes them. A
 * failure that ends the parse travels in mState, not in return values.
 */
#include "controlcenter/engine/XMLParser.h"

#include "framework/io/File.h"
#include "framework/text/Char.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include "platform/system/Log.h"

namespace Morvex::XML {

// CauseError uses the error code as the index, so the order must follow ParserError and a new code
// needs its message at the same position.
const char* const _ParserErrorMessages[] = {
    "no error",
    "can't open file",
    "tag or eof expected, illegal character at line %d column %d",
    "syntax error: tag or closing tag expected at line %d column %d",
    "syntax error: invalid character in tag at line %d column %d",
    "syntax error in attribute at line %d column %d",
    "syntax error (value) at line %d column %d",
    "closing tag is missing at line %d column %d",
    "entity name too long at line %d column %d",
    "tag or attribute name too long at line %d column %d",
    "value too long at line %d column %d",
    "zero byte in the text at line %d column %d",
    "elements nested deeper than 256 at line %d column %d",
};
static_assert(Parser::kMaxDepth == 256, "error 12's text names the bound");
const std::size_t kParserErrorCount = sizeof(_ParserErrorMessages) / sizeof(_ParserErrorMessages[0]);

const EncodedEntity _ParserEncodedEntities[] = {
    {"gt", ">"},
    {"lt", "<"},
    {"amp", "&"},
    {"", ""},
};

namespace {

// States of the machine.
enum : int32_t {
    kBeforeFirstTag = 0,
    kAfterEndTag = 3,
    kAfterOpen = 4,
    kInTagName = 5,
    kAfterSlashOpen = 6,
    kInEndTagName = 7,
    kInTag = 8,
    kAfterEmptySlash = 9,
    kInAttributeName = 10,
    kAfterEquals = 11,
    kInAttributeValue = 12,
    kInAttributeEntity = 13,
    kAfterTagEnd = 15,
    kInText = 16,
    kInTextEntity = 17,
    kInDeclaration = 18,
    kAfterDeclarationMark = 19,
    kFailed = 20,
};

bool IsName(char ch) { return Morvex::Char::isAlphaNumeric(ch); }
bool IsSpace(char ch) { return Morvex::Char::isASpace(ch); }

} // namespace

bool Parser::ParseFile(const char* path)
{
    std::vector<char> buffer(kFileChunk + 1);
    mText = buffer.data();
    mEnd = mText;
    // Initialize copies mText into mPos, so the text has to be set first.
    Initialize();
    mSink->OnXMLInit(path);
    Morvex::IO::File file;
    if (!file.Open(path, Morvex::IO::File::kModeRead)) {
        mSink->OnXMLError(kXMLCannotOpen, _ParserErrorMessages[kXMLCannotOpen]);
        mSink->OnXMLEOF();
        mText = mPos = mEnd = nullptr;
        return false;
    }
    // Every piece is parsed: the machine keeps its state across pieces, so a
    // name or value may straddle two of them.
    for (;;) {
        std::size_t count = file.Read(buffer.data(), kFileChunk);
        if (count == 0)
            break;
        buffer[count] = 0;
        // Only the position returns to the start of the buffer; state, line, column and half-read
        // names carry over from the previous piece.
        mPos = mText;
        mEnd = mText + count;
        pParse(false);
    }
    platform::log::LogIfFailed(file.Close(), "Close");
    mSink->OnXMLEOF();
    mText = mPos = mEnd = nullptr;
    return true;
}

bool Parser::ParseMemory(const char* text)
{
    return ParseMemory(text, text ? std::strlen(text) : 0);
}

bool Parser::ParseMemory(const char* text, std::size_t length)
{
    // A null text is parsed as an empty one whatever length says; the receiver still gets the
    // start and end events.
    mText = text ? text : "";
    mEnd = mText + (text ? length : 0);
    Initialize();
    mSink->OnXMLInit("memblock");
    pParse(true);
    mSink->OnXMLEOF();
    mText = mPos = mEnd = nullptr;
    return true;
}

void Parser::Initialize()
{
    mFinished = false;
    mPos = mText;
    mLine = 1;
    mColumn = 0;
    mDepth = 0;
    mState = kBeforeFirstTag;
}

void Parser::CauseError(int code)
{
    const char* format = code >= 0 && static_cast<std::size_t>(code) < kParserErrorCount
                             ? _ParserErrorMessages[code]
                             : "error at line %d column %d";
    char message[160];
    std::snprintf(message, sizeof(message), format, mLine, mColumn);
    mSink->OnXMLError(code, message);
}

void Parser::pParse(bool lastPiece)
{
    while (!mFinished) {
        if (mPos >= mEnd) {
            if (lastPiece && mDepth == 0)
                mFinished = true;
            return;
        }
        char ch = *mPos++;
        ++mColumn;
        if (ch == '\n') {
            ++mLine;
            mColumn = 0;
            continue;
        }
        if (ch == 0) {
            // A zero byte inside the given length: the text is damaged.
            if (mState != kFailed)
                Fail(kXMLZeroByte);
            continue;
        }
        Feed(ch);
    }
}

bool Parser::AppendName(char* buffer, int32_t& length, char ch)
{
    // One place is kept for the terminator: with kNameSize 256, the 255th character fits and the
    // 256th fails.
    if (length + 1 >= static_cast<int32_t>(kNameSize)) {
        Fail(kXMLNameTooLong);
        return false;
    }
    buffer[length++] = ch;
    buffer[length] = 0;
    return true;
}

bool Parser::AppendValue(const char* text)
{
    std::size_t add = std::strlen(text);
    // Up to 1023 characters fit beside the terminator; on overflow nothing is copied.
    if (mValueLength + add >= kValueSize) {
        Fail(kXMLValueTooLong);
        return false;
    }
    std::memcpy(mValue + mValueLength, text, add);
    mValueLength += static_cast<int32_t>(add);
    mValue[mValueLength] = 0;
    return true;
}

// Feed drops all characters in kFailed, so a parse reports at most one error through here.
void Parser::Fail(int code)
{
    CauseError(code);
    mState = kFailed;
}

bool Parser::EndOfAttributes(char ch)
{
    if (ch != '/' && ch != '>')
        return false;
    // Sent even for a tag without attributes: "<a/>" gives OnXMLTag, onXMLAttributesComplete and,
    // at the '>', OnXMLTagClosed.
    mSink->onXMLAttributesComplete(mTag, mDepth);
    mState = ch == '/' ? kAfterEmptySlash : kAfterTagEnd;
    return true;
}

void Parser::StartName(char* buffer, int32_t& length, char ch)
{
    buffer[0] = ch;
    buffer[1] = 0;
    length = 1;
}

void Parser::ClearValue()
{
    mValue[0] = 0;
    mValueLength = 0;
}

void Parser::ValueCharacter(char ch, int32_t entityState)
{
    if (ch == '&') {
        mEntity[0] = 0;
        mEntityLength = 0;
        mState = entityState;
        return;
    }
    const char one[2] = {ch, 0};
    platform::log::LogIfFailed(AppendValue(one), "AppendValue");
}

void Parser::EntityCharacter(char ch, int32_t valueState)
{
    if (ch == ';') {
        // The state is restored before the replacement is appended: if that overflows the value,
        // Fail sets kFailed, which the reverse order would overwrite, and parsing would carry on.
        mState = valueState;
        EndEntity();
    } else {
        AppendEntityCharacter(ch);
    }
}

void Parser::AppendEntityCharacter(char ch)
{
    // A full entity name drops the character and keeps the state, so every
    // further character before ';' reports again.
    if (mEntityLength + 1 >= static_cast<int32_t>(kEntitySize)) {
        CauseError(kXMLEntityTooLong);
        return;
    }
    mEntity[mEntityLength++] = ch;
    mEntity[mEntityLength] = 0;
}

void Parser::EndEntity()
{
    // The replacement is appended directly, so the '&' that amp yields does not begin another
    // entity. A name not in the table adds nothing.
    for (const EncodedEntity* e = _ParserEncodedEntities; e->name[0]; ++e) {
        if (std::strcmp(e->name, mEntity) == 0) {
            platform::log::LogIfFailed(AppendValue(e->text), "AppendValue");
            return;
        }
    }
}

void Parser::Feed(char ch)
{
    switch (mState) {
    // Text is taken only right after a start tag, so in "<a>x<b/>y</a>" the y is an error.
    case kBeforeFirstTag:
    case kAfterEndTag:
        if (ch == '<')
            mState = kAfterOpen;
        else if (!IsSpace(ch)) {
            Fail(kXMLTagOrEOFExpected);
        }
        break;
    case kAfterOpen:
        // Checked before the depth is raised: with 256 elements open, another start tag fails at
        // its first letter, while end tags still pass.
        if (IsName(ch) && mDepth >= kMaxDepth) {
            Fail(kXMLNestedTooDeep);
        } else if (IsName(ch)) {
            StartName(mTag, mTagLength, ch);
            ++mDepth;
            mState = kInTagName;
        } else if (ch == '/') {
            mState = kAfterSlashOpen;
        } else if (ch == '?') {
            mState = kInDeclaration;
        } else {
            Fail(kXMLTagExpected);
        }
        break;
    case kAfterSlashOpen:
        if (IsName(ch)) {
            StartName(mTag, mTagLength, ch);
            mState = kInEndTagName;
        } else {
            Fail(kXMLClosingTagMissing);
        }
        break;
    case kInEndTagName:
        if (IsName(ch)) {
            platform::log::LogIfFailed(AppendName(mTag, mTagLength, ch), "AppendName");
        } else if (ch == '>') {
            // The event goes out before the depth drops, so closing reports the same depth as
            // opening: in "<a><b/></a>", b has depth 2 both times and a has 1.
            mSink->OnXMLTagClosed(mTag, mDepth);
            --mDepth;
            mState = kAfterEndTag;
        } else {
            Fail(kXMLClosingTagMissing);
        }
        break;
    case kInDeclaration:
        if (ch == '?')
            mState = kAfterDeclarationMark;
        break;
    case kAfterDeclarationMark:
        if (ch == '>')
            mState = kAfterEndTag;
        else {
            Fail(kXMLTagExpected);
        }
        break;
    case kFailed:
        break;
    default:
        // The numeric order of the states decides here: those from kAfterTagEnd up without a case
        // above belong to content, the lower ones to the start tag. A new state must be numbered
        // to fit.
        if (mState >= kAfterTagEnd)
            FeedInContent(ch);
        else
            FeedInTag(ch);
        break;
    }
}

// States inside a start tag: its name, attributes and values.
void Parser::FeedInTag(char ch)
{
    switch (mState) {
    case kInTagName:
        if (IsName(ch)) {
            platform::log::LogIfFailed(AppendName(mTag, mTagLength, ch), "AppendName");
            break;
        }
        // Only the first character outside the name shows that it is complete, so the tag is
        // announced here, even when that character is illegal and Fail follows.
        mSink->OnXMLTag(mTag, mDepth);
        if (IsSpace(ch))
            mState = kInTag;
        else if (!EndOfAttributes(ch))
            Fail(kXMLInvalidTagCharacter);
        break;
    case kInTag:
        if (IsSpace(ch)) {
        } else if (IsName(ch)) {
            StartName(mAttribute, mAttributeLength, ch);
            mState = kInAttributeName;
        } else if (!EndOfAttributes(ch)) {
            Fail(kXMLAttributeSyntax);
        }
        break;
    case kAfterEmptySlash:
        if (ch == '>') {
            mSink->OnXMLTagClosed(mTag, mDepth);
            --mDepth;
            mState = kAfterEndTag;
        } else {
            Fail(kXMLTagExpected);
        }
        break;
    // The '=' has to follow the name directly, and the opening quote the '='; a blank in either
    // place is an error.
    case kInAttributeName:
        if (IsName(ch)) {
            platform::log::LogIfFailed(AppendName(mAttribute, mAttributeLength, ch), "AppendName");
        } else if (ch == '=') {
            mState = kAfterEquals;
        } else {
            Fail(kXMLAttributeSyntax);
        }
        break;
    case kAfterEquals:
        if (ch == '"') {
            ClearValue();
            mState = kInAttributeValue;
        } else {
            Fail(kXMLAttributeSyntax);
        }
        break;
    case kInAttributeValue:
        if (ch == '"') {
            mSink->OnXMLAttribute(mAttribute, mValue, mTag);
            mState = kInTag;
        } else {
            ValueCharacter(ch, kInAttributeEntity);
        }
        break;
    case kInAttributeEntity:
        EntityCharacter(ch, kInAttributeValue);
        break;
    default:
        break;
    }
}

// States after the '>' of a start tag: text and its entities.
void Parser::FeedInContent(char ch)
{
    switch (mState) {
    case kAfterTagEnd:
        // Blanks before the text are dropped, later ones kept: "<a>  x y </a>" reports "x y ".
        if (IsSpace(ch)) {
        } else if (ch == '<') {
            mState = kAfterOpen;
        } else {
            ClearValue();
            // Set before the first character is handled, because an '&' there moves the state on
            // to kInTextEntity: "<a>&lt;b</a>" reports "<b".
            mState = kInText;
            ValueCharacter(ch, kInTextEntity);
        }
        break;
    case kInText:
        if (ch == '<') {
            // mTag still holds the start tag's name, because text begins only right after one. The
            // '<' that ends the text also opens the next tag.
            mSink->OnXMLValue(mValue, mTag);
            mState = kAfterOpen;
        } else {
            ValueCharacter(ch, kInTextEntity);
        }
        break;
    case kInTextEntity:
        EntityCharacter(ch, kInText);
        break;
    default:
        break;
    }
}

} // namespace Morvex::XML
