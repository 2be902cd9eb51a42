/*
 * Pins down the edge cases of the text helpers: number conversion, splitting, replacing, tokens,
 * bounded copying, comparison, character classes, time text and searching. Many tests walk a table
 * of cases and print the input when one fails. Where a helper returns a pointer into its argument,
 * the expected value is mostly an offset from the same pointer, so the exact position is checked
 * and not just the text found there.
 */
#include "framework/text/Char.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Morvex::Char;

// The values ending in 0 would lose digits if conversion stopped too early, and INT_MIN has a
// magnitude that no int can hold.
TEST(Char, ToString)
{
    struct Case {
        int value;
        const char* text;
    } cases[] = {
        {0, "0"}, {10, "10"}, {-10, "-10"}, {100, "100"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ToString(c.value), c.text) << c.value;
}

// Reading stops at the first character that is not a digit, so a sign gives 0 and "12abc" gives
// 12. 4294967297 is 2^32 + 1, which leaves 1.
TEST(Char, ToInt)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"  0x1F", 31},     {"0X1F", 0},       {"012", 12},   {"12abc", 12}, {"-3", 0},
        {"+5", 0},          {"", 0},           {"0x", 0},     {"\t\r\n 42", 42}, {"0xffffffff", -1},
        {"4294967297", 1}, // wraps in 32 bits
        {"0xaBc", 0xABC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToInt(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(ToInt(nullptr), 0);
}

TEST(Char, SplitKeepsEmptyParts)
{
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"a/b", {"a", "b"}},
        {"a//b", {"a", "", "b"}},
        {"a/b/", {"a", "b", ""}},
        {"/a", {"", "a"}},
        {"", {""}},
        {"abc", {"abc"}},
    };
    for (const Case& c : cases) {
        // The old element must be gone afterwards, which shows that Split clears the vector before
        // filling it.
        std::vector<std::string> parts {"left over"};
        EXPECT_EQ(Split(c.text, parts, '/'), c.parts.size()) << c.text;
        EXPECT_EQ(parts, c.parts) << c.text;
    }
}

TEST(Char, SplitKeepsLongPartsWhole)
{
    // Parts of 5000 and 5001 characters would expose a fixed work buffer, and the extra x shows
    // that the very last character survives.
    const std::string longPart(5000, 'p');
    const std::string text = "head/" + longPart + "/" + longPart + "x";
    std::vector<std::string> parts;
    ASSERT_EQ(Split(text.c_str(), parts, '/'), 3u);
    EXPECT_EQ(parts[0], "head");
    EXPECT_EQ(parts[1], longPart);
    EXPECT_EQ(parts[2], longPart + "x");
}

TEST(Char, Replace)
{
    // In the first case "aab" becomes "ab" after one replacement; the search steps back to
    // position 0, finds "ab" again and leaves "b", so the count is 2.
    struct Case {
        const char* text;
        const char* find;
        const char* with;
        const char* result;
        std::size_t count;
    } cases[] = {
        {"aab", "ab", "b", "b", 2}, // a replacement combines with the byte before it
        {"a-b-c", "-", "+", "a+b+c", 2},
        {"abc", "x", "y", "abc", 0},
        {"abc", "", "y", "abc", 0},       // empty find replaces nothing
        {"aab", "ab", "abab", "aabab", 1}, // find inside with: one pass
        {"xx", "x", "xx", "xxxx", 2},
        {"%s and %s", "%s", "[%s]", "[%s] and [%s]", 2},
        {"", "a", "b", "", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(Replace(text, c.find, c.with), c.count) << c.text << " " << c.find << " " << c.with;
        EXPECT_EQ(text, c.result) << c.text << " " << c.find << " " << c.with;
    }

    std::string path = "a\\b\\c";
    // Two char arguments select the byte overload, which works in place and keeps the length.
    EXPECT_EQ(Replace(path, '\\', '/'), 2u);
    EXPECT_EQ(path, "a/b/c");
}

TEST(Char, Tokens)
{
    const char* abc = "a.b.c";
    // The dots stand at positions 1 and 3. The last one gives offset 4; with max 3 only "a.b" is
    // seen, which gives offset 2.
    EXPECT_EQ(TokenRev(abc, '.', 512), abc + 4);
    EXPECT_EQ(TokenRev(abc, '.', 3), abc + 2); // only the first 3 characters count
    // The only dot is the very first character, and that position does not count.
    EXPECT_EQ(TokenRev(".bin", '.', 512), nullptr);
    EXPECT_EQ(TokenRev("", '.', 512), nullptr);
    EXPECT_EQ(TokenRev("abc", '.', 512), nullptr);

    EXPECT_EQ(Token(abc, '.'), abc + 2);
    EXPECT_EQ(Token(abc, '/'), nullptr);

    // Four bytes leave room for three characters; the array overload takes the size from the type.
    char part[4];
    const char* src = "ab:cd";
    EXPECT_EQ(TokenCopy(part, src, ':'), src + 3);
    EXPECT_STREQ(part, "ab");
    EXPECT_EQ(TokenCopy(part, src, '/'), src); // no separator: empty part, source unchanged
    EXPECT_STREQ(part, "");
    const char* longer = "abcdefgh:x";
    // The cut affects only the copy: the returned position still follows the separator at offset 8
    // of the source.
    EXPECT_EQ(TokenCopy(part, longer, ':'), longer + 9); // cut to the buffer
    EXPECT_STREQ(part, "abc");

    FixedString<64> name;
    // Comparing with a string_view compares characters, not addresses.
    EXPECT_EQ(TokenCopy(name, "BMP.1", '.'), std::string_view("1"));
    EXPECT_STREQ(name, "BMP");
}

TEST(Char, CopyAndAppend)
{
    char buf[8];
    // The x filling shows which bytes CopyN wrote and which it left alone.
    std::memset(buf, 'x', sizeof(buf));
    CopyN(buf, "ab", 6);
    EXPECT_EQ(std::string(buf, 8), std::string("ab\0\0\0\0xx", 8)); // zero-filled to n

    std::memset(buf, 'x', sizeof(buf));
    CopyN(buf, "abcdef", 3);
    EXPECT_EQ(std::string(buf, 4), "abcx"); // no terminator when src is as long as n

    char dst[8] = "abc";
    EXPECT_EQ(Append(dst, "de", sizeof(dst)), dst + 3);
    EXPECT_STREQ(dst, "abcde");
    // Five characters are used, so three bytes are left: "fgh" is copied, then the h gives way to
    // the terminator.
    EXPECT_EQ(Append(dst, "fghij", sizeof(dst)), dst + 5);
    EXPECT_STREQ(dst, "abcdefg"); // cut, still terminated

    // The four characters fill the array without a terminator, so Append must refuse and change
    // nothing.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Append(full, "x", sizeof(full)), nullptr);
    EXPECT_EQ(std::string(full, 4), "abcd");

    EXPECT_EQ(Length("abcdef", 4), 4u);
    EXPECT_EQ(Length("ab", 4), 2u);
}

TEST(Char, Comparisons)
{
    EXPECT_LT(Compare("a", "b"), 0);
    EXPECT_TRUE(Equal("abc", "abc"));
    EXPECT_FALSE(Equal("abc", "ABC"));
    EXPECT_TRUE(EqualIgnoreCase("abc", "ABC"));
    EXPECT_GT(CompareIgnoreCase("abd", "ABC"), 0);
    // The shorter text sorts first, because its terminator 0 is compared with 'c'.
    EXPECT_LT(CompareIgnoreCase("ab", "ABC"), 0);

    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } shorter[] = {
        {"lc", "lcd", true}, {"lcd", "lc", true}, {"", "x", true}, {"lcx", "lcd", false}, {"abc", "abc", true},
    };
    for (const Case& c : shorter)
        EXPECT_EQ(EqualToShorter(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Char, ClassesHexAndBool)
{
    EXPECT_TRUE(isASpace('\t') && isASpace('\n') && isASpace('\r') && isASpace(' '));
    EXPECT_FALSE(isASpace(11) || isASpace(12));
    EXPECT_TRUE(isHexDigit('f') && isHexDigit('F') && !isHexDigit('g'));
    EXPECT_TRUE(isAlphaNumeric('z') && !isAlphaNumeric('_'));

    // ByteToHex writes two digits and no terminator; the zeroed third byte ends the text.
    char hex[3] = {};
    ByteToHex(hex, 0xA7);
    EXPECT_STREQ(hex, "A7");
    EXPECT_EQ(NibbleToChar(9), '9');
    EXPECT_EQ(NibbleToChar(15), 'F');

    EXPECT_TRUE(toBool("TRUE"));
    EXPECT_TRUE(toBool("true"));
    EXPECT_FALSE(toBool("yes"));
    EXPECT_FALSE(toBool("false"));
    EXPECT_FALSE(toBool(nullptr));
}

TEST(Char, TimeToString)
{
    // TimeToString formats local time, so the zone is fixed first; tzset makes the C library take
    // up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    char text[32];
    // One day (86400) plus 1 hour, 1 minute and 1 second (3661).
    EXPECT_STREQ(TimeToString(86400L + 3661L, text, sizeof(text)), "1970-01-02 01:01:01");
    // The full text needs 20 bytes with its terminator, so ten cannot hold it.
    char small[10] = "unchanged";
    TimeToString(0, small, sizeof(small)); // too small: empty, never overrun
    EXPECT_STREQ(small, "");
}

TEST(Char, FindSearchesLeftToRight)
{
    const char* text = "Version 4.1";
    struct Case {
        const char* pattern;
        bool ignoreCase;
        const char* found; // null: not found
    } cases[] = {
        {"VERSION", true, text}, {"VERSION", false, nullptr}, {".", false, text + 9},
        {"", true, nullptr},     {"4.1 and more", false, nullptr}, {"n 4", false, text + 6},
    };
    // Pointers are compared here, so a match at the wrong place fails too.
    for (const Case& c : cases)
        EXPECT_EQ(Find(text, c.pattern, c.ignoreCase), c.found) << c.pattern;
}
