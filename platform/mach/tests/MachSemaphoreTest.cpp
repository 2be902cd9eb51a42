/*
 * Checks counting, timeouts and destruction of semaphores, each test starting from a fresh one
 * with count 0. Blocking waits run on a second thread that leaves its return code in an atomic,
 * which the test reads while the wait lasts or after joining.
 */
#include "platform/mach/MachSemaphore.h"

#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace clk = platform::clock;

class MachSemaphore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(semaphore_create(mach_task_self(), &mSem, SYNC_POLICY_FIFO, 0), KERN_SUCCESS); }
    // A test may have destroyed it already.
    void TearDown() override { (void)semaphore_destroy(mach_task_self(), mSem); }
    semaphore_t mSem = 0;
};

TEST_F(MachSemaphore, SignalsAreCounted)
{
    EXPECT_EQ(semaphore_signal(mSem), KERN_SUCCESS);
    EXPECT_EQ(semaphore_signal(mSem), KERN_SUCCESS);
    EXPECT_EQ(semaphore_wait(mSem), KERN_SUCCESS);
    EXPECT_EQ(semaphore_timedwait(mSem, {0, 0}), KERN_SUCCESS);
    // A zero timeout does not block: the two signals are used up by now, so it times out at once.
    EXPECT_EQ(semaphore_timedwait(mSem, {0, 0}), KERN_OPERATION_TIMED_OUT);
}

TEST_F(MachSemaphore, TimedWaitFollowsTheVirtualClock)
{
    clk::ScopedVirtual virtualTime;
    // -1 is none of the return codes, so it means that the wait has not returned.
    std::atomic<kern_return_t> result{-1};
    std::thread waiter([&] { result = semaphore_timedwait(mSem, {2, 0}); });
    // Time may move only once the waiter sleeps; otherwise its two seconds could start after the
    // first advance.
    ASSERT_TRUE(clk::WaitForSleepers(1));
    clk::Advance(clk::kNsPerSec);
    EXPECT_EQ(result.load(), -1);
    clk::Advance(clk::kNsPerSec);
    waiter.join();
    EXPECT_EQ(result.load(), KERN_OPERATION_TIMED_OUT);

    std::thread signalled([&] { result = semaphore_timedwait(mSem, {5, 0}); });
    ASSERT_TRUE(clk::WaitForSleepers(1));
    // The clock stands still here, so only the signal can end this wait.
    EXPECT_EQ(semaphore_signal(mSem), KERN_SUCCESS);
    signalled.join();
    EXPECT_EQ(result.load(), KERN_SUCCESS);
}

TEST_F(MachSemaphore, DestroyReleasesWaitersAndInvalidatesTheName)
{
    std::atomic<kern_return_t> result{-1};
    std::thread waiter([&] { result = semaphore_wait(mSem); });
    semaphore_t gone = mSem;
    // The waiter may or may not have started waiting: either way it ends.
    EXPECT_EQ(semaphore_destroy(mach_task_self(), gone), KERN_SUCCESS);
    waiter.join();
    // KERN_TERMINATED if the wait had begun before the destroy, KERN_INVALID_ARGUMENT if the name
    // was already gone.
    EXPECT_TRUE(result == KERN_TERMINATED || result == KERN_INVALID_ARGUMENT);
    EXPECT_EQ(semaphore_signal(gone), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(semaphore_destroy(mach_task_self(), gone), KERN_INVALID_ARGUMENT);
    semaphore_t none = 0;
    EXPECT_EQ(semaphore_create(mach_task_self(), &none, SYNC_POLICY_FIFO, -1), KERN_INVALID_ARGUMENT);
    // TearDown then passes 0 instead of the destroyed name.
    mSem = 0;
}

} // namespace
