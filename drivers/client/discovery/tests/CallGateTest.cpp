// The call gate's rule over every order of a few calls and a close, on
// threads that take turns under the self-moving virtual clock: each event
// happens at a chosen millisecond, so every combination of offsets is one
// interleaving, the same on every run.
#include "drivers/client/discovery/CallGate.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

namespace clk = platform::clock;

// One interleaving: caller A stays `holdA` ms from `atA`; caller B enters at
// `atB` and hands its work to a thread of its own, which leaves `handedFor`
// ms later; the gate is closed at `closeAt`.
struct Offsets {
    uint64_t atA, holdA, atB, handedFor, closeAt;
};

struct Observed {
    std::atomic<int> inside{0};        // calls between their entry and their leave
    std::atomic<bool> closing{false};  // the close has been asked for
    std::atomic<bool> closed{false};   // the close has returned
    std::atomic<int> enteredWhileClosing{0};
    std::atomic<int> refusedBeforeClosing{0};
    std::atomic<int> refused{0};
    std::atomic<int> insideAtCloseStart{-1};
    std::atomic<int> insideAtClose{-1};
};

void Call(CallGate& gate, Observed& seen, uint64_t at, uint64_t hold, uint64_t handedFor)
{
    platform::SleepMs(at);
    // Nobody runs between the look and the entry: they are one turn.
    const bool closing = seen.closing.load();
    if (!gate.enter()) {
        ++seen.refused;
        if (!closing)
            ++seen.refusedBeforeClosing;
        return;
    }
    if (closing)
        ++seen.enteredWhileClosing;
    ++seen.inside;
    platform::SleepMs(hold);
    if (handedFor == 0) {
        --seen.inside;
        gate.leave();
        return;
    }
    gate.extend(); // the work goes on elsewhere; this call is over
    ++seen.inside;
    platform::Thread handed([&gate, &seen, handedFor] {
        platform::SleepMs(handedFor);
        --seen.inside;
        gate.leave();
    });
    --seen.inside;
    gate.leave();
    handed.join();
}

void RunInterleaving(const Offsets& o, Observed& seen)
{
    CallGate gate;
    platform::Thread a([&] { Call(gate, seen, o.atA, o.holdA, 0); });
    platform::Thread b([&] { Call(gate, seen, o.atB, 1, o.handedFor); });
    platform::Thread closer([&] {
        platform::SleepMs(o.closeAt);
        seen.closing = true;
        seen.insideAtCloseStart = seen.inside.load();
        gate.close();
        seen.insideAtClose = seen.inside.load();
        seen.closed = true;
    });
    a.join();
    b.join();
    closer.join();
}

TEST(CallGate, TheCloseReturnsOnlyWhenNothingIsInsideAndNothingEntersAfterIt)
{
    clk::ScopedVirtual clock{clk::kNsPerSec};
    clk::SetAutoAdvance(true);
    clk::ScopedParticipant participant;
    int interleavings = 0;
    int refusals = 0;
    int closesThatWaited = 0;
    for (uint64_t atA = 0; atA <= 2; ++atA)
        for (uint64_t holdA = 1; holdA <= 2; ++holdA)
            for (uint64_t atB = 0; atB <= 1; ++atB)
                for (uint64_t handedFor = 1; handedFor <= 2; ++handedFor)
                    for (uint64_t closeAt = 0; closeAt <= 3; ++closeAt) {
                        const Offsets o{atA, holdA, atB, handedFor, closeAt};
                        SCOPED_TRACE("A at " + std::to_string(atA) + " for " + std::to_string(holdA) + ", B at " +
                                     std::to_string(atB) + " handed for " + std::to_string(handedFor) +
                                     ", close at " + std::to_string(closeAt));
                        Observed seen;
                        RunInterleaving(o, seen);
                        ++interleavings;
                        refusals += seen.refused.load();
                        closesThatWaited += int(seen.insideAtCloseStart.load() > 0);
                        EXPECT_TRUE(seen.closed.load());
                        EXPECT_EQ(seen.insideAtClose.load(), 0);
                        EXPECT_EQ(seen.enteredWhileClosing.load(), 0);
                        EXPECT_EQ(seen.refusedBeforeClosing.load(), 0);
                    }
    // The offsets reach both sides of the rule: closes that waited for calls
    // (also for handed-over work), and calls that came too late.
    EXPECT_EQ(interleavings, 96);
    EXPECT_GT(refusals, 0);
    EXPECT_GT(closesThatWaited, 0);
}

} // namespace
