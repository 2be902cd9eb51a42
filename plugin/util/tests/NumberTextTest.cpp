/*
 * Checks the number and text conversions in both directions. Formatting hands back a pointer into
 * a buffer that a later call overwrites, and parsing reads the number at the start of a text,
 * ignores what follows and limits int results to the int range.
 */
#include "plugin/util/NumberText.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>

TEST(NumberText, FormattingSharesOneResultBuffer)
{
    const char* first = intToString(42);
    EXPECT_STREQ(first, "42");
    // The result is dropped on purpose: the call shows through `first`, whose text changes from
    // "42" to "7".
    longToString(7);
    EXPECT_STREQ(first, "7");
    EXPECT_STREQ(floatToString(0.5f), "0.500000");
    EXPECT_STREQ(floatToString(-1.25), "-1.250000");
    EXPECT_STREQ(longToString(LONG_MIN), "-9223372036854775808");
}

TEST(NumberText, FormattingStaysWithinTheBuffer)
{
    // Written out in full with six decimals, 1e300 would take 308 characters, more than the 253
    // allowed here.
    EXPECT_LE(strlen(floatToString(1e300)), 253u);
}

TEST(NumberText, Parsing)
{
    struct Case {
        const char* text;
        int intValue;
        float floatValue;
    } cases[] = {
        {"12", 12, 12.0f},        {"  -3x", -3, -3.0f},  {"+5", 5, 5.0f},   {"1.5", 1, 1.5f},
        {"abc", 0, 0.0f},         {"", 0, 0.0f},         {"99999999999", INT_MAX, 99999999999.0f},
        {"-99999999999", INT_MIN, -99999999999.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringToInt(c.text), c.intValue) << c.text;
        EXPECT_FLOAT_EQ(stringToFloat(c.text), c.floatValue) << c.text;
    }
    EXPECT_EQ(stringToLong("  123456789012"), 123456789012L);
    EXPECT_EQ(stringToInt(nullptr), 0);
}
