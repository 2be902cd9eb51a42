#pragma once
// A parameter whose instances hold a text instead of a number (no MIDI).
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

class CStringParameterInstance : public CParameterInstance {
public:
    // Stores the converted text and casts; the send argument is not used.
    void setValueFromString(const std::string& text, bool send) override;
    void automateValueFromString(const std::string& text) override;
    std::string getDisplayText() const override;
    std::string getDisplayTextForValue(int index) const override;
    // A text names no normalised value here.
    bool textToNormalized(const std::string&, float&) const override { return false; }
    // The text to store for a given text; unchanged here.
    virtual std::string convertText(const std::string& text);

private:
    std::string mText;
};

class CStringParameter : public CParameter {
public:
    [[nodiscard]] CParameterInstance* createInstance() override;
};
