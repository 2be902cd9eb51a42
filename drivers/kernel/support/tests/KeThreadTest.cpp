#include "drivers/kernel/support/KeThread.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using platform::log::Capture;
namespace vclock = platform::clock;

// Counts the passes of the work function and lets the test wait for them.
struct Passes {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    static void Work(void* p)
    {
        auto* self = static_cast<Passes*>(p);
        std::lock_guard lock(self->mutex);
        ++self->count;
        self->changed.notify_all();
    }
    bool WaitFor(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    int Count()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

// Waits (in real time, bounded) until the service thread sleeps again after
// its last wake-up: one sleeper whose wake time lies ahead. The wake time is
// read first: between two reads the thread may leave its old sleep, and an
// empty clock answers "no wake time" (the largest), which is not a sleep.
bool AsleepAgain()
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const uint64_t wake = vclock::NextWake();
        if (wake != UINT64_MAX && wake > vclock::Now() && vclock::Sleepers() == 1)
            return true;
        std::this_thread::yield();
    }
    return false;
}

// Lets the service thread go to sleep, then moves virtual time by `ms`.
void Advance(uint64_t ms)
{
    ASSERT_TRUE(AsleepAgain());
    vclock::Advance(ms * vclock::kNsPerMs);
}

TEST(KeThread, RealThreadRunsTheServiceEachMillisecondAndLogsLateWakeUps)
{
    vclock::ScopedVirtual clock;
    Capture capture;
    Passes passes;
    KeThread thread;
    thread.init();
    thread.setService(&Passes::Work);
    ASSERT_TRUE(thread.create(&passes));
    ASSERT_TRUE(passes.WaitFor(1));
    EXPECT_FALSE(thread.create(&passes));
    EXPECT_TRUE(capture.Contains("KeThread::create - thread already exists\n"));

    Advance(1);
    ASSERT_TRUE(passes.WaitFor(2));
    vclock::Advance(0); // nothing: the thread sleeps until its millisecond is up
    EXPECT_EQ(passes.Count(), 2);
    Advance(2); // a late wake-up
    ASSERT_TRUE(passes.WaitFor(3));
    Advance(1);
    ASSERT_TRUE(passes.WaitFor(4));

    // Another thread holding the service lock makes passes skip the work.
    ASSERT_TRUE(AsleepAgain());
    ASSERT_TRUE(thread.serviceLock());
    Advance(1);
    ASSERT_TRUE(AsleepAgain());
    thread.serviceUnlock();
    EXPECT_EQ(passes.Count(), 4);

    thread.setService(nullptr);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        thread.term();
        stopped = true;
    });
    while (!stopped) // term waits for the thread; let its sleep end
        if (vclock::WaitForSleepers(1, 100)) {
            (void)vclock::AdvanceToNextWake(); // false when the sleeper woke meanwhile: the loop looks again
        }
    stopper.join();
    EXPECT_EQ(thread.mThread, nullptr);
    EXPECT_EQ(thread.mServiceFlag, 0u);
    EXPECT_EQ(capture.Count("KeThread::run - delay:2000us\n"), 1u);
    EXPECT_EQ(capture.Count("KeThread::run - delay:"), 1u); // 1000 us passes are not late
    EXPECT_TRUE(capture.Contains("KeThread::run serviceLock() failed\n"));
    EXPECT_TRUE(capture.Contains("KeThread_IOThreadFunc EXIT\n"));
}

TEST(KeThread, ManualStepRunsOnePassPerCall)
{
    KeThread::setManualStep(true);
    Passes passes;
    KeThread thread;
    thread.init();
    KeThread::setManualStep(false);
    ASSERT_TRUE(thread.isManual());
    EXPECT_FALSE(thread.step()); // not created yet
    ASSERT_TRUE(thread.create(&passes));
    EXPECT_TRUE(thread.step()); // idle pass: no work function
    thread.setService(&Passes::Work);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(thread.step());
    EXPECT_EQ(passes.Count(), 3);
    ASSERT_TRUE(thread.serviceLock());
    thread.step(); // skipped while another holds the flag
    thread.serviceUnlock();
    EXPECT_EQ(passes.Count(), 3);
    thread.term();
    EXPECT_FALSE(thread.step());
}

TEST(KeThread, StartFailuresAndTermWithoutThread)
{
    struct Case {
        int failAfter;
        const char* line;
    } cases[] = {
        {0, "KeThread::create - mSemaphore.create failed\n"},
        {1, "IOCreateThread failed\n"},
    };
    for (const Case& c : cases) {
        Capture capture;
        KeThread thread;
        thread.init();
        platform::iokit::test::FailKernelAllocations(1, c.failAfter);
        EXPECT_FALSE(thread.create(nullptr));
        platform::iokit::test::FailKernelAllocations(0);
        EXPECT_TRUE(capture.Contains(c.line)) << c.line;
        EXPECT_EQ(thread.mThread, nullptr);
    }
    Capture capture;
    KeThread never;
    never.init();
    never.mServiceFlag = 1;
    never.term();
    EXPECT_EQ(capture.Text(), "KeThread::term ENTER\nKeThread::term EXIT\n");
    EXPECT_EQ(never.mServiceFlag, 0u);
}

} // namespace
