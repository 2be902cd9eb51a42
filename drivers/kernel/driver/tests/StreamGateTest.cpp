// The stream gate: a holder that waits for the bus opens it for the
// completions waiting to enter (they are what it waits for), and holds it
// again afterwards at the depth it had.
#include "drivers/kernel/driver/StreamGate.h"
#include "platform/system/HostClock.h"
#include "platform/system/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(StreamGate, SleepInsideLetsAWaitingCompletionThroughAndKeepsTheHoldersDepth)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::clock::ScopedParticipant participant;
    StreamGate gate;
    std::atomic<bool> completionRan{false};
    bool ranDuringSleep = false;
    bool heldAfterInnerExit = false;
    platform::Thread holder([&] {
        gate.enter();
        gate.enter(); // a completion that stops the broken stream
        platform::Thread completion([&] {
            StreamGate::Held inside(gate);
            completionRan = true;
        });
        gate.sleep(10);
        ranDuringSleep = completionRan.load();
        gate.exit();
        heldAfterInnerExit = gate.heldHere();
        gate.exit();
        completion.join();
    });
    holder.join();
    EXPECT_TRUE(ranDuringSleep);
    EXPECT_TRUE(heldAfterInnerExit);
    EXPECT_FALSE(gate.heldHere());
}

// A completion that found its device live and opened the gate for a wait
// (a stop of its broken stream) still uses the device: the device's end,
// let into the gate meanwhile, waits for it; and the completion's passage
// keeps the gate alive when the device's reference was the last other one.
TEST(StreamGate, TheDevicesEndWaitsForACompletionThatOpenedTheGate)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::clock::ScopedParticipant participant;
    StreamGate* gate = StreamGate::create();
    ASSERT_NE(gate, nullptr);
    std::atomic<bool> completionDone{false};
    bool doneWhenEndWent = false;
    platform::Thread completion([&] {
        StreamGate::Completion passage(gate);
        passage.reachesDevice();
        gate->sleep(10);
        completionDone = true;
    });
    platform::Thread end([&] {
        IOSleep(1); // the completion waits with the gate opened by then
        {
            StreamGate::Held held(*gate);
            gate->waitForCompletions();
            doneWhenEndWent = completionDone.load();
        }
        gate->release(); // the device's reference
    });
    end.join();
    completion.join();
    EXPECT_TRUE(doneWhenEndWent);
}

TEST(StreamGate, OpenedOutsideTheGateChangesNothingAndHeldNestsOnOneThread)
{
    StreamGate gate;
    {
        StreamGate::Opened open(gate); // not held here: nothing to open
        EXPECT_FALSE(gate.heldHere());
    }
    {
        StreamGate::Held outer(gate);
        StreamGate::Held inner(gate);
        StreamGate::Held none(static_cast<StreamGate*>(nullptr));
        EXPECT_TRUE(gate.heldHere());
    }
    EXPECT_FALSE(gate.heldHere());
}

} // namespace
