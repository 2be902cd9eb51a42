/*
 * Checks on a virtual clock that getTick gives milliseconds which move only in whole steps of 1/60
 * s, wrap at 32 bits and follow Sleep.
 */
#include "plugin/util/Tick.h"

#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

using namespace platform::clock;

TEST(Tick, MillisecondsInStepsOfTheSystemTick)
{
    ScopedVirtual clock(0);
    EXPECT_EQ(getTick(), 0u);
    Advance(16 * kNsPerMs); // not yet one tick of 1/60 s
    EXPECT_EQ(getTick(), 0u);
    // 17 ms is just past one step of 16.67 ms, and the fraction is cut off.
    Advance(1 * kNsPerMs);
    EXPECT_EQ(getTick(), 16u); // one tick: 1000 / 60
    AdvanceTo(kNsPerSec);
    EXPECT_EQ(getTick(), 1000u);
}

TEST(Tick, LongUptimeWrapsInThirtyTwoBits)
{
    ScopedVirtual clock(0);
    const uint64_t seconds = 5'000'000; // 5e9 ms: beyond 32 bits
    AdvanceTo(seconds * kNsPerSec);
    // 5,000,000,000 ms leaves 705,032,704 after the wrap.
    EXPECT_EQ(getTick(), static_cast<uint32_t>(seconds * 1000));
}

TEST(Tick, SleepFollowsTheHostClock)
{
    ScopedVirtual clock(0, /*sleepAdvances=*/true);
    // 250 ms is exactly 15 steps, so the tick shows no rounding.
    Sleep(250);
    EXPECT_EQ(Now(), 250 * kNsPerMs);
    EXPECT_EQ(getTick(), 250u);
}
