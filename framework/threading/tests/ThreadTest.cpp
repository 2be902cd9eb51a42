/*
 * Checks the thread object's life from start to join, on the caller's thread and in a new task,
 * and when a priority change is accepted. One body returns a given value at once and counts its
 * calls; the other stays in Run until the test opens a gate, so that the task is surely alive
 * while its priority is changed.
 */
#include "framework/threading/Thread.h"

#include <future>
#include <gtest/gtest.h>

namespace {

using Morvex::Threading::Thread;

class Body : public Thread {
public:
    explicit Body(int result) : mResult(result) {}
    // Joined here because Run uses calls and mResult, which are gone by the time the base
    // destructor waits.
    ~Body() override { (void)Wait(); /* false when never started or waited for already */ }
    int Run() override
    {
        ++calls;
        return mResult;
    }
    int calls = 0;

private:
    int mResult;
};

TEST(Thread, StartWaitAndExitValue)
{
    // On the calling thread startResult is the exit value as a truth value (0 gives false, 5 gives
    // true) and waitResult is false, as no task exists. In a new task both are true even when the
    // body is skipped, since the task itself still runs and ends.
    struct Case {
        bool newThread;
        bool terminateFirst;
        int result;
        bool startResult;
        bool waitResult;
        int calls;
        int exitValue;
    } cases[] = {
        {false, false, 0, false, false, 1, 0},
        {false, false, 5, true, false, 1, 5},
        {true, false, 7, true, true, 1, 7},
        {true, true, 7, true, true, 0, 0},  // asked to stop before starting: no body
        {false, true, 7, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        Body body(c.result);
        if (c.terminateFirst)
            body.Terminate();
        EXPECT_EQ(body.Start(c.newThread), c.startResult);
        EXPECT_EQ(body.Wait(), c.waitResult);
        EXPECT_EQ(body.calls, c.calls);
        EXPECT_TRUE(body.IsTerminated());
        EXPECT_TRUE(body.IsFinished());
        EXPECT_EQ(body.GetExitValue(), c.exitValue);
        EXPECT_FALSE(body.Wait()); // nothing left to join
    }
}

class GatedBody : public Thread {
public:
    GatedBody() : Thread(nullptr, 100) {}
    ~GatedBody() override { (void)Wait(); /* false when never started or waited for already */ }
    int Run() override
    {
        started.set_value();
        // The flag is checked again after each wait, and once the gate is open the wait returns at
        // once; so the test calls Terminate before it opens the gate.
        while (!ShallTerminate())
            release.wait();
        return 1;
    }
    std::promise<void> started;
    std::shared_future<void> release;
};

TEST(Thread, PriorityReachesOnlyARunningTask)
{
    GatedBody body;
    std::promise<void> gate;
    body.release = gate.get_future().share();
    EXPECT_FALSE(body.SetPriority(200)); // no task yet
    ASSERT_TRUE(body.Start(true));
    // Past this point the task is inside Run, not merely created.
    body.started.get_future().wait();
    EXPECT_TRUE(body.SetPriority(250));
    EXPECT_EQ(body.GetPriority(), 250);
    // Refused before the platform is asked, so the stored priority stays 250.
    EXPECT_FALSE(body.SetPriority(0));
    EXPECT_EQ(body.GetPriority(), 250);
    body.Terminate();
    gate.set_value();
    EXPECT_TRUE(body.Wait());
    EXPECT_FALSE(body.SetPriority(100)); // terminated
}

} // namespace
