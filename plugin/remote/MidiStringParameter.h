#pragma once
// A text parameter whose text is a MIDI string: the message a control of
// the synthesizer's remote templates sends, one byte of it standing for the
// control's value. Every text set on it is parsed into the record's 20
// nibble pairs and stored normalised ("B0 07 * ").
#include "plugin/model/StringParameter.h"

#include <cstdint>
#include <string>

namespace midistring {
constexpr int kMaxBytes = 20;
constexpr int kPairBytes = 2 * kMaxBytes;
// The byte standing for the control's value (the pair 0F 0F).
constexpr uint8_t kValue = 0xFF;
// The pair 0E 0F ends the string.
constexpr uint8_t kEndLow = 0x0E;
constexpr uint8_t kEndHigh = 0x0F;

// Parses a text into 40 nibble-pair bytes; answers the normalised text.
std::string Parse(const std::string& text, uint8_t (&pairs)[kPairBytes]);
// The bytes of a nibble-pair string up to its end pair (at most 20).
std::string BytesOf(const uint8_t* pairs);
// Each byte as two hexadecimal digits and a blank; the value byte as
// `valueText`.
std::string Text(const std::string& bytes, const char* valueText);
// "Control Change Ch 1, 7, Value ": what the string's bytes mean.
std::string Describe(const std::string& bytes);
} // namespace midistring

class CMIDIStringParameterInstance : public CStringParameterInstance {
public:
    std::string convertText(const std::string& text) override;
    const uint8_t* getMidiBytes() const { return mMidiBytes; }

private:
    uint8_t mMidiBytes[midistring::kPairBytes] = {midistring::kEndLow, midistring::kEndHigh};
};

class CMIDIStringParameter : public CStringParameter {
public:
    [[nodiscard]] CParameterInstance* createInstance() override { return new CMIDIStringParameterInstance(); }
};
