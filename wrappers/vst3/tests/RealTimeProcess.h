#pragma once
// The wrapper's process call on the audio thread with every kind of host
// event and MIDI parameter value, SysEx included, while the host's transport
// starts: counted for allocations, calls that can block on a lock and log
// records (the log takes a lock and may write to a file). Its programs link
// the real-time probe, which replaces operator new and wraps the lock calls;
// one program per core, as a process keeps the core it loaded first at the
// core's fixed path.
#include "platform/system/Thread.h"
#include "platform/system/testing/RealTimeProbe.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vst3wrapper::test {

using namespace Steinberg;
using namespace Steinberg::Vst;

inline constexpr ParamID midiParameter(int channel, int controller)
{
    return 0x100000 + ParamID(channel * 4096 + controller);
}

inline constexpr int kBlocks = 3;
inline constexpr int kEventsPerBlock = 2 + 3 + 8;  // main-thread values, changes, host events

// What one process call did on the audio thread that it must not.
struct AudioThreadWork {
    size_t allocations = 0;
    size_t blockingCalls = 0;
    std::string log;  // the records written meanwhile
    bool operator==(const AudioThreadWork&) const = default;
};

inline void PrintTo(const AudioThreadWork& work, std::ostream* out)
{
    *out << "{allocations " << work.allocations << ", blocking calls " << work.blockingCalls << ", log \""
         << work.log << "\"}";
}

class RealTimeProcess : public WrapperFixture {
protected:
    explicit RealTimeProcess(wrappers::test::CoreKind core) : WrapperFixture(core) {}

    // kBlocks process calls, each on an audio thread of its own after the
    // main thread set aftertouch and pitch bend, the host's transport playing
    // from the first: what each call did there.
    std::vector<AudioThreadWork> processBlocks()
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
        ProcessContext context{};
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid |
                        ProcessContext::kProjectTimeMusicValid;
        context.sampleRate = 44100.0;
        context.tempo = 120.0;
        ProcessData data;
        data.processContext = &context;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 64;
        data.numInputs = instance->inputs().count();
        data.numOutputs = instance->outputs().count();
        data.inputs = instance->inputs().buffers();
        data.outputs = instance->outputs().buffers();
        data.inputParameterChanges = &changes;
        data.inputEvents = &list;

        std::vector<AudioThreadWork> work;
        for (int block = 0; block < kBlocks; ++block) {
            // The main thread's values wait for the block's start.
            EXPECT_EQ(instance->controller()->setParamNormalized(midiParameter(2, kAfterTouch), 0.5), Steinberg::kResultOk);
            EXPECT_EQ(instance->controller()->setParamNormalized(midiParameter(3, kPitchBend), 0.25 * (block + 1)), Steinberg::kResultOk);
            context.projectTimeSamples = block * 64;
            context.projectTimeMusic = block * 64 / 44100.0 * 2.0;
            AudioThreadWork done;
            tresult result = kInternalError;
            // Counted: the wrapper's process call alone (the test host's own
            // bookkeeping around a call allocates); nothing else logs while
            // it runs.
            platform::Thread audio([&] {
                ::test::RealTimeProbe probe;
                probe.Run([&] { result = instance->processor()->process(data); });
                done = {probe.Allocations(), probe.BlockingCalls(), probe.LogText()};
            });
            audio.join();
            EXPECT_EQ(result, kResultOk);
            work.push_back(done);
        }
        return work;
    }
};

} // namespace vst3wrapper::test
