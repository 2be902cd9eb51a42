/*
 * Checks the counter, mutex and semaphore, using real threads and a virtual clock for the mutex's
 * sleeps. In the contention tests the main thread holds the mutex, waits until the other thread is
 * known to have found it held, and only then releases it, so the results do not hang on
 * scheduling.
 */
#include "drivers/kernel/support/KeSync.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/Sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(KeSync, CounterChangesAtomically)
{
    KeLockedCounter counter;
    std::thread a([&] { for (int i = 0; i < 1000; ++i) counter.inc(); });
    std::thread b([&] { for (int i = 0; i < 1000; ++i) counter.inc(); });
    a.join();
    b.join();
    // Two threads add 1000 each, and dec returns the value after its change, hence 1999; a lost
    // update would give less.
    EXPECT_EQ(counter.dec(), 1999u);
}

TEST(KeSync, MutexPollsEveryTwentyMillisecondsUntilFree)
{
    platform::clock::ScopedVirtual clock;
    Mutex mutex;
    ASSERT_TRUE(mutex.trylock());
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        CriticalSection section(mutex, "waiter");
        taken = true;
    });
    ASSERT_TRUE(platform::clock::WaitForSleepers(1));
    EXPECT_EQ(platform::clock::NextWake(), platform::clock::Now() + 20 * platform::clock::kNsPerMs);
    EXPECT_FALSE(taken);
    mutex.unlock();
    // The release alone does not wake the waiter. It looks again when its 20 ms sleep ends, so the
    // clock must move before the join.
    platform::clock::Advance(20 * platform::clock::kNsPerMs);
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(mutex.trylock()); // the guard released it
    mutex.unlock();
}

TEST(KeSync, TheWaitHookHearsAThreadThatFindsTheMutexHeld)
{
    platform::clock::ScopedVirtual clock{1'000'000'000, true};
    struct Heard {
        std::atomic<int> waits{0};
        std::thread::id who;
    } heard;
    Mutex::setWaitHook(
        [](void* context) {
            auto* h = static_cast<Heard*>(context);
            h->who = std::this_thread::get_id();
            ++h->waits;
        },
        &heard);
    Mutex mutex;
    { CriticalSection free(mutex); } // taken at once: nothing heard
    EXPECT_EQ(heard.waits, 0);
    ASSERT_TRUE(mutex.trylock());
    std::thread::id waiterId;
    std::thread waiter([&] {
        waiterId = std::this_thread::get_id();
        CriticalSection section(mutex);
    });
    while (heard.waits == 0)
        std::this_thread::yield();
    mutex.unlock();
    waiter.join();
    // The hook holds a pointer to the local `heard`, so it is cleared before that goes out of
    // scope.
    Mutex::setWaitHook(nullptr, nullptr);
    EXPECT_EQ(heard.waits, 1);
    EXPECT_EQ(heard.who, waiterId);
}

TEST(KeSync, MutexWithoutLockIsAlwaysFreeAndSemaphoreWithoutSemaphoreFails)
{
    // The failed allocation leaves mLock null: lock then returns without waiting, while trylock
    // reports false.
    platform::iokit::test::FailKernelAllocations(1);
    Mutex broken;
    EXPECT_EQ(broken.mLock, nullptr);
    broken.lock("x"); // returns at once
    EXPECT_FALSE(broken.trylock());
    broken.unlock();

    KeSemaphore none;
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.wait());
    none.signal();
    none.close();

    KeSemaphore sem;
    ASSERT_TRUE(sem.create(current_task()));
    EXPECT_EQ(sem.mTask, current_task());
    // A signal sent before the wait is kept, so one thread can do both without blocking.
    sem.signal();
    EXPECT_TRUE(sem.wait());
    sem.close();
    EXPECT_FALSE(sem.isValid());
}

} // namespace
