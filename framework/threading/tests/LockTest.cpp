/*
 * Checks that the lock is recursive and shuts out a second thread, using a virtual clock that
 * counts blocked threads, and that the atomic counter operations balance, both in sequence and
 * with two threads on one integer.
 */
#include "framework/threading/Atomic.h"
#include "framework/threading/Lock.h"
#include "platform/system/HostClock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace platform::clock;

TEST(Lock, HeldTwiceBlocksAnotherThreadUntilReleasedTwice)
{
    ScopedVirtual clock; // a thread blocked in the lock shows up as a sleeper
    Morvex::Threading::Lock lock;
    lock.Acquire();
    lock.Acquire(); // recursive: no deadlock

    std::atomic<int> phase{0};
    std::atomic<int> seenPhase{-1};
    std::thread other([&] {
        lock.Acquire();
        seenPhase = phase.load();
        lock.Release();
    });
    // Without this the other thread might not have run yet, and an unset seenPhase would prove
    // nothing.
    ASSERT_TRUE(WaitForSleepers(1)); // the other thread waits in Acquire
    phase = 1;
    lock.Release();
    EXPECT_EQ(seenPhase, -1);
    EXPECT_EQ(Sleepers(), 1u); // still waiting: held once more
    phase = 2;
    lock.Release();
    other.join();
    // Phase was 2 before the last release, so reading 1 would mean that the lock opened too early.
    EXPECT_EQ(seenPhase, 2);
}

TEST(Atomic, ReentryGuardReturnsToItsStart)
{
    using Morvex::System::Atomic;
    int counter = 0;
    EXPECT_TRUE(Atomic::CanAquire(counter));
    EXPECT_EQ(counter, 1);
    // A refused call still counts (1 becomes 2), so it needs its own Release, as the two below
    // show.
    EXPECT_FALSE(Atomic::CanAquire(counter));
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(Atomic::Release(counter), 1);
    EXPECT_EQ(Atomic::Release(counter), 0);

    int shared = 0;
    std::thread a([&] {
        for (int i = 0; i < 10000; ++i)
            Atomic::Inc(shared);
    });
    for (int i = 0; i < 10000; ++i)
        Atomic::Dec(shared);
    a.join();
    EXPECT_EQ(shared, 0);
}

} // namespace
