#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;

TEST(HostClock, RealClockIsMonotonicAndMachTimeFollowsIt)
{
    uint64_t a = clock::Now();
    uint64_t b = mach_absolute_time();
    EXPECT_LE(a, b);
    mach_timebase_info_data_t tb{};
    EXPECT_EQ(mach_timebase_info(&tb), 0);
    EXPECT_EQ(tb.numer, 1u);
    EXPECT_EQ(tb.denom, 1u);
}

TEST(HostClock, VirtualClockMovesOnlyWhenAdvanced)
{
    clock::ScopedVirtual vt(5'000);
    EXPECT_EQ(clock::Now(), 5'000u);
    EXPECT_EQ(mach_absolute_time(), 5'000u);
    clock::Advance(10);
    EXPECT_EQ(clock::Now(), 5'010u);
    clock::AdvanceTo(100); // never backwards
    EXPECT_EQ(clock::Now(), 5'010u);
}

TEST(HostClock, SleepingThreadWakesWhenTimePassesItsWakeTime)
{
    clock::ScopedVirtual vt(0);
    std::atomic<bool> woke{false};
    std::thread t([&] {
        SleepFor(25 * clock::kNsPerSec);
        woke = true;
    });
    ASSERT_TRUE(clock::WaitForSleepers(1));
    EXPECT_EQ(clock::NextWake(), 25 * clock::kNsPerSec);
    clock::Advance(24 * clock::kNsPerSec);
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(clock::Sleepers(), 1u);
    clock::Advance(clock::kNsPerSec);
    t.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock::Sleepers(), 0u);
}

TEST(HostClock, SleepAdvancesClockInSingleThreadedMode)
{
    clock::ScopedVirtual vt(0, /*sleepAdvances=*/true);
    SleepMs(20'000);
    EXPECT_EQ(clock::Now(), 20'000 * clock::kNsPerMs);
}

TEST(HostClock, TimedWaitTimesOutOnVirtualTimeAndSeesNotification)
{
    clock::ScopedVirtual vt(0);
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    std::atomic<int> result{-1};

    std::thread waiter([&] {
        std::unique_lock lock(m);
        result = WaitFor(cv, lock, 100 * clock::kNsPerMs, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock::WaitForSleepers(1));
    clock::AdvanceToNextWake();
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    result = -1;
    std::thread waiter2([&] {
        std::unique_lock lock(m);
        result = WaitFor(cv, lock, 100 * clock::kNsPerMs, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock::WaitForSleepers(1));
    {
        std::lock_guard lock(m);
        flag = true;
    }
    cv.notify_all();
    waiter2.join();
    EXPECT_EQ(result.load(), 1);
}
