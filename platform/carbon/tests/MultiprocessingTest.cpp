/*
 * Checks tasks, message queues and critical regions across real threads. A gate holds a task in
 * its body while its weight is changed, and its end then arrives as a message on a queue. Queue
 * waits are tested on virtual time, which a second thread advances once the first is asleep.
 * Regions are probed from other threads, since the owner can always enter again.
 */
#include "platform/carbon/Multiprocessing.h"
#include "platform/system/HostClock.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace platform::clock;

// The order of members matters: released is made from release's future, so release has to be
// declared first.
struct Gate {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
};

// Reports that it runs, then blocks until the test opens the gate. A promise can be set once, so a
// gate serves a single task.
OSStatus GatedBody(void* parameter)
{
    auto* gate = static_cast<Gate*>(parameter);
    gate->started.set_value();
    gate->released.wait();
    return 42;
}

TEST(Multiprocessing, TaskReportsItsEndAndTakesWeightsWhileRunning)
{
    Gate gate;
    MPQueueID queue = nullptr;
    ASSERT_EQ(MPCreateQueue(&queue), noErr);
    MPTaskID task = nullptr;
    int marker1 = 0, marker2 = 0;
    ASSERT_EQ(MPCreateTask(GatedBody, &gate, 0, queue, &marker1, &marker2, 0, &task), noErr);
    // From here the task is surely running, and it cannot end before the gate opens.
    gate.started.get_future().wait();

    EXPECT_EQ(platform::mp::TaskWeight(task), kMPDefaultTaskWeight);
    // Weights from 1 to 10000 are in range, so 0 and 10001 fall just outside.
    struct {
        MPTaskWeight weight;
        OSStatus expect;
    } weights[] = {{250, noErr}, {0, paramErr}, {10001, paramErr}, {1, noErr}};
    for (auto w : weights)
        EXPECT_EQ(MPSetTaskWeight(task, w.weight), w.expect) << w.weight;
    // The refused weights changed nothing; the last accepted one, 1, is in force.
    EXPECT_EQ(platform::mp::TaskWeight(task), 1u);

    gate.release.set_value();
    void *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    ASSERT_EQ(MPWaitOnQueue(queue, &p1, &p2, &p3, kDurationForever), noErr);
    EXPECT_EQ(p1, &marker1);
    EXPECT_EQ(p2, &marker2);
    // The body's result travels as the third part of the message, in a pointer.
    EXPECT_EQ(intptr_t(p3), 42);
    EXPECT_EQ(MPSetTaskWeight(task, 100), kMPInvalidIDErr); // ended
    EXPECT_EQ(MPSetTaskWeight(nullptr, 100), kMPInvalidIDErr);
    EXPECT_EQ(MPDeleteQueue(queue), noErr);
    EXPECT_EQ(MPNotifyQueue(queue, nullptr, nullptr, nullptr), kMPInvalidIDErr);
}

TEST(Multiprocessing, QueueWaitsTimeOutOnVirtualTime)
{
    ScopedVirtual clock;
    MPQueueID queue = nullptr;
    ASSERT_EQ(MPCreateQueue(&queue), noErr);
    EXPECT_EQ(MPWaitOnQueue(queue, nullptr, nullptr, nullptr, kDurationImmediate), kMPTimeoutErr);

    const uint64_t t0 = Now();
    // Virtual time stands still by itself, so without this thread the wait below would never end.
    // It first waits for the sleeper, then jumps to its wake time, 250 ms on.
    std::thread advancer([] {
        EXPECT_TRUE(WaitForSleepers(1));
        EXPECT_TRUE(AdvanceToNextWake());
    });
    EXPECT_EQ(MPWaitOnQueue(queue, nullptr, nullptr, nullptr, 250), kMPTimeoutErr);
    advancer.join();
    EXPECT_EQ(Now() - t0, 250 * kNsPerMs);

    // Deleting the queue wakes a waiter.
    std::thread deleter([&] {
        EXPECT_TRUE(WaitForSleepers(1));
        EXPECT_EQ(MPDeleteQueue(queue), noErr);
    });
    EXPECT_EQ(MPWaitOnQueue(queue, nullptr, nullptr, nullptr, kDurationForever), kMPDeletedErr);
    deleter.join();
}

TEST(Multiprocessing, CriticalRegionIsRecursiveAndExcludesOtherThreads)
{
    MPCriticalRegionID region = nullptr;
    ASSERT_EQ(MPCreateCriticalRegion(&region), noErr);
    ASSERT_EQ(MPEnterCriticalRegion(region, kDurationForever), noErr);
    ASSERT_EQ(MPEnterCriticalRegion(region, kDurationImmediate), noErr); // again, same thread

    auto tryFromOtherThread = [&] {
        // The probe must run on a new thread, because on the owner's thread entering would
        // succeed.
        return std::async(std::launch::async, [&] {
                   OSStatus s = MPEnterCriticalRegion(region, kDurationImmediate);
                   // A probe that gets in leaves again, so it does not change who holds the
                   // region.
                   if (s == noErr) {
                       EXPECT_EQ(MPExitCriticalRegion(region), noErr);
                   }
                   return s;
               })
            .get();
    };
    EXPECT_EQ(tryFromOtherThread(), kMPTimeoutErr);
    // A thread that does not hold the region cannot exit it.
    EXPECT_EQ(std::async(std::launch::async, [&] { return MPExitCriticalRegion(region); }).get(), paramErr);

    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        EXPECT_EQ(MPEnterCriticalRegion(region, kDurationForever), noErr);
        entered = true;
        EXPECT_EQ(MPExitCriticalRegion(region), noErr);
    });
    // The region was entered twice, so this first exit leaves it held and the waiter still
    // blocked.
    ASSERT_EQ(MPExitCriticalRegion(region), noErr);
    EXPECT_EQ(tryFromOtherThread(), kMPTimeoutErr); // still held once
    EXPECT_FALSE(entered);
    ASSERT_EQ(MPExitCriticalRegion(region), noErr);
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(MPExitCriticalRegion(region), paramErr); // not held
    EXPECT_EQ(MPDeleteCriticalRegion(region), noErr);
    EXPECT_EQ(MPEnterCriticalRegion(region, kDurationImmediate), kMPInvalidIDErr);
}

} // namespace
