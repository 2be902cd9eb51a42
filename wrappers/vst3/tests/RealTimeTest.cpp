// The wrapper's process call on the audio thread allocates nothing: every
// kind of host event and MIDI parameter value, SysEx included, on the test
// core (which records into fixed arrays) and on the real core (no
// synthesizer connected). A program of its own: it replaces operator new to
// count allocations.
#include "platform/system/Thread.h"
#include "platform/system/testing/AllocationCounter.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;

namespace {

constexpr ParamID midiParameter(int channel, int controller)
{
    return 0x100000 + ParamID(channel * 4096 + controller);
}

constexpr int kBlocks = 3;
constexpr int kEventsPerBlock = 2 + 3 + 8;  // main-thread values, changes, host events

class RealTimeTest : public WrapperFixture {
protected:
    explicit RealTimeTest(wrappers::test::CoreKind core = wrappers::test::CoreKind::Test) : WrapperFixture(core) {}

    // kBlocks process calls, each on an audio thread of its own after the
    // main thread set aftertouch and pitch bend: the allocations each call
    // made there.
    std::vector<size_t> processBlocks()
    {
        auto instance = initialized();
        EXPECT_EQ(instance->setup(kRealtime, 64), kResultOk);
        instance->activate(true);
        instance->shapeBuses(64);

        // The host's memory, made before the audio thread runs.
        vst3test::ParameterChanges changes;
        changes.add(1, 0, 0.25)                          // a core parameter
            .add(midiParameter(0, 7), 5, 1.0)            // controller 7
            .add(midiParameter(1, kPitchBend), 6, 0.5)
            .add(midiParameter(0, kAfterTouch), 7, 0.25);
        vst3test::EventList list;
        list.noteOn(0, 60, 1.0f, 1)
            .polyPressure(0, 60, 0.5f, 10)
            .legacyController(7, 1, 100, 0, 12)
            .legacyController(kCtrlProgramChange, 1, 5, 0, 13)
            .legacyController(kPitchBend, 1, 0, 64, 14)
            .legacyController(kAfterTouch, 1, 9, 0, 15)
            .sysEx({0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}, 20)
            .noteOff(0, 60, 0.0f, 30);
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 64;
        data.numInputs = instance->inputs().count();
        data.numOutputs = instance->outputs().count();
        data.inputs = instance->inputs().buffers();
        data.outputs = instance->outputs().buffers();
        data.inputParameterChanges = &changes;
        data.inputEvents = &list;

        std::vector<size_t> allocations;
        for (int block = 0; block < kBlocks; ++block) {
            // The main thread's values wait for the block's start.
            instance->controller()->setParamNormalized(midiParameter(2, kAfterTouch), 0.5);
            instance->controller()->setParamNormalized(midiParameter(3, kPitchBend), 0.25 * (block + 1));
            size_t count = 0;
            tresult result = kInternalError;
            // Counted: the wrapper's process call alone (the test host's own
            // bookkeeping around a call allocates).
            platform::Thread audio([&] {
                test::CountAllocations counter;
                result = instance->processor()->process(data);
                count = counter.count();
            });
            audio.join();
            EXPECT_EQ(result, kResultOk);
            allocations.push_back(count);
        }
        return allocations;
    }
};

class RealTimeRealCoreTest : public RealTimeTest {
protected:
    RealTimeRealCoreTest() : RealTimeTest(wrappers::test::CoreKind::Real) {}
};

TEST_F(RealTimeTest, AProcessCallWithEveryKindOfEventAllocatesNothing)
{
    EXPECT_EQ(processBlocks(), std::vector<size_t>(kBlocks, 0));

    const auto seen = events();
    ASSERT_EQ(seen.size(), size_t(kBlocks * kEventsPerBlock));
    int sysex = 0;
    for (const auto& e : seen)
        if (e.type == kVstSysExType) {
            ++sysex;
            EXPECT_EQ(e.sysexLength, 11);
            EXPECT_EQ(e.sysexFirst, 0xF0);
            EXPECT_EQ(e.sysexLast, 0xF7);
        }
    EXPECT_EQ(sysex, kBlocks);
    EXPECT_EQ(core().Count("processReplacing"), kBlocks);
}

TEST_F(RealTimeRealCoreTest, AProcessCallWithEveryKindOfEventAllocatesNothing)
{
    EXPECT_EQ(processBlocks(), std::vector<size_t>(kBlocks, 0));
}

} // namespace
