/*
 * Checks that a sample clock spreads a sampling rate over equal intervals in whole counts,
 * carrying the remainder so that no sample is lost over a second.
 */
#include "sim/audio/SampleClock.h"

#include <gtest/gtest.h>

#include <vector>

using sim::SampleClock;

TEST(SampleClock, CountsPerInterval)
{
    struct Case {
        uint32_t rate;
        uint32_t intervals;
        std::vector<uint32_t> firstTen;
    };
    // 44100 over 1000 is 44 with 100 left; ten remainders make 1000, so the tenth count is 45.
    // Over 8000 it is 5 with 4100 left, so the second remainder reaches 8200 and that count
    // becomes 6.
    const Case cases[] = {
        {44100, 1000, {44, 44, 44, 44, 44, 44, 44, 44, 44, 45}},
        {48000, 1000, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
        {44100, 8000, {5, 6, 5, 6, 5, 6, 5, 6, 5, 6}},
        {96000, 8000, {12, 12, 12, 12, 12, 12, 12, 12, 12, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SampleClock clock;
        clock.Set(c.rate, c.intervals);
        std::vector<uint32_t> got;
        for (int i = 0; i < 10; ++i)
            got.push_back(clock.Next());
        EXPECT_EQ(got, c.firstTen);
        // Over one second the counts add up to the rate exactly.
        uint64_t total = 0;
        for (auto n : got)
            total += n;
        for (uint32_t i = 10; i < c.intervals; ++i)
            total += clock.Next();
        EXPECT_EQ(total, c.rate);
    }
}
