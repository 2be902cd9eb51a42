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

#include <memory>
#include <random>
#include <string>
#include <vector>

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

// Whether the kernel lists the program's own connection as attached.
bool Attached(TalvoClient& p)
{
    TC_ClientInfoList* list = p.tc_getClientInfo();
    bool self = false;
    for (uint64_t i = 0; list && i < list->count; ++i)
        self = self || list->entries[i].isSelf;
    p.tc_freeClientInfo(list);
    return self;
}

// The rule over generated sequences: the program's sets and starts, each
// made while the synthesizer's control endpoint stalls or is silent, every
// kernel client slot is taken by another program, or nothing is in the
// way; after each call its answer agrees with what reads back.
TEST_F(SetAnswers, TheRuleOverGeneratedSequences)
{
    constexpr uint32_t kSeeds = 4;
    constexpr int kSteps = 16;
    enum class Make { Rate, Start, Stop, IntParam };
    enum class Way { Clear, Stall, Silent, SlotsTaken };
    for (uint32_t seed = 1; seed <= kSeeds; ++seed)
        RunOnTheRig([seed](ProgramWorld& w) {
            std::mt19937 rng(seed);
            void* id = w.init();
            w.expect(id, Where::Program, {{Call::Open, "true"}});
            TalvoClient& p = w.program;
            for (int step = 0; step < kSteps; ++step) {
                // Rates most often, each way as often.
                const uint32_t pick = rng() % 8;
                const auto make = pick < 4 ? Make::Rate : Make(pick - 4);
                const auto way = Way(rng() % 4);
                const std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": ";
                std::vector<std::unique_ptr<OtherClient>> others;
                sim::rig::FullStackRig& rig = w.rig.rig();
                if (way == Way::Stall)
                    Inject(rig, Fault::Stall, kOneConfiguration);
                else if (way == Way::Silent)
                    Inject(rig, Fault::Silent, kOneConfiguration);
                else if (way == Way::SlotsTaken)
                    while (others.size() < 8 && (others.push_back(std::make_unique<OtherClient>()), true) &&
                           others.back()->attached())
                        ;
                const bool running = Attached(p);
                const unsigned long rateBefore = p.tc_getSamplerate();
                switch (make) {
                case Make::Rate: {
                    // Another offered rate most often (one the device would take).
                    const unsigned long other = rateBefore == 44100 ? 48000 : 44100;
                    const unsigned long rates[] = {other, other, other, rateBefore, 96000, 12345};
                    const unsigned long rate = rates[rng() % 6];
                    const bool answer = p.tc_setSamplerate(rate);
                    rig.ClearFaults(rig.SynthId());
                    const unsigned long read = p.tc_getSamplerate();
                    // Refused: the rate before reads back (the kernel laid it out
                    // again), or, when the kernel could lay out nothing, the
                    // kernel's record keeps the rate for its next configuration
                    // and its status word tells the failure.
                    const bool leftUnconfigured = read == rate && p.tc_getConfigStatus() != 0;
                    w.check(answer ? read == rate : (read == rateBefore || leftUnconfigured),
                            what + "rate " + std::to_string(rate) + " answered " + std::to_string(answer) +
                                ", read back " + std::to_string(read) + (running ? " (streaming)" : ""));
                    break;
                }
                case Make::Start: {
                    const long answer = p.tc_start(256);
                    rig.ClearFaults(rig.SynthId());
                    w.check((answer == 0) == Attached(p),
                            what + "start answered " + std::to_string(answer) +
                                (Attached(p) ? " while attached" : " while not attached"));
                    break;
                }
                case Make::Stop:
                    p.tc_stop();
                    rig.ClearFaults(rig.SynthId());
                    w.check(!Attached(p), what + "attached after the stop");
                    break;
                case Make::IntParam: {
                    const long answer = p.tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, long(rng() % 2));
                    rig.ClearFaults(rig.SynthId());
                    w.check(answer == p.tc_getIntParam(E_TC_INPUTS_EXCLUSIVE),
                            what + "exclusive inputs answered " + std::to_string(answer));
                    break;
                }
                }
                others.clear();
                rig.Run(20);
            }
        });
}

} // namespace
