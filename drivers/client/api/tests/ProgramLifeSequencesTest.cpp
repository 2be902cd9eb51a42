// The device life sequences (DeviceLifeSequences, drivers/client/device)
// carried to the program's side: generated sequences of a program's life on
// the full-stack rig with the real kernel driver, each in a child process
// under a wall-clock limit. Two of the program's threads make tc_ calls
// (ends, closes and inits among them, and calls with null or odd
// arguments); calls are also made from inside the program's callbacks
// (usbIOProc, talvoAttached, talvoDetached, usbMessage), given to the next
// callback of a kind; meanwhile the synthesizer is pulled and plugged in
// again and other streaming clients attach and detach. After each step:
// every call returned within CallMaker's bound (a hang or a crash fails the
// sequence with the call under way); where the table in TalvoClient.h fixes
// an answer by the call's place or its arguments, the call answered it (a
// refused end leaves the record); what the program was told of each device
// runs attached, messages, detached, with no message beside or after its
// detach; and nothing is told once tc_term has returned.
#include "drivers/client/api/TalvoClientPrivate.h"
#include "drivers/client/api/tests/ProgramOnTheRig.h"
#include "drivers/client/testing/BoundedChild.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace clienttest;
namespace clk = platform::clock;

constexpr unsigned kSequenceLimitMs = 180'000;
constexpr uint32_t kSeedsPerTest = 4;
constexpr uint32_t kTests = 3;
constexpr int kStepsPerActor = 12;

enum class Kind { Call, Inside, Run, Unplug, Replug, AttachOther, DetachOther };

struct Step {
    Kind kind = Kind::Call;
    Call call = Call::NumDevices;
    Where where = Where::Program;
    std::vector<Call> calls; // Inside: made in the callback
    uint32_t ms = 0;         // Run: virtual time; otherwise a pause before the step
};

// Calls the program makes, ends, closes, starts and odd arguments among
// them. From its own threads an end is rare (the rest of the sequence would
// find no record); from inside a callback, where it is refused, common.
Call DrawCall(std::mt19937& rng, bool inCallback)
{
    const uint32_t pick = rng() % 100;
    if (pick < (inCallback ? 15u : 2u))
        return Call::Term;
    if (pick < 20)
        return Call::Init;
    if (pick < 28)
        return Call::Open;
    if (pick < 38)
        return Call::Start;
    if (pick < 45)
        return Call::Stop;
    if (pick < 52)
        return Call::Close;
    if (pick < 80)
        return Call(rng() % uint32_t(kOrdinaryCalls));
    return Call(kOrdinaryCalls + int(rng() % uint32_t(kCallCount - kOrdinaryCalls)));
}

std::vector<Call> DrawCalls(std::mt19937& rng)
{
    std::vector<Call> calls(1 + rng() % 3);
    for (Call& call : calls)
        call = DrawCall(rng, true);
    return calls;
}

Step DrawStep(std::mt19937& rng, bool world)
{
    // The test's thread makes the world's events too (over a third of its
    // steps).
    const uint32_t pick = rng() % 100;
    const uint32_t calls = world ? 25 : 50, inside = world ? 50 : 80, run = world ? 62 : 100;
    Step step;
    step.ms = rng() % 20;
    if (pick < calls) {
        step.call = DrawCall(rng, false);
    } else if (pick < inside) {
        step.kind = Kind::Inside;
        step.where = Where(1 + rng() % 4);
        step.calls = DrawCalls(rng);
    } else if (pick < run) {
        step.kind = Kind::Run;
        step.ms = 10 + rng() % 120;
    } else {
        const Kind events[] = {Kind::Unplug, Kind::Replug, Kind::AttachOther, Kind::DetachOther};
        step.kind = events[rng() % 4];
    }
    return step;
}

// Actor 0 is the test's thread (it alone drives the rig and its run loop,
// where arrivals, removals and messages are delivered); actor 1 is another
// thread of the program.
struct Plan {
    std::vector<Step> actors[2];

    explicit Plan(uint32_t seed)
    {
        std::mt19937 rng(seed);
        // The program opens and starts first, so that usbIOProc comes.
        for (Call first : {Call::Open, Call::Start}) {
            Step step;
            step.call = first;
            actors[0].push_back(step);
        }
        for (int a = 0; a < 2; ++a)
            for (int i = 0; i < kStepsPerActor; ++i)
                actors[a].push_back(DrawStep(rng, a == 0));
    }
};

// The answers the table fixes by a call's place or its arguments, whatever
// the state; empty when it fixes none.
std::vector<std::string> FixedAnswers(Call call, Where where)
{
    // Inside usbIOProc (tc_start's wide frame size is told with the frame
    // size in force: checked on its own).
    if (const auto refused = RefusedInsideUsbIOProc().find(call);
        where == Where::IOProc && call != Call::StartWide && refused != RefusedInsideUsbIOProc().end())
        return {refused->second.answer};
    if (const auto door = DoorAnswers().find(call); door != DoorAnswers().end()) {
        if (call == Call::SetIntParamWide)
            return {door->second, "-1 -1"}; // without a device
        return {door->second};
    }
    if (call == Call::FreeNull || call == Call::Stop || call == Call::Close || call == Call::Term)
        return {"done"};
    if (call == Call::LibraryVersion)
        return {"0x3030b00"};
    if (where != Where::Program && call == Call::Init)
        return {"false"};
    return {};
}

bool Refused(Call call, Where where)
{
    if (where == Where::Program)
        return false;
    return call == Call::Term || call == Call::Init || (where == Where::IOProc && RefusedInsideUsbIOProc().count(call));
}

class Sequence {
public:
    Sequence(ChildLog& log, uint32_t seed) : mLog(log), mCalls(log), mPlan(seed) {}

    void run()
    {
        mCalls.expect(mProgram, Call::Init, nullptr, Where::Program, "true");
        platform::Thread other([this] {
            for (const Step& step : mPlan.actors[1])
                take(step, false);
        });
        for (const Step& step : mPlan.actors[0])
            take(step, true);
        other.join();
        // What is under way ends: a last removal, messages.
        mWorld.rig().Run(300);
        checkTold();
        make(Call::Term, Where::Program);
        const size_t told = mProgram.told().size();
        mWorld.rig().Run(200);
        if (mProgram.told().size() != told)
            mLog.fail("told something after tc_term returned");
        if (mProgram.mpPrivateData)
            mLog.fail("a record after tc_term");
    }

    // The longest call and the calls made from each place.
    std::string summary() const
    {
        std::string text = "longest call " + std::to_string(mCalls.longest() / clk::kNsPerMs) + " ms (" +
                           mCalls.longestCall() + "); calls from";
        for (Where where : {Where::Program, Where::IOProc, Where::Attached, Where::Detached, Where::Message})
            text += std::string(" ") + NameOf(where) + " " + std::to_string(mCalls.made(where)) + ",";
        text.pop_back();
        return text;
    }

private:
    void take(const Step& step, bool testThread)
    {
        if (step.kind != Kind::Run && step.ms)
            testThread ? mWorld.rig().Run(step.ms) : platform::SleepMs(step.ms);
        switch (step.kind) {
        case Kind::Call:
            make(step.call, Where::Program);
            break;
        case Kind::Inside:
            mProgram.inside(step.where, [this, where = step.where, calls = step.calls](void*) {
                for (Call call : calls)
                    make(call, where);
            });
            break;
        case Kind::Run:
            testThread ? mWorld.rig().Run(step.ms) : platform::SleepMs(step.ms);
            break;
        case Kind::Unplug:
            mLog.step("the synthesizer pulled");
            mWorld.unplug();
            break;
        case Kind::Replug:
            mLog.step("the synthesizer plugged in");
            mWorld.replug();
            break;
        case Kind::AttachOther:
            mLog.step("another client attaches");
            if (mWorld.others() < 2)
                mWorld.attachOther();
            break;
        case Kind::DetachOther:
            mLog.step("another client detaches");
            mWorld.detachOther();
            break;
        }
        checkTold();
    }

    void make(Call call, Where where)
    {
        const bool refused = Refused(call, where);
        TalvoClientPrivate* before = refused ? mProgram.mpPrivateData : nullptr;
        const std::string answer = mCalls.make(mProgram, call, mProgram.lastAttached(), where);
        const std::vector<std::string> fixed = FixedAnswers(call, where);
        const bool startRefused = where == Where::IOProc && call == Call::StartWide;
        if ((!fixed.empty() && std::find(fixed.begin(), fixed.end(), answer) == fixed.end()) ||
            (startRefused && answer.rfind(kRefusedHereText, 0) != 0))
            mLog.fail(std::string(NameOf(call)) + " from " + NameOf(where) + " answered \"" + answer + "\"");
        // Nothing else runs between the call's return and these looks (the
        // threads take turns at their waits on the clock).
        if (refused && mProgram.mpPrivateData != before)
            mLog.fail(std::string(NameOf(call)) + " from " + NameOf(where) + " changed the record");
        if (call == Call::Term && where == Where::Program && !mProgram.mpPrivateData)
            mProgram.mark("ended"); // no removal is told of the devices it listed
    }

    // Per device: attached, then messages, then at most detached (an ID may
    // come again for a later device); no message beside a detach.
    void checkTold()
    {
        if (mProgram.overlaps() != 0)
            mLog.fail("a message was told beside its device's talvoDetached");
        std::map<void*, std::string> last;
        for (const ContextProgram::Told& told : mProgram.told()) {
            if (told.what == "ended") {
                last.clear();
                continue;
            }
            std::string& state = last[told.id];
            const bool attached = told.what == "attached";
            const bool ok = attached ? state.empty() || state == "detached" : state == "attached";
            if (!ok)
                mLog.fail(told.what + " told of a device " + (state.empty() ? "not attached" : state));
            if (attached || told.what == "detached")
                state = told.what;
        }
    }

    ChildLog& mLog;
    CallMaker mCalls;
    const Plan mPlan;
    RigWorld mWorld;
    ContextProgram mProgram;
};

class ProgramLifeSequences : public ::testing::TestWithParam<uint32_t> {
protected:
    platform::test::TempRoot mRoot;
};

TEST_P(ProgramLifeSequences, EveryCallReturnsInTimeAndTheProgramIsToldInOrder)
{
    for (uint32_t seed = GetParam() * kSeedsPerTest + 1; seed <= (GetParam() + 1) * kSeedsPerTest; ++seed) {
        const ChildOutcome outcome = RunInChild(
            [seed](ChildLog& log) {
                Sequence sequence(log, seed);
                sequence.run();
                log.step(sequence.summary());
            },
            kSequenceLimitMs);
        EXPECT_TRUE(outcome.passed()) << "seed " << seed << ": " << outcome.describe();
        std::printf("seed %u: %.1f s, %s\n", seed, outcome.seconds, outcome.lastStep.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProgramLifeSequences, ::testing::Range(0u, kTests));

} // namespace
