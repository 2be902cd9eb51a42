/*
 * Checks the text helpers for case conversion, caseless search, prefix tests and trimming, mostly
 * through tables of cases. Much of the tables goes to the edges: empty patterns and prefixes, null
 * text, and text that ends before the match does.
 */
#include "plugin/util/TextUtils.h"

#include <gtest/gtest.h>
#include <string>

TEST(TextUtils, CaseConversionTouchesAsciiLettersOnly)
{
    // The byte \xC4 lies outside ASCII and must come through both conversions unchanged; the
    // escape ends before `z`, which is no hex digit.
    char text[] = "Key Velocity 7 \xC4z";
    EXPECT_STREQ(toLower(text), "key velocity 7 \xC4z");
    EXPECT_STREQ(toUpper(text), "KEY VELOCITY 7 \xC4Z");
    EXPECT_EQ(toLower(std::string("AbC-9")), "abc-9");
    EXPECT_EQ(toLower(static_cast<char*>(nullptr)), nullptr);
}

TEST(TextUtils, FindNoCase)
{
    struct Case {
        const char* text;
        const char* pattern;
        int position;
    } cases[] = {
        {"Key Velocity", "VELOCITY", 4},
        {"Key Velocity", "", -1},
        {"", "a", -1},
        {"aab", "ab", 1},       // restart after a partial match
        {"abcab", "cab", 2},
        {"Velo", "velocity", -1}, // text ends inside the match
        {"LFO 1 Rate", "lfo", 0},
        {"abc", "x", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findNoCase(c.text, c.pattern), c.position) << c.text << " / " << c.pattern;
}

TEST(TextUtils, BeginsWithOverThePrefixLength)
{
    struct Case {
        const char* text;
        const char* prefix;
        bool anyCase;
        bool expected;
    };
    // An empty prefix matches, while null text or text shorter than the prefix does not.
    const Case cases[] = {
        {"Cubase VST", "Cubase", false, true}, {"cubase", "Cubase", false, false}, {"cubase", "Cubase", true, true},
        {"Cub", "Cubase", true, false},        {"Live", "", false, true},          {nullptr, "x", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(beginsWith(c.text, c.prefix, c.anyCase), c.expected) << (c.text ? c.text : "null") << "/" << c.prefix;
}

TEST(TextUtils, TrimRemovesOuterBlanksOnly)
{
    // Only spaces count as blanks: "\tx " loses its last space but keeps the tab.
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"  a b  ", "a b"}, {"    ", ""}, {"", ""}, {"x", "x"}, {"\tx ", "\tx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim(c.text), c.trimmed) << '"' << c.text << '"';
}
