#pragma once
// The synthesizer's serial number as its information block stores it: an
// 11-byte field whose byte 0 is the width in bits (6 or 7) of the characters
// packed into bytes 1 to 10, most significant bit first. Eleven characters
// of 6 bits take 66 of those 80 bits, of 7 bits 77.
//
//   6 bits: characters 0x20 to 0x5F (blank, digits, upper-case letters and
//           the usual signs), each stored as its code minus 0x20;
//   7 bits: any 7-bit character; a 0 ends a text shorter than 11.
//
// The device's own programmer writes the field; the device registry turns
// it back into the 11-character serial text, and the device link writes it
// again when it rewrites the information block. All take it from here.
#include <cstddef>
#include <cstdint>

constexpr size_t kTalvoSerialFieldSize = 11;
constexpr size_t kTalvoSerialTextLength = 11; // characters, without the terminator

namespace talvo_serial_detail {

constexpr uint32_t charBits(uint8_t width, size_t index) { return uint32_t(index) * width; }

constexpr void putBits(uint8_t* field, uint32_t bitPos, uint8_t value, uint8_t width)
{
    for (uint8_t b = 0; b < width; ++b) {
        const uint32_t pos = bitPos + b; // bit 0 is the most significant bit of byte 1
        const uint8_t mask = uint8_t(0x80u >> (pos % 8));
        if (value & (1u << (width - 1 - b)))
            field[1 + pos / 8] |= mask;
        else
            field[1 + pos / 8] &= uint8_t(~mask);
    }
}

constexpr uint8_t getBits(const uint8_t* field, uint32_t bitPos, uint8_t width)
{
    uint8_t value = 0;
    for (uint8_t b = 0; b < width; ++b) {
        const uint32_t pos = bitPos + b;
        value = uint8_t(value << 1 | ((field[1 + pos / 8] >> (7 - pos % 8)) & 1));
    }
    return value;
}

} // namespace talvo_serial_detail

// Encodes a text of at most 11 printable 7-bit characters (0x20 to 0x7E).
// The 6-bit form is used when the text has exactly 11 characters, all within
// 0x20 to 0x5F. False (field untouched) for a longer text or any other
// character: the encoder takes exactly the texts its decoder gives back (a
// control character or 0x7F was encoded, then refused by every reader).
[[nodiscard]] constexpr bool talvoEncodeSerial(const char* text, uint8_t field[kTalvoSerialFieldSize])
{
    size_t length = 0;
    bool sixBits = true;
    for (; text[length]; ++length) {
        const uint8_t c = uint8_t(text[length]);
        if (length == kTalvoSerialTextLength || c < 0x20 || c > 0x7E)
            return false;
        sixBits = sixBits && c >= 0x20 && c <= 0x5F;
    }
    sixBits = sixBits && length == kTalvoSerialTextLength;
    const uint8_t width = sixBits ? 6 : 7;
    for (size_t i = 0; i < kTalvoSerialFieldSize; ++i)
        field[i] = 0;
    field[0] = width;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = uint8_t(text[i]);
        talvo_serial_detail::putBits(field, talvo_serial_detail::charBits(width, i), sixBits ? uint8_t(c - 0x20) : c,
                                     width);
    }
    return true;
}

// Decodes the field into a zero-terminated text (at most 11 characters).
// False, with an empty text, when byte 0 is neither 6 nor 7 or the text holds
// a control character.
[[nodiscard]] constexpr bool talvoDecodeSerial(const uint8_t field[kTalvoSerialFieldSize], char text[kTalvoSerialTextLength + 1])
{
    text[0] = 0;
    const uint8_t width = field[0];
    if (width != 6 && width != 7)
        return false;
    size_t length = 0;
    for (; length < kTalvoSerialTextLength; ++length) {
        uint8_t c = talvo_serial_detail::getBits(field, talvo_serial_detail::charBits(width, length), width);
        if (width == 6)
            c = uint8_t(c + 0x20);
        else if (c == 0)
            break;
        if (c < 0x20 || c == 0x7F) {
            text[0] = 0;
            return false;
        }
        text[length] = char(c);
    }
    text[length] = 0;
    return true;
}
