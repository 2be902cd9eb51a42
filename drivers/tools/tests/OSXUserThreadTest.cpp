#include "drivers/tools/OSXUserThread.h"
#include "drivers/tools/Semaphore.h"

#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs until it is told to look at its stop flag, then reports what it saw.
class Worker : public OSXUserThread {
public:
    Worker() : OSXUserThread(63)
    {
        EXPECT_TRUE(mStarted.create());
        EXPECT_TRUE(mLook.create());
        EXPECT_TRUE(mEnded.create());
    }
    void* threadRun() override
    {
        mStarted.signal();
        EXPECT_TRUE(mLook.wait());
        mSawStop = mStopThread.load();
        mEnded.signal();
        return nullptr;
    }
    Semaphore mStarted, mLook, mEnded;
    std::atomic<bool> mSawStop{false};
};

TEST(OSXUserThread, StartStopAndRestart)
{
    Worker w;
    EXPECT_EQ(w.getBasePriority(), 31u);
    ASSERT_TRUE(w.threadStart());
    EXPECT_EQ(w.getPriority(), 63u); // read back from the new thread
    EXPECT_TRUE(w.mStarted.wait());
    EXPECT_FALSE(w.threadStart()); // already running
    w.threadStop();
    EXPECT_FALSE(w.isStarted());
    w.mLook.signal();
    EXPECT_TRUE(w.mEnded.wait());
    EXPECT_TRUE(w.mSawStop);

    ASSERT_TRUE(w.threadStart()); // a stopped object starts again
    EXPECT_TRUE(w.mStarted.wait());
    w.mLook.signal();
    EXPECT_TRUE(w.mEnded.wait());
    EXPECT_FALSE(w.mSawStop); // the flag was cleared for the new run
    w.threadStop();
}

TEST(OSXUserThread, EntryWithoutObject) { EXPECT_EQ(OSXUserThread::entry(nullptr), nullptr); }

TEST(Semaphore, LifecycleAndWaits)
{
    Semaphore s;
    EXPECT_FALSE(s.isValid());
    EXPECT_FALSE(s.wait());
    EXPECT_FALSE(s.waitTimeout(1));
    s.signal(); // nothing to signal: no effect
    ASSERT_TRUE(s.create());
    EXPECT_FALSE(s.create());
    EXPECT_FALSE(s.waitTimeout(0)); // at once, not signalled
    s.signal();
    EXPECT_TRUE(s.waitTimeout(0));
    s.signal();
    EXPECT_TRUE(s.wait());
    s.close();
    EXPECT_FALSE(s.isValid());
    EXPECT_TRUE(s.create());
}

TEST(Semaphore, TimedWaitEndsWithVirtualTime)
{
    platform::clock::ScopedVirtual virtualTime;
    Semaphore s;
    ASSERT_TRUE(s.create());
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = s.waitTimeout(3) ? 1 : 0; });
    ASSERT_TRUE(platform::clock::WaitForSleepers(1));
    platform::clock::Advance(3 * platform::clock::kNsPerSec);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

} // namespace
