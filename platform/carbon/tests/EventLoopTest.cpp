/*
 * Checks the Carbon event loop on a virtual clock, so firing times can be compared exactly. Timer
 * callbacks write the current time into a log reached through their user data, and one of them
 * ends the wait by quitting the loop. For events, a second thread fills the main queue while the
 * main thread sleeps in it; the events are then peeked, picked by kind, pulled by priority and
 * sent on to a handler.
 */
#include "platform/carbon/CarbonEvents.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace platform::clock;

// Shared by both callbacks through their user data. The times are in nanoseconds, and quitAfter
// counts the Carbon ticks alone.
struct TimerLog {
    std::vector<uint64_t> carbon;
    std::vector<uint64_t> cf;
    int quitAfter = 3;
};

void CarbonTick(EventLoopTimerRef, void* userData)
{
    auto* log = static_cast<TimerLog*>(userData);
    log->carbon.push_back(Now());
    // Equality, not "at least", makes the loop quit once: the third tick quits it, and the fourth,
    // later in the test, is just logged.
    if (int(log->carbon.size()) == log->quitAfter) {
        EXPECT_EQ(QuitEventLoop(GetCurrentEventLoop()), noErr);
    }
}

void CFTick(CFRunLoopTimerRef, void* info) { static_cast<TimerLog*>(info)->cf.push_back(Now()); }

TEST(CarbonEventLoop, TimersOfBothKindsFireWhileWaitingForEvents)
{
    // Sleeping moves the clock forward here, so a single thread can wait without another one
    // advancing time.
    ScopedVirtual clock(1'000'000'000, /*sleepAdvances=*/true);
    const uint64_t t0 = Now();
    TimerLog log;
    EventLoopTimerRef timer = nullptr;
    // With a first delay of 0 and an interval of 0.1 seconds, the timer fires at 0, 100 and 200
    // ms.
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 0.1, NewEventLoopTimerUPP(CarbonTick), &log, &timer),
              noErr);
    CFRunLoopTimerContext context{0, &log, nullptr, nullptr, nullptr};
    // An interval of 0 makes it fire once, at 150 ms, between the second and third Carbon ticks.
    CFRunLoopTimerRef cfTimer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.15, 0, 0, 0, CFTick, &context);
    CFRunLoopAddTimer(GetCFRunLoopFromEventLoop(GetCurrentEventLoop()), cfTimer, kCFRunLoopDefaultMode);

    EventRef event = nullptr;
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationForever, true, &event), eventLoopQuitErr);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(log.carbon, (std::vector<uint64_t>{t0, t0 + 100 * kNsPerMs, t0 + 200 * kNsPerMs}));
    EXPECT_EQ(log.cf, (std::vector<uint64_t>{t0 + 150 * kNsPerMs}));

    // Without waiting, due timers are still served once.
    Advance(100 * kNsPerMs);
    // The clock now stands at 300 ms, when the fourth tick is due. It is served, yet the result is
    // still a timeout, because a timer is not an event.
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event), eventLoopTimedOutErr);
    EXPECT_EQ(log.carbon.size(), 4u);

    EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
    Advance(500 * kNsPerMs);
    // Had the timer not been removed, it would be due again after these 500 ms.
    EXPECT_EQ(RunCurrentEventLoop(kEventDurationNoWait), eventLoopTimedOutErr);
    EXPECT_EQ(log.carbon.size(), 4u);
    CFRelease(cfTimer);
}

constexpr OSType kClass = 0x74737463; // "tstc"

EventRef Make(UInt32 kind)
{
    EventRef e = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, kClass, kind, 0, kEventAttributeNone, &e), noErr);
    return e;
}

// Counts every call but claims kind 2 alone, so a call and a handled event can be told apart.
OSStatus HandleKindTwo(EventHandlerCallRef, EventRef event, void* userData)
{
    ++*static_cast<int*>(userData);
    return GetEventKind(event) == 2 ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

TEST(CarbonEventLoop, PostedEventsWakeTheReceiverAndReachTheDispatcher)
{
    ScopedVirtual clock;
    EventQueueRef mainQueue = GetMainEventQueue();
    std::thread poster([&] {
        // Posting waits until the main thread sleeps, so it is the posting that wakes it.
        EXPECT_TRUE(WaitForSleepers(1)); // the main thread waits for an event
        EventRef low = Make(1), high = Make(2), other = Make(3);
        EXPECT_EQ(PostEventToQueue(mainQueue, low, kEventPriorityStandard), noErr);
        EXPECT_EQ(PostEventToQueue(mainQueue, other, kEventPriorityStandard), noErr);
        EXPECT_EQ(PostEventToQueue(mainQueue, high, kEventPriorityHigh), noErr);
        // The queue keeps the posted events by itself, so the poster gives up its own references.
        for (EventRef e : {low, high, other})
            ReleaseEvent(e);
    });
    EventRef event = nullptr;
    // With false the event stays in the queue and is not released here.
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationForever, false, &event), noErr);
    poster.join();
    EXPECT_EQ(GetNumEventsInQueue(mainQueue), 3u); // peeked, not pulled

    // Only kind 3 asked for: the others stay queued.
    EventTypeSpec kindThree{kClass, 3};
    ASSERT_EQ(ReceiveNextEvent(1, &kindThree, kEventDurationNoWait, true, &event), noErr);
    EXPECT_EQ(GetEventKind(event), 3u);
    ReleaseEvent(event);

    int calls = 0;
    EventTypeSpec types[] = {{kClass, 1}, {kClass, 2}};
    EventHandlerRef handler = nullptr;
    ASSERT_EQ(InstallEventHandler(GetEventDispatcherTarget(), NewEventHandlerUPP(HandleKindTwo), 2, types, &calls,
                                  &handler),
              noErr);
    struct {
        UInt32 kind;
        OSStatus status;
    } expected[] = {{2, noErr}, {1, eventNotHandledErr}}; // high priority first
    // Kind 2 was posted last but comes first because of its high priority; kind 1 follows. Their
    // statuses are the handler's own results.
    for (auto x : expected) {
        ASSERT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event), noErr);
        EXPECT_EQ(GetEventKind(event), x.kind);
        EXPECT_EQ(SendEventToEventTarget(event, GetEventDispatcherTarget()), x.status);
        ReleaseEvent(event);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event), eventLoopTimedOutErr);
    EXPECT_EQ(RemoveEventHandler(handler), noErr);
    // Kind 2 was handled before, so the new result is due to the removed handler.
    EventRef unhandled = Make(2);
    EXPECT_EQ(SendEventToEventTarget(unhandled, GetEventDispatcherTarget()), eventNotHandledErr);
    ReleaseEvent(unhandled);
}

} // namespace
