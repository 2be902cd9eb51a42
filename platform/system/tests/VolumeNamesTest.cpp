#include "platform/system/VolumeNames.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using platform::fs::SameVolumeName;
using platform::fs::VolumeNameKey;

std::string Utf8(char32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return out;
}

std::string Utf8(const std::u32string& codes)
{
    std::string out;
    for (char32_t code : codes)
        out += Utf8(code);
    return out;
}

TEST(VolumeNames, NamesAreOneWhenTheVolumeFilesThemUnderOneKey)
{
    struct Case {
        std::string a, b;
        bool sameIgnoringCase, sameTellingCase;
    } cases[] = {
        {"tester", "TESTER", true, false},
        // "é" composed or decomposed; "É".
        {"\xC3\xA9mile", "e\xCC\x81mile", true, true},
        {"\xC3\x89MILE", "e\xCC\x81mile", true, false},
        {"\xC3\x89MILE", "E\xCC\x81MILE", true, true},
        // Marks in another order, where their classes say it is one text:
        // "ậ" is "a", dot below (220), circumflex (230).
        {"\xE1\xBA\xAD", "a\xCC\xA3\xCC\x82", true, true},
        {"\xE1\xBA\xAD", "a\xCC\x82\xCC\xA3", true, true},
        {"a\xCC\x82\xCC\x81", "a\xCC\x81\xCC\x82", false, false}, // one class: order counts
        // Decompositions of several levels: "ǖ" is "ü" and a macron.
        {"\xC7\x96", "u\xCC\x88\xCC\x84", true, true},
        // Hangul syllables by their rule: "한" and its three jamo.
        {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true, true},
        // Singletons: the ohm and kelvin signs are omega and "K".
        {"\xE2\x84\xA6", "\xCE\xA9", true, true},
        {"\xE2\x84\xAA", "k", true, false},
        // Simple foldings, one character to one.
        {"\xCE\xA3", "\xCF\x83", true, false},      // Σ σ
        {"\xCF\x82", "\xCF\x83", true, false},      // ς σ
        {"\xE1\xBA\x9E", "\xC3\x9F", true, false},  // ẞ ß
        {"\xC3\x9F", "ss", false, false},           // no full folding
        {"\xE1\xBE\x88", "\xE1\xBE\x80", true, false}, // ᾈ ᾀ
        {"\xD0\x81", "\xD1\x91", true, false},      // Ё ё
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true, false}, // Deseret 𐐀 𐐨
        // The fold of a mark changes its class: "ᾳ" is "α" and ypogegrammeni.
        {"\xE1\xBE\xB3", "\xCE\xB1\xCE\xB9", true, false},
        // No compatibility decompositions.
        {"\xEF\xAC\x81", "fi", false, false},
        // A volume that ignores case ignores the joiners, the directional
        // marks, U+206A to U+206F and the byte order mark: each end of
        // each range, wherever it stands.
        {"te\xE2\x80\x8Cster", "tester", true, false},     // U+200C
        {"tester\xE2\x80\x8F", "TESTER", true, false},     // U+200F
        {"\xE2\x80\xAAtester", "tester", true, false},     // U+202A
        {"tes\xE2\x80\xAEter", "tester", true, false},     // U+202E
        {"t\xE2\x81\xAA" "ester", "tester", true, false},     // U+206A
        {"t\xE2\x81\xAF" "ester", "tester", true, false},     // U+206F
        {"\xEF\xBB\xBFtester", "tester", true, false},     // U+FEFF
        {"e\xE2\x80\x8D\xCC\x81", "\xC3\xA9", true, false}, // U+200D between a letter and its mark
        {"te\xE2\x80\x8Bster", "tester", false, false},    // U+200B is a name's own
        {"te\xE2\x80\x90ster", "tester", false, false},    // U+2010 too
        // Bytes that are not UTF-8 stay themselves.
        {"\xC3", "\xC3", true, true},
        {"\xC3", "\xE3", false, false},
        {"\xC0\xAF", "/", false, false}, // an overlong "/"
        {"\xED\xA0\x80", "\xED\xA0\x81", false, false}, // surrogates
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameVolumeName(c.a, c.b, true), c.sameIgnoringCase) << c.a << " " << c.b;
        EXPECT_EQ(SameVolumeName(c.a, c.b, false), c.sameTellingCase) << c.a << " " << c.b;
    }
}

// Over every code point of the planes the data reaches (none past 0x2FFFF
// decomposes, folds or has a class; beyond, a sample of them), on a volume
// that ignores case (which decomposes as well): a key is its own key, so
// decomposing and folding are complete; and past those planes every code
// point is its own key.
TEST(VolumeNames, EveryKeyIsItsOwnKey)
{
    for (char32_t code = 0; code <= 0x10FFFF; code += code < 0x30000 ? 1 : 251) {
        if (code >= 0xD800 && code < 0xE000)
            continue;
        const std::u32string key = VolumeNameKey(Utf8(code), true);
        if (code >= 0x30000) {
            ASSERT_EQ(key, std::u32string(1, code)) << std::hex << uint32_t(code);
        } else if (key.size() != 1 || key[0] != code) {
            ASSERT_EQ(VolumeNameKey(Utf8(key), true), key) << std::hex << uint32_t(code);
        }
    }
}

// Names of ASCII characters are compared without their keys: for every
// pair of characters, in names of one and of two of them (a common first
// character, and names of other lengths), on both kinds of volume, the
// answer is the keys'.
TEST(VolumeNames, AsciiNamesAreOneExactlyWhenTheirKeysAre)
{
    for (bool foldCase : {false, true})
        for (int x = 1; x < 0x80; ++x)
            for (int y = 1; y < 0x80; ++y) {
                const std::string a(1, char(x)), b(1, char(y));
                for (const auto& [one, other] : {std::pair{a, b}, std::pair{"n" + a, "n" + b}, std::pair{a, a + b}}) {
                    ASSERT_EQ(SameVolumeName(one, other, foldCase),
                              VolumeNameKey(one, foldCase) == VolumeNameKey(other, foldCase))
                        << x << " " << y << " " << foldCase;
                }
            }
}

} // namespace
