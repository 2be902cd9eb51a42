/*
 * Checks how run loops fire timers, perform sources, stop, and tell the main thread from others.
 * The timing tests run under ScopedVirtual, so time moves only when a test advances it; where a
 * loop runs on another thread or must be woken by one, WaitForSleepers first makes sure that it is
 * asleep. Ticks and Performed receive the callbacks through the info pointer and live on the
 * test's stack, so they must outlast the loop's use of them.
 */
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/system/HostClock.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::clock;

// Records the clock time of each firing. The callback may run on another thread than the test, so
// the list is guarded by the mutex and each entry wakes WaitForCount.
struct Ticks {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<uint64_t> at;

    static void Callback(CFRunLoopTimerRef, void* info)
    {
        auto* self = static_cast<Ticks*>(info);
        std::lock_guard lock(self->mutex);
        self->at.push_back(Now());
        self->cv.notify_all();
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return at.size();
    }
    // Real-time bound only against a hung test; the waits are on events.
    bool WaitForCount(size_t n)
    {
        // The predicate is tested before the first wait too, so ticks that came earlier count. The
        // result is false if the bound passes first.
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return at.size() >= n; });
    }
};

// Times are in seconds, and an interval of 0 makes a one-shot. The context has no retain callback,
// so the timer keeps a bare pointer to ticks. The caller releases the timer.
CFRunLoopTimerRef MakeTimer(Ticks& ticks, double delay, double interval)
{
    CFRunLoopTimerContext context{0, &ticks, nullptr, nullptr, nullptr};
    return CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + delay, interval, 0, 0, Ticks::Callback, &context);
}

TEST(CFRunLoop, PumpedTimersFollowVirtualTime)
{
    ScopedVirtual clock;
    const uint64_t t0 = Now();
    Ticks repeating, once;
    CFRunLoopTimerRef every10 = MakeTimer(repeating, 0.010, 0.010);
    CFRunLoopTimerRef single = MakeTimer(once, 0.015, 0);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), every10, kCFRunLoopCommonModes);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), single, kCFRunLoopDefaultMode);

    // Counts are totals since the start. The 25 ms step passes the due times 20, 30 and 40 but
    // adds one firing, and the schedule stays on its 10 ms grid, so the next is due at 50.
    struct Step {
        uint64_t advanceMs;
        size_t repeatingCount;
        size_t onceCount;
    } steps[] = {
        {5, 0, 0},  // nothing due yet
        {5, 1, 0},  // 10 ms: first period
        {5, 1, 1},  // 15 ms: the one-shot
        {25, 2, 1}, // 40 ms: missed periods fire once, not three times
        {10, 3, 1}, // 50 ms
    };
    for (const auto& s : steps) {
        Advance(s.advanceMs * kNsPerMs);
        // Zero seconds means one pass over what is due. It ends as timed out, not finished,
        // because the repeating timer is still in the mode.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
        EXPECT_EQ(repeating.Count(), s.repeatingCount) << (Now() - t0) / kNsPerMs << " ms";
        EXPECT_EQ(once.Count(), s.onceCount) << (Now() - t0) / kNsPerMs << " ms";
    }
    // Firing invalidates a timer that does not repeat.
    EXPECT_FALSE(CFRunLoopTimerIsValid(single));
    EXPECT_EQ(repeating.at[0], t0 + 10 * kNsPerMs);
    EXPECT_EQ(CFRunLoopTimerGetNextFireDate(every10), platform::cf::AbsoluteTime(t0 + 60 * kNsPerMs));

    CFRunLoopTimerInvalidate(every10);
    Advance(100 * kNsPerMs);
    // With no valid timer or source left in the mode, the run reports finished at once.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(repeating.Count(), 3u);
    EXPECT_EQ(CFGetRetainCount(every10), 1); // the loop let go of it
    CFRelease(every10);
    CFRelease(single);
}

TEST(CFRunLoop, ThreadLoopSleepsUntilItsTimerAndStops)
{
    ScopedVirtual clock;
    const uint64_t t0 = Now();
    Ticks ticks;
    std::atomic<CFRunLoopRef> loop{nullptr};
    std::thread worker([&] {
        CFRunLoopRef mine = CFRunLoopGetCurrent();
        EXPECT_NE(mine, CFRunLoopGetMain());
        CFRunLoopTimerRef timer = MakeTimer(ticks, 0.1, 0.1);
        CFRunLoopAddTimer(mine, timer, kCFRunLoopCommonModes);
        // The loop retains the timer, so the worker's own reference can go.
        CFRelease(timer);
        // Published once the timer is in place. The test reads it only after it has seen the loop
        // asleep, so it is not null there.
        loop = mine;
        CFRunLoopRun();
    });
    for (int i = 1; i <= 3; ++i) {
        // Time may move only once the worker sleeps; before that, its deadline would not show in
        // NextWake.
        ASSERT_TRUE(WaitForSleepers(1));
        EXPECT_EQ(NextWake(), t0 + uint64_t(i) * 100 * kNsPerMs);
        ASSERT_TRUE(AdvanceToNextWake());
        ASSERT_TRUE(ticks.WaitForCount(size_t(i)));
    }
    CFRunLoopStop(loop);
    worker.join();
    // Read without the lock, which is fine because the worker has been joined.
    EXPECT_EQ(ticks.at, (std::vector<uint64_t>{t0 + 100 * kNsPerMs, t0 + 200 * kNsPerMs, t0 + 300 * kNsPerMs}));
}

// Each thread keeps whether it is the process's first; a fork's child thread
// is its own process's first whatever it was before, and the parent's main
// thread stays its own.
TEST(CFRunLoop, AThreadForkedFromIsTheChildsMainThread)
{
    // This value does not read as a normal exit, so a worker that leaves early at an ASSERT fails
    // the check after the join.
    int childStatus = -1;
    std::thread worker([&] {
        ASSERT_NE(CFRunLoopGetCurrent(), CFRunLoopGetMain());
        const pid_t child = ::fork();
        // The child reports through its exit status and leaves by _exit, which skips exit handlers
        // and the rest of the test program.
        if (child == 0)
            ::_exit(CFRunLoopGetCurrent() == CFRunLoopGetMain() ? 0 : 1);
        ASSERT_GT(child, 0);
        ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
        EXPECT_NE(CFRunLoopGetCurrent(), CFRunLoopGetMain());
    });
    worker.join();
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 0);
    EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
}

// Notes the thread before raising the count, so a count above zero means that thread has been set.
struct Performed {
    std::atomic<int> count{0};
    std::thread::id thread;
    static void Perform(void* info)
    {
        auto* self = static_cast<Performed*>(info);
        self->thread = std::this_thread::get_id();
        ++self->count;
    }
};

TEST(CFRunLoop, SignalledSourceWakesWaitingLoopOnItsThread)
{
    ScopedVirtual clock;
    Performed performed;
    CFRunLoopSourceContext context{};
    context.info = &performed;
    context.perform = Performed::Perform;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode);

    std::thread signaller([&] {
        EXPECT_TRUE(WaitForSleepers(1)); // the main loop is waiting
        CFRunLoopSourceSignal(source);
    });
    // The last argument ends the run after one handled source, long before the 60 virtual seconds
    // are over.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);
    signaller.join();
    EXPECT_EQ(performed.count, 1);
    EXPECT_EQ(performed.thread, std::this_thread::get_id());

    // Nothing signalled: the loop waits until its time-out, in virtual time.
    std::thread advancer([] {
        EXPECT_TRUE(WaitForSleepers(1));
        EXPECT_TRUE(AdvanceToNextWake());
    });
    // No source is signalled, so the 5 second deadline, to which the other thread moves the clock,
    // ends this run.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunTimedOut);
    advancer.join();

    // A stop from another thread ends the run.
    std::thread stopper([] {
        // Stopping before the loop waits could fall into the gap ahead of the run.
        EXPECT_TRUE(WaitForSleepers(1));
        CFRunLoopStop(CFRunLoopGetMain());
    });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, false), kCFRunLoopRunStopped);
    stopper.join();

    CFRunLoopSourceInvalidate(source);
    EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode));
    // Only the creating reference is left once invalidation has made the loop drop its own.
    EXPECT_EQ(CFGetRetainCount(source), 1);
    CFRelease(source);
    EXPECT_EQ(performed.count, 1);
}

} // namespace
