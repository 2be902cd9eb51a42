// What a set through the client API answers when the device keeps something
// else: on the full-stack rig with the real kernel driver, the synthesizer's
// control endpoint stalling or silent while the kernel lays new settings
// out, and other programs holding the kernel's client slots. After each
// call its answer must agree with what reads back (TalvoClient.h, the table
// of sets and starts).
#include "drivers/client/api/tests/ProgramOnTheRig.h"
#include "drivers/client/testing/BoundedChild.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace clienttest;

// Enough failed transfers of the synthesizer's control endpoint for the
// kernel's configuration to give up, and few enough for its second one,
// with the settings before, to go through.
constexpr uint32_t kOneConfiguration = 13;

enum class Fault { Stall, Silent };

void Inject(sim::rig::FullStackRig& rig, Fault fault, uint32_t count)
{
    if (fault == Fault::Stall)
        rig.Stall(rig.SynthId(), 0, count);
    else
        rig.TimeOut(rig.SynthId(), 0, count);
}

class SetAnswers : public ::testing::Test {
protected:
    void RunOnTheRig(const std::function<void(ProgramWorld&)>& body)
    {
        const ChildOutcome outcome = RunProgramOnTheRig(body);
        EXPECT_TRUE(outcome.passed()) << outcome.describe();
    }
    platform::test::TempRoot mRoot;
};

// A rate the kernel could not lay out (it went back to the rate before)
// answers false, and the rate read back at once is the one in force.
TEST_F(SetAnswers, ARateTheDeviceDoesNotTakeIsAnsweredAsRefused)
{
    RunOnTheRig([](ProgramWorld& w) {
        void* id = w.init();
        w.expect(id, Where::Program, {{Call::Open, "true"}});
        TalvoClient& p = w.program;
        for (const Fault fault : {Fault::Stall, Fault::Silent}) {
            const std::string what = fault == Fault::Stall ? "stalled" : "silent";
            w.check(p.tc_setSamplerate(44100) && p.tc_setSamplerate(48000), what + ": 48 kHz not set");
            Inject(w.rig.rig(), fault, kOneConfiguration);
            const bool answer = p.tc_setSamplerate(44100);
            w.rig.rig().ClearFaults(w.rig.rig().SynthId());
            const unsigned long rate = p.tc_getSamplerate();
            w.check(!answer, what + ": 44.1 kHz answered as set");
            w.check(rate == 48000, what + ": the rate read back is " + std::to_string(rate));
        }
    });
}

} // namespace
