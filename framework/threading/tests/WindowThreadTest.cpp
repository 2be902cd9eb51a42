/*
 * Checks the event-loop thread on a virtual clock, so that tick times can be compared exactly.
 * Ticker runs the whole loop in its own task while the test thread moves the time on from one wake
 * to the next. Idle is never started: its timer and the queued events are served by pumping on the
 * test thread.
 */
#include "framework/threading/WindowThread.h"
#include "platform/system/HostClock.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

using namespace platform::clock;
using Morvex::Threading::WindowThread;

// The shape of the installer's update threads: a timer, then the loop until
// the timer handler asks the thread to stop and quits the loop.
class Ticker : public WindowThread {
public:
    ~Ticker() override { (void)Wait(); /* false when never started or waited for already */ }
    int Run() override
    {
        InitWindowThread();
        StartTimer(7, 100);
        while (!ShallTerminate())
            RunMessageLoop();
        StopTimer(7);
        TermWindowThread();
        return 3;
    }
    void OnTimer(int id) override
    {
        // The lists are filled on the ticker's thread while the test thread looks at their size in
        // WaitForTicks.
        std::lock_guard lock(mutex);
        ids.push_back(id);
        at.push_back(Now());
        // The fourth tick ends the run. Terminate only sets the flag; quitting the loop is what
        // makes the endless receive return, so that the flag is seen.
        if (at.size() == 4) {
            Terminate();
            EXPECT_EQ(QuitEventLoop(GetCurrentEventLoop()), noErr);
        }
        cv.notify_all();
    }
    bool WaitForTicks(size_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return at.size() >= n; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> ids;
    std::vector<uint64_t> at;
};

TEST(WindowThread, TimerFiresAtOnceThenPeriodicallyOnVirtualTime)
{
    ScopedVirtual clock;
    const uint64_t t0 = Now();
    Ticker ticker;
    ASSERT_TRUE(ticker.Start(true));
    ASSERT_TRUE(ticker.WaitForTicks(1));
    for (size_t i = 1; i < 4; ++i) {
        // Time may move only once the loop sleeps; earlier, its next wake might not be registered
        // yet.
        ASSERT_TRUE(WaitForSleepers(1)); // the loop waits for its next tick
        // Ticks stay on the grid of the start time: with i from 1 to 3, they are due 100, 200 and
        // 300 ms after t0.
        EXPECT_EQ(NextWake(), t0 + i * 100 * kNsPerMs);
        ASSERT_TRUE(AdvanceToNextWake());
        ASSERT_TRUE(ticker.WaitForTicks(i + 1));
    }
    EXPECT_TRUE(ticker.Wait());
    EXPECT_EQ(ticker.GetExitValue(), 3);
    // The timer was started with id 7, but ticks report 0, as the id is not kept. After the join
    // the lists can be read without the mutex.
    EXPECT_EQ(ticker.ids, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(ticker.at, (std::vector<uint64_t>{t0, t0 + 100 * kNsPerMs, t0 + 200 * kNsPerMs, t0 + 300 * kNsPerMs}));
}

class Idle : public WindowThread {
public:
    int Run() override { return 0; }
    void OnTimer(int) override { ++ticks; }
    int ticks = 0;
};

// Counts through the user data pointer; noErr tells the dispatcher that the event was handled.
OSStatus Count(EventHandlerCallRef, EventRef, void* calls)
{
    ++*static_cast<int*>(calls);
    return noErr;
}

TEST(WindowThread, PumpDispatchesQueuedEventsAndDueTimersWithoutWaiting)
{
    ScopedVirtual clock;
    Idle idle;
    int calls = 0;
    EventHandlerRef handler = nullptr;
    EXPECT_EQ(InstallEventHandler(GetEventDispatcherTarget(), NewEventHandlerUPP(Count), 0, nullptr, &calls, &handler), noErr);
    for (int i = 0; i < 2; ++i) {
        EventRef e = nullptr;
        EXPECT_EQ(CreateEvent(nullptr, 0x74737463, UInt32(i), 0, kEventAttributeNone, &e), noErr);
        EXPECT_EQ(PostEventToQueue(GetCurrentEventQueue(), e, kEventPriorityStandard), noErr);
        // The queue holds its own reference to a posted event, so the creator's is given up here.
        ReleaseEvent(e);
    }
    idle.StartTimer(1, 50);
    idle.PumpMessageLoop();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(idle.ticks, 1); // the first tick is due at once
    // Two periods of 50 ms pass in these 120 ms, yet the next pump adds a single tick: missed ones
    // are not made up.
    Advance(120 * kNsPerMs);
    idle.PumpMessageLoop();
    EXPECT_EQ(idle.ticks, 2);
    idle.StopTimer(1);
    // Enough time for further ticks, so an unchanged count shows that the timer is really gone.
    Advance(120 * kNsPerMs);
    idle.PumpMessageLoop();
    EXPECT_EQ(idle.ticks, 2);
    EXPECT_EQ(RemoveEventHandler(handler), noErr);
}

} // namespace
