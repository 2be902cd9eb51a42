// Raising old dumps to the current patch level.
#include "plugin/repository/PatchLevelUpdate.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

#include <gtest/gtest.h>

using namespace repotest;

namespace {

// Both bounds are inclusive, and the sum is cut to seven bits at each step. Passing start lets a
// sum carry on from an earlier one.
unsigned char runningSum(const Bytes& d, size_t from, size_t to, unsigned start = 0)
{
    unsigned sum = start;
    for (size_t i = from; i <= to; ++i)
        sum = (sum + d[i]) & 0x7F;
    return static_cast<unsigned char>(sum);
}

// Byte 265 closes the sum over 5 to 264. In a long dump byte 522 continues from it, so byte 265
// counts twice there: once as the start value and once as the first byte summed.
void expectValidChecksums(const Bytes& d)
{
    EXPECT_EQ(d[265], runningSum(d, 5, 264));
    if (d.size() == kLongDumpLength) {
        EXPECT_EQ(d[522], runningSum(d, 265, 521, d[265]));
    }
}

} // namespace

TEST(PatchLevelUpdate, RaisesToTheLevelItsBankAllows)
{
    struct Case {
        int length, level, bank;
        int finalLevel;
        bool result;
    };
    // Bank 0 ends at level 12, the other banks at 9. The result is true only for rows that start
    // below 9: the row at level 9 in bank 0 reaches 12 and still expects false.
    const Case cases[] = {
        {kShortDumpLength, 3, 1, 9, true},  {kShortDumpLength, 0, 0, 12, true}, {kLongDumpLength, 8, 2, 9, true},
        {kLongDumpLength, 9, 0, 12, false}, {kLongDumpLength, 9, 3, 9, false},  {kLongDumpLength, 12, 0, 12, false},
        {kShortDumpLength, 8, 1, 9, true},
    };
    for (const Case& c : cases) {
        Bytes d = MakeDump(c.length, "Old", c.level, c.bank);
        EXPECT_EQ(DoPatchUpdateInMemory(d), c.result) << c.length << " " << c.level;
        EXPECT_EQ(d[9], c.finalLevel) << c.length << " " << c.level;
        EXPECT_EQ(static_cast<int>(d.size()), c.finalLevel >= 8 ? kLongDumpLength : c.length);
        EXPECT_EQ(d.back(), 0xF7);
        expectValidChecksums(d);
    }
}

TEST(PatchLevelUpdate, ShortDumpGainsTheSecondHalf)
{
    Bytes d = MakeDump(kShortDumpLength, "Short", 7, 1);
    d[121] = 3;
    d[122] = 11;
    ASSERT_TRUE(DoPatchUpdateInMemory(d));
    // An ASSERT, because the reads below go past the end of a short dump.
    ASSERT_EQ(d.size(), static_cast<size_t>(kLongDumpLength));
    // The second half starts at byte 266, so its byte 42 lands at 308, which no later step changes
    // here.
    EXPECT_EQ(d[266 + 42], kLevel8SecondHalf[42]);
    // a = 3: the old oscillator settings move into the second half, then reset.
    EXPECT_EQ(d[267], 2);
    EXPECT_EQ(d[268], 11);
    EXPECT_EQ(d[121], 1);
    EXPECT_EQ(d[122], 0);
    // Step 9 ran for every bank.
    EXPECT_EQ(d[278], 3);
    EXPECT_EQ(d[338], 127);
}

TEST(PatchLevelUpdate, EarlyStepsWriteTheirBytes)
{
    Bytes d = MakeDump(kLongDumpLength, "Ancient", 0, 1);
    d[118] = 100;
    d[199] = 75; // 75 + 13 reaches 83: wraps down by 69
    d[200] = 10;
    d[138] = 0;
    EXPECT_TRUE(DoPatchUpdateInMemory(d));
    EXPECT_EQ(d[153], 57);
    // 100 / 2 + 64 gives 114.
    EXPECT_EQ(d[118], 100 / 2 + 64);
    // Step 1 cleared byte 199 before step 5 could move it.
    EXPECT_EQ(d[199], 0);
    // 10 + 13 stays below 83, so nothing wraps.
    EXPECT_EQ(d[200], 23);
    EXPECT_EQ(d[154], 4);
    EXPECT_EQ(d[235], 32);
    EXPECT_EQ(d[230], 71);
}

TEST(PatchLevelUpdate, EditBufferDumpRunsTheLastSteps)
{
    Bytes d = MakeDump(kLongDumpLength, "Edit", 9, 0);
    d[47] = 33;
    for (int i = 0; i < 6; ++i)
        d[106 + i] = static_cast<unsigned char>(i + 1);
    // False does not mean untouched: byte 47 is copied to 59, and bytes 106 to 111 go to 514 to
    // 519.
    EXPECT_FALSE(DoPatchUpdateInMemory(d)); // level 9: not raised, the last steps run
    EXPECT_EQ(d[59], 33);
    EXPECT_EQ(d[514], 1);
    EXPECT_EQ(d[519], 6);
    EXPECT_EQ(d[346], 20);
    EXPECT_EQ(d[355], 70);
}

TEST(PatchLevelUpdate, OtherLengthsAreLeftAlone)
{
    Bytes d = MakeDump(kLongDumpLength, "X", 0, 1);
    // 300 is neither dump length, so even a level 0 dump must come back byte for byte the same.
    d.resize(300);
    const Bytes before = d;
    EXPECT_FALSE(DoPatchUpdateInMemory(d));
    EXPECT_EQ(d, before);
}
