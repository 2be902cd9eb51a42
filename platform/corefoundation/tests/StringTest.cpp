/*
 * Checks strings through tables and literals: conversion between encodings, comparison,
 * formatting, integer parsing and constant strings. C strings from the tables become CFString
 * objects that are queried and released in the same round. Get reads a string back in a chosen
 * encoding and returns a marker text where the conversion is refused, so failures can stand in a
 * table like other results.
 */
#include "platform/corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The size includes the terminating zero. Returning through c_str cuts off the unused zeros of the
// buffer.
std::string Get(CFStringRef s, CFStringEncoding enc, CFIndex size = 256)
{
    std::string buffer(size_t(size), '\0');
    if (!CFStringGetCString(s, buffer.data(), size, enc))
        return "<fail>";
    return buffer.c_str();
}

TEST(CFString, EncodingsRoundTrip)
{
    // Length counts UTF-16 units, not bytes: C3 A9 is two bytes but one unit, while the four bytes
    // F0 9F 8E B9 lie above U+FFFF and take two units.
    struct Case {
        const char* bytes;
        CFStringEncoding in;
        CFIndex length;
        CFStringEncoding out;
        const char* expect; // null: creation fails
    } cases[] = {
        {"plain", kCFStringEncodingASCII, 5, kCFStringEncodingMacRoman, "plain"},
        {"caf\xC3\xA9", kCFStringEncodingUTF8, 4, kCFStringEncodingMacRoman, "caf\x8E"},
        {"caf\x8E", kCFStringEncodingMacRoman, 4, kCFStringEncodingUTF8, "caf\xC3\xA9"},
        {"caf\xE9", kCFStringEncodingISOLatin1, 4, kCFStringEncodingUTF8, "caf\xC3\xA9"},
        {"caf\xC3\xA9", kCFStringEncodingUTF8, 4, kCFStringEncodingASCII, "<fail>"},
        {"\xF0\x9F\x8E\xB9", kCFStringEncodingUTF8, 2, kCFStringEncodingUTF8, "\xF0\x9F\x8E\xB9"},
        {"bad\xC3", kCFStringEncodingUTF8, 0, 0, nullptr},
        {"caf\xE9", kCFStringEncodingASCII, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        CFStringRef s = CFStringCreateWithCString(nullptr, c.bytes, c.in);
        // These inputs are invalid in their encoding: C3 opens a two-byte sequence that never
        // ends, and E9 is above the ASCII limit of 7F.
        if (!c.expect) {
            EXPECT_EQ(s, nullptr) << c.bytes;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.bytes;
        EXPECT_EQ(CFStringGetLength(s), c.length) << c.bytes;
        EXPECT_EQ(Get(s, c.out), c.expect) << c.bytes;
        CFRelease(s);
    }
}

TEST(CFString, CStringNeedsRoomForTerminator)
{
    CFStringRef s = CFSTR("abcd");
    // Four characters and the zero need five bytes. With four the call fails instead of cutting
    // the text.
    EXPECT_EQ(Get(s, kCFStringEncodingUTF8, 4), "<fail>");
    EXPECT_EQ(Get(s, kCFStringEncodingUTF8, 5), "abcd");
}

TEST(CFString, CompareOrdersAndFoldsCase)
{
    // Lower case sorts after upper case, as 't' is 0x74 and 'T' is 0x54. A text that continues
    // past an equal start is the greater one.
    struct Case {
        const char* a;
        const char* b;
        CFStringCompareFlags flags;
        CFComparisonResult expect;
    } cases[] = {
        {"Talvo-1", "Talvo-1", 0, kCFCompareEqualTo},
        {"Talvo-1", "Talvo-2", 0, kCFCompareLessThan},
        {"Talvo-10", "Talvo-1", 0, kCFCompareGreaterThan},
        {"talvo", "TALVO", 0, kCFCompareGreaterThan},
        {"talvo", "TALVO", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"", "a", 0, kCFCompareLessThan},
    };
    for (const auto& c : cases) {
        CFStringRef a = CFStringCreateWithCString(nullptr, c.a, kCFStringEncodingUTF8);
        CFStringRef b = CFStringCreateWithCString(nullptr, c.b, kCFStringEncodingUTF8);
        EXPECT_EQ(CFStringCompare(a, b, c.flags), c.expect) << c.a << " vs " << c.b;
        // CFEqual takes no flags, so the pair that is equal without regard to case must still be
        // unequal here.
        EXPECT_EQ(bool(CFEqual(a, b)), std::string(c.a) == c.b);
        CFRelease(a);
        CFRelease(b);
    }
}

TEST(CFString, FormatWithObjectsAndIntegers)
{
    CFStringRef root = CFSTR("com.morvex.talvo");
    int32_t n = 42;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    // The object specifier prints the string and the number alike. 1.50 is padded to five columns,
    // which with the blank in the format gives two blanks before it.
    CFStringRef s = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@.hal %d %s %@ %5.2f %lld%%"), root, -3, "x",
                                             number, 1.5, 1234567890123ll);
    EXPECT_EQ(Get(s, kCFStringEncodingUTF8), "com.morvex.talvo.hal -3 x 42  1.50 1234567890123%");
    // Leading blanks are skipped and reading stops at the first character that is no digit; a text
    // without a number gives 0.
    EXPECT_EQ(CFStringGetIntValue(CFSTR("  -17abc")), -17);
    EXPECT_EQ(CFStringGetIntValue(CFSTR("none")), 0);
    CFRelease(s);
    CFRelease(number);
}

TEST(CFString, ConstantStringsAreSharedAndImmortal)
{
    // Compares the pointers, not the characters.
    EXPECT_EQ(CFSTR("deviceUID"), CFSTR("deviceUID"));
    CFStringRef c = CFSTR("deviceUID");
    // No retain matches these releases; a constant string must outlive them.
    CFRelease(c);
    CFRelease(c);
    EXPECT_EQ(CFStringGetLength(CFSTR("deviceUID")), 9);
}

} // namespace
