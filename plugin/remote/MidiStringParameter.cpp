/*
 * Turns typed MIDI text into a fixed record of nibble pairs, and such records back into text.
 * `Parse` gathers bytes from hexadecimal, decimal and value marks, stores them as pairs and
 * answers the spelling `Text` gives them; `BytesOf` reads a record back for `Text` or `Describe`.
 * The parameter instance passes its text through `Parse`, which fills the instance's own record as
 * a side effect.
 */
#include "plugin/remote/MidiStringParameter.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace midistring {
namespace {

constexpr size_t kMaxText = 255;

// Takes upper case only, as `Parse` raises the whole text first; -1 means not a digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsValueMark(char c)
{
    return c == '*' || c == 'V' || c == 'X';
}

// Blanks and punctuation between bytes; "%" and "*" start bytes.
void SkipSeparators(const std::string& text, size_t& at)
{
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '%' || c == '*' || !(std::isspace(c) || std::ispunct(c)))
            return;
        ++at;
    }
}

} // namespace

// "b007 %64 x" becomes the bytes B0 07 40 FF and is answered as "B0 07 40 * ". Parsing that answer
// again gives the same bytes.
std::string Parse(const std::string& input, uint8_t (&pairs)[kPairBytes])
{
    std::string text = input.substr(0, kMaxText);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    std::string bytes;
    size_t at = 0;
    while (bytes.size() < size_t(kMaxBytes) && at < text.size()) {
        const char c = text[at];
        if (c == '%') {
            ++at;
            if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
                continue; // the character after it is read in its place
            unsigned value = 0;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
                // Digits beyond 255 are read without overflow.
                value = value > 255 ? 256 : value * 10 + unsigned(text[at] - '0');
                ++at;
            }
            // Decimal numbers above 255 become the value byte: "%300" and "%255" both store FF.
            bytes.push_back(static_cast<char>(value > 255 ? kValue : value));
        } else if (IsValueMark(c)) {
            // An unbroken run of marks is one byte, so "XX" is one value and "X X" two.
            while (at < text.size() && IsValueMark(text[at]))
                ++at;
            bytes.push_back(static_cast<char>(kValue));
        } else if (HexDigit(c) >= 0) {
            // "7" is the byte 07, while "B 0" is two bytes, 0B and 00, because the blank ends the
            // first.
            int value = HexDigit(c);
            ++at;
            if (at < text.size() && HexDigit(text[at]) >= 0)
                value = value * 16 + HexDigit(text[at++]);
            bytes.push_back(static_cast<char>(value));
        } else {
            ++at; // no byte
        }
        SkipSeparators(text, at);
    }

    std::memset(pairs, 0, sizeof pairs);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        // Low nibble first: B0 is stored as 00 0B.
        pairs[2 * i] = byte & 0x0F;
        pairs[2 * i + 1] = byte >> 4;
    }
    // A full string of 20 bytes has no end pair; its place would lie past the array.
    if (bytes.size() < size_t(kMaxBytes)) {
        pairs[2 * bytes.size()] = kEndLow;
        pairs[2 * bytes.size() + 1] = kEndHigh;
    }
    return Text(bytes, "*");
}

std::string BytesOf(const uint8_t* pairs)
{
    std::string bytes;
    for (int i = 0; i < kMaxBytes; ++i) {
        const uint8_t low = pairs[2 * i];
        const uint8_t high = pairs[2 * i + 1];
        if (low == kEndLow && high == kEndHigh)
            break;
        bytes.push_back(static_cast<char>(((high & 0x0F) << 4) | (low & 0x0F)));
    }
    return bytes;
}

std::string Text(const std::string& bytes, const char* valueText)
{
    std::string text;
    for (char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += byte == kValue ? valueText : digits;
        text += ' ';
    }
    return text;
}

std::string Describe(const std::string& bytes)
{
    static const char* const kStatus[] = {"Note Off",       "Note On",          "Poly Pressure", "Control Change",
                                          "Program Change", "Channel Pressure", "Pitch Bend"};
    std::string text;
    for (char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (!text.empty())
            text += ", ";
        // The upper nibble less 8 picks the name: B0 gives 11 - 8 = 3, "Control Change", and its
        // lower nibble 0 shows as channel 1. FF is tested before the last branch, which would
        // otherwise take it.
        if (byte < 0x80)
            text += std::to_string(byte);
        else if (byte < 0xF0)
            text += std::string(kStatus[(byte >> 4) - 8]) + " Ch " + std::to_string((byte & 0x0F) + 1);
        else if (byte == kValue)
            text += "Value ";
        else if (byte == 0xF7)
            text += "End ";
        else if (byte == 0xF0)
            text += "SysEx ";
        else
            text += "System Realtime ";
    }
    return text;
}

} // namespace midistring

std::string CMIDIStringParameterInstance::convertText(const std::string& text)
{
    // The record is replaced whole; an empty text leaves just the end pair.
    return midistring::Parse(text, mMidiBytes);
}
