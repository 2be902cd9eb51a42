/*
 * Checks that a set date advances with the virtual host clock and that local time follows the zone
 * given with it.
 */
#include "platform/system/WallClock.h"

#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(WallClock, ASetDateMovesWithTheHostClockAndTheSystemZoneApplies)
{
    clock::ScopedVirtual virtualClock;
    // 2026-03-07 13:05:00 UTC.
    const std::time_t t0 = 1772888700;
    wallclock::ScopedDate date(t0, "CET-1");
    EXPECT_EQ(wallclock::Now(), t0);
    clock::Advance(61 * clock::kNsPerSec);
    EXPECT_EQ(wallclock::Now(), t0 + 61);

    wallclock::ResetToSystemZone();
    const std::tm local = wallclock::Local(t0);
    EXPECT_EQ(local.tm_mday, 7);
    EXPECT_EQ(local.tm_mon, 2);
    // POSIX zone strings count west as positive, so CET-1 is one hour ahead: 13:05 UTC becomes
    // 14:05.
    EXPECT_EQ(local.tm_hour, 14);
    EXPECT_EQ(local.tm_min, 5);
}

} // namespace
