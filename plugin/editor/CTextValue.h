#pragma once
// One entry of a value table: an enumerated value and the word that names it.
#include <cstdint>
#include <string>

class CTextValue {
public:
    CTextValue() = default;
    CTextValue(int64_t value, const std::string& text) : mText(text), mValue(value) {}
    // The text is the value in decimal.
    explicit CTextValue(int64_t value) : mText(std::to_string(value)), mValue(value) {}
    virtual ~CTextValue() = default;
    CTextValue(const CTextValue&) = default;
    CTextValue& operator=(const CTextValue&) = default;

    virtual std::string getText() const { return mText; }
    virtual void setText(const std::string& text) { mText = text; }
    virtual int64_t getValue() const { return mValue; }
    virtual void setValue(int64_t value) { mValue = value; }

private:
    std::string mText;
    int64_t mValue = 0;
};
