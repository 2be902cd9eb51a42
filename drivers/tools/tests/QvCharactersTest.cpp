/*
 * Checks character classification, lower-casing and case-blind comparison through tables of inputs
 * and expected results. Each row is one input, run through both the cf and the qv functions, so
 * the tables also record where the two families disagree. No state passes between the tests.
 */
#include "drivers/tools/QvCharacters.h"

#include <gtest/gtest.h>

namespace {

TEST(QvCharacters, Classes)
{
    struct Case {
        unsigned char c;
        bool space, digit, alpha, csym, qvcsym;
    };
    // A zero byte counts as a digit for cfIsDigit, yet qvIscsym rejects it. Above 0x7F, 0x81 and
    // 0xA0 are spaces while 0x80 is not.
    const Case cases[] = {
        {' ', true, false, false, false, false},   {'\t', true, false, false, false, false},
        {0x80, false, false, false, false, false}, {0x81, true, false, false, false, false},
        {0x86, false, false, false, false, false}, {0x91, false, false, false, false, false},
        {0x92, false, false, false, false, false}, {0xA0, true, false, false, false, false},
        {'5', false, true, false, false, true},    {0, false, true, false, false, false},
        {'_', false, false, false, true, true},    {'Q', false, false, true, true, true},
    };
    for (const auto& c : cases) {
        // Where char is signed, bytes from 0x80 up turn negative here, so the cf functions must
        // cope with negative values.
        char ch = static_cast<char>(c.c);
        EXPECT_EQ(cfIsSpace(ch), c.space) << int(c.c);
        EXPECT_EQ(cfIsDigit(ch), c.digit) << int(c.c);
        EXPECT_EQ(cfIsAlpha(ch), c.alpha) << int(c.c);
        EXPECT_EQ(cfIsCSymbol(ch), c.csym) << int(c.c);
        EXPECT_EQ(qvIscsym(c.c), c.qvcsym) << int(c.c);
    }
    EXPECT_EQ(cfToLower('A'), 'a');
    EXPECT_EQ(cfToLower('['), '[');
}

TEST(QvCharacters, CaseInsensitiveComparisons)
{
    struct Case {
        const char* a;
        const char* b;
        bool cfEqual;
        int qv;
    };
    // Two null pointers are equal for cfStricmp, but qvStricmp returns -1 for them.
    const Case cases[] = {
        {"Name", "nAME", true, 0},
        {"abc", "abd", false, -1},
        {"abd", "ABC", false, 1},
        {"abc", "abcd", false, -1},
        {"", "", true, 0},
        {nullptr, nullptr, true, -1},
        {nullptr, "a", false, -1},
        {"a", nullptr, false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfStricmp(c.a, c.b) == 0, c.cfEqual) << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
        EXPECT_EQ(qvStricmp(c.a, c.b), c.qv) << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
    }
    EXPECT_EQ(qvStrnicmp("abcX", "ABCY", 3), 0);
    EXPECT_EQ(qvStrnicmp("abcX", "ABCY", 4), -1);
    EXPECT_EQ(qvStrnicmp("x", "y", 0), 0);
    EXPECT_EQ(cfStrnicmp("HeLLo", "hello", 5), 0);
}

} // namespace
