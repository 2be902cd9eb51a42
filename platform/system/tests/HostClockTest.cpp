#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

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
    Condition cv;
    bool flag = false;
    std::atomic<int> result{-1};

    std::thread waiter([&] {
        std::unique_lock lock(m);
        result = WaitFor(cv, lock, 100 * clock::kNsPerMs, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock::WaitForSleepers(1));
    EXPECT_TRUE(clock::AdvanceToNextWake());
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

// Auto-advance: time moves only while every participant waits on the clock.
class AutoAdvance : public ::testing::Test {
protected:
    AutoAdvance() : vt(kStart) { clock::SetAutoAdvance(true); }
    static constexpr uint64_t kStart = 7 * clock::kNsPerSec;
    clock::ScopedVirtual vt;
    clock::ScopedParticipant self; // this test's thread takes part
};

TEST_F(AutoAdvance, TimeStandsStillWhileAParticipantWorksAndJumpsToEachWakeWhileAllWait)
{
    std::atomic<int> naps{0};
    Thread sleeper([&] {
        for (int i = 0; i < 100; ++i) {
            SleepFor(5 * clock::kNsPerMs);
            ++naps;
        }
    });
    // The other thread sleeps; this one works: nothing moves.
    ASSERT_TRUE(clock::WaitForSleepers(1));
    EXPECT_EQ(clock::Now(), kStart);
    EXPECT_EQ(naps.load(), 0);
    // Now this one waits too: the clock runs through every nap and stops
    // exactly at this thread's wake time.
    SleepFor(clock::kNsPerSec);
    EXPECT_EQ(clock::Now(), kStart + clock::kNsPerSec);
    EXPECT_EQ(naps.load(), 100);
    sleeper.join();
}

TEST_F(AutoAdvance, ANotifiedWaiterRunsBeforeTimeMovesOn)
{
    std::mutex m;
    Condition cv;
    bool go = false;
    std::atomic<uint64_t> wokeAt{0};
    Thread waiter([&] {
        std::unique_lock lock(m);
        Wait(cv, lock, [&] { return go; });
        wokeAt = clock::Now();
        lock.unlock();
        SleepFor(3 * clock::kNsPerMs); // keeps a wake time pending while it ran
    });
    ASSERT_TRUE(clock::WaitForSleepers(1));
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    // The waiter is runnable from the notification on: the clock cannot jump
    // to this thread's wake time before the waiter has looked at the time.
    SleepFor(clock::kNsPerSec);
    EXPECT_EQ(wokeAt.load(), kStart);
    EXPECT_EQ(clock::Now(), kStart + clock::kNsPerSec);
    waiter.join();
}

// A sleeper the clock woke is no longer asleep, though it has not yet come
// back from its wait (here it waits for its turn while this thread holds
// it): counting it would let a test move the clock again before the thread
// it drives has reached its next wait.
TEST_F(AutoAdvance, ASleeperWokenButNotYetBackIsNoLongerCounted)
{
    std::atomic<int> naps{0};
    Thread sleeper([&] {
        SleepFor(5 * clock::kNsPerMs);
        ++naps;
        SleepFor(5 * clock::kNsPerMs);
        ++naps;
    });
    ASSERT_TRUE(clock::WaitForSleepers(1));
    clock::Advance(5 * clock::kNsPerMs); // wakes it; this thread keeps the turn
    EXPECT_EQ(clock::Sleepers(), 0u);
    EXPECT_EQ(naps.load(), 0);
    // Waiting lets it run on to its second nap, which is what is counted.
    ASSERT_TRUE(clock::WaitForSleepers(1));
    EXPECT_EQ(naps.load(), 1);
    EXPECT_EQ(clock::NextWake(), kStart + 10 * clock::kNsPerMs);
    SleepFor(clock::kNsPerSec);
    sleeper.join();
    EXPECT_EQ(naps.load(), 2);
}

TEST_F(AutoAdvance, JoiningASleepingThreadLetsTimeMove)
{
    Thread sleeper([] { SleepFor(50 * clock::kNsPerMs); });
    sleeper.join();
    EXPECT_EQ(clock::Now(), kStart + 50 * clock::kNsPerMs);
}

// Settle: the caller lets every other participant run until each waits on
// the clock again or has ended, and time stands still meanwhile, whatever
// the threads' real speed (the full-stack rig's manual steps end this way).
TEST_F(AutoAdvance, SettleLetsEveryOtherParticipantRunToItsNextWaitWithoutMovingTime)
{
    std::mutex m;
    Condition cv;
    int stage = 0;
    std::atomic<int> done{0};
    // A chain: this thread wakes the first, which wakes the second and then
    // sleeps; the second ends.
    Thread first([&] {
        std::unique_lock lock(m);
        Wait(cv, lock, [&] { return stage >= 1; });
        stage = 2;
        lock.unlock();
        cv.notify_all();
        SleepFor(5 * clock::kNsPerMs);
        ++done;
    });
    Thread second([&] {
        std::unique_lock lock(m);
        Wait(cv, lock, [&] { return stage >= 2; });
        ++done;
    });
    ASSERT_TRUE(clock::WaitForSleepers(2));
    {
        std::lock_guard lock(m);
        stage = 1;
    }
    cv.notify_all();
    clock::Settle();
    EXPECT_EQ(clock::Now(), kStart);
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(clock::Sleepers(), 1u);
    EXPECT_EQ(clock::NextWake(), kStart + 5 * clock::kNsPerMs);
    // Nothing left to run: it returns at once.
    clock::Settle();
    EXPECT_EQ(clock::Now(), kStart);
    SleepFor(10 * clock::kNsPerMs);
    EXPECT_EQ(done.load(), 2);
    first.join();
    second.join();
}
