/*
 * Converts whole strings between UTF-16 code units and UTF-8, UTF-16 bytes or one-byte encodings.
 * Decode and Encode switch on the encoding: UTF-8 goes to its own pair of helpers, while the
 * one-byte encodings share a loop that passes values below 0x80 straight through and differs only
 * above that. Conversion is all or nothing: the first unit or byte that cannot be converted
 * discards the result and returns null, with no replacement character. An encoding not listed in
 * the switch also returns null, and empty input in a listed one gives an empty string.
 */
#include "platform/corefoundation/StringEncoding.h"

namespace platform::cf {
namespace {

// Mac Roman characters 0x80 to 0xFF.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7,
    0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5,
    0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9,
    0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248,
    0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7,
    0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD,
    0x02DB, 0x02C7,
};

std::optional<std::u16string> DecodeUtf8(std::string_view bytes)
{
    std::u16string out;
    // Enough for any input: sequences of one to three bytes give one unit, and four bytes give
    // two.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        auto b = uint8_t(bytes[i]);
        uint32_t cp;
        size_t extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        // Refuses a sequence cut off by the end of the input before its bytes are read: for E2 82
        // alone, 0 + 2 >= 2.
        if (extra > 0 && i + extra >= bytes.size())
            return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            auto c = uint8_t(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point that needs each number of extra bytes. It refuses overlong forms
        // such as C0 80, which would decode to 0; the same test refuses surrogates and values past
        // 0x10FFFF, such as F4 90 80 80.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            return std::nullopt;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into a surrogate pair: 0x1F600 leaves
            // 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return out;
}

std::optional<std::string> EncodeUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Reverses the split in DecodeUtf8: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i then skips the low surrogate, which would otherwise be
            // refused as a lone one.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            return std::nullopt; // lone surrogate
        }
        // The limits match kMin in DecodeUtf8, so the shortest form is chosen and the decoder
        // accepts it: 0x20AC becomes E2 82 AC.
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace

std::optional<std::u16string> Decode(std::string_view bytes, CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return DecodeUtf8(bytes);
    case kCFStringEncodingUTF16: {
        if (bytes.size() % 2)
            return std::nullopt;
        std::u16string out(bytes.size() / 2, u'\0');
        // Low byte first whatever the host's byte order, so 41 00 is U+0041. A byte order mark is
        // kept as an ordinary unit, and surrogates are not checked for pairing.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        return out;
    }
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingWindowsLatin1: {
        std::u16string out;
        out.reserve(bytes.size());
        for (char c : bytes) {
            auto b = uint8_t(c);
            if (b < 0x80)
                out.push_back(b);
            else if (encoding == kCFStringEncodingASCII)
                return std::nullopt;
            else if (encoding == kCFStringEncodingMacRoman)
                out.push_back(kMacRomanHigh[b - 0x80]);
            else
                out.push_back(b); // Latin-1 (the Windows variant's extra characters are not mapped)
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Encode(std::u16string_view text, CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return EncodeUtf8(text);
    case kCFStringEncodingUTF16: {
        std::string out;
        for (char16_t u : text) {
            out.push_back(char(u & 0xFF));
            out.push_back(char(u >> 8));
        }
        return out;
    }
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingWindowsLatin1: {
        std::string out;
        out.reserve(text.size());
        for (char16_t u : text) {
            if (u < 0x80) {
                out.push_back(char(u));
                continue;
            }
            if (encoding == kCFStringEncodingASCII)
                return std::nullopt;
            // In the Latin encodings the byte equals the code unit, so U+00E9 becomes 0xE9; in Mac
            // Roman the search below finds it at index 14 and writes 0x8E.
            if (encoding != kCFStringEncodingMacRoman) {
                if (u > 0xFF)
                    return std::nullopt;
                out.push_back(char(u));
                continue;
            }
            bool found = false;
            for (int k = 0; k < 128; ++k) {
                if (kMacRomanHigh[k] == u) {
                    out.push_back(char(0x80 + k));
                    found = true;
                    break;
                }
            }
            if (!found)
                return std::nullopt;
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}

} // namespace platform::cf
