#pragma once
// A single-pass XML tokenizer that builds no tree: it walks the text once
// through a fixed state machine and reports tags, attributes, text and
// errors to its receiver as they are found. It knows elements, double-quoted
// attributes, text right after a start tag, the entities gt, lt and amp and
// declarations ("<?...?>"); names are ASCII letters and digits.
#include "controlcenter/engine/XMLEventSink.h"

#include <cstddef>
#include <cstdint>

namespace Morvex::XML {

// Error codes handed to EventSink::OnXMLError.
enum ParserError : long {
    kXMLNoError = 0,
    kXMLCannotOpen = 1,
    kXMLTagOrEOFExpected = 2,
    kXMLTagExpected = 3,
    kXMLInvalidTagCharacter = 4,
    kXMLAttributeSyntax = 5,
    kXMLValueSyntax = 6,
    kXMLClosingTagMissing = 7,
    kXMLEntityTooLong = 8,
    kXMLNameTooLong = 9,
    kXMLValueTooLong = 10,
    kXMLZeroByte = 11,
    kXMLNestedTooDeep = 12,
};

// Error formats indexed by code; each takes the line and then the column.
extern const char* const _ParserErrorMessages[];
extern const std::size_t kParserErrorCount;

// Named entities: pairs of name and replacement, ended by an empty pair.
struct EncodedEntity {
    const char* name;
    const char* text;
};
extern const EncodedEntity _ParserEncodedEntities[];

class Parser {
public:
    explicit Parser(EventSink* sink) : mSink(sink) {}
    virtual ~Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads the file in pieces of kFileChunk bytes. False only when the file
    // cannot be opened (reported as error 1); syntax errors are reported to
    // the receiver and do not change the result.
    [[nodiscard]] virtual bool ParseFile(const char* path);
    // Parses a zero-terminated text. Always true.
    [[nodiscard]] virtual bool ParseMemory(const char* text);
    // Parses exactly length bytes (no terminator needed); a zero byte among
    // them is an error. Always true.
    [[nodiscard]] bool ParseMemory(const char* text, std::size_t length);

    static constexpr std::size_t kFileChunk = 8192;
    static constexpr std::size_t kNameSize = 256;
    static constexpr std::size_t kValueSize = 1024;
    static constexpr std::size_t kEntitySize = 16;
    // Elements open at once: a start tag that would open one more is error
    // 12 and ends the parse (what was read before stays). Far above any
    // description of this application (the editor's nests about 6 deep),
    // and low enough that a receiver building one object per level (the
    // GUI's containers, whose kit recurses per level) stays within a
    // thread's stack.
    static constexpr int32_t kMaxDepth = 256;

private:
    void Initialize();
    void CauseError(int code);
    // Reports the error and ignores the rest of the text.
    void Fail(int code);
    // '/' or '>' ends a start tag's attributes; false for other characters.
    bool EndOfAttributes(char ch);
    // Feeds the characters of the current text up to mEnd.
    void pParse(bool lastPiece);
    void Feed(char ch);
    void FeedInTag(char ch);
    void FeedInContent(char ch);
    void StartName(char* buffer, int32_t& length, char ch);
    [[nodiscard]] bool AppendName(char* buffer, int32_t& length, char ch);
    void ClearValue();
    // A character of a value or text: '&' begins an entity (entityState),
    // anything else is kept.
    void ValueCharacter(char ch, int32_t entityState);
    // A character of an entity: ';' ends it, back to valueState.
    void EntityCharacter(char ch, int32_t valueState);
    [[nodiscard]] bool AppendValue(const char* text);
    void AppendEntityCharacter(char ch);
    void EndEntity();

    EventSink* mSink;
    const char* mPos = nullptr;
    int32_t mLine = 0;
    int32_t mColumn = 0;
    const char* mText = nullptr;
    const char* mEnd = nullptr;
    int32_t mState = 0;
    bool mFinished = false;
    int32_t mTagLength = 0;
    int32_t mAttributeLength = 0;
    int32_t mValueLength = 0;
    int32_t mEntityLength = 0;
    int32_t mDepth = 0;
    char mTag[kNameSize] = {};
    char mAttribute[kNameSize] = {};
    char mValue[kValueSize] = {};
    char mEntity[kEntitySize] = {};
};

} // namespace Morvex::XML
