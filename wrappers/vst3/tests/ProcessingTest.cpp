// Processing on the test core: parameter changes and host events as VST 2
// events in delta order, buses on the core's pins, set-up, time information.
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "wrappers/common/testing/HostMidiRule.h"
#include "platform/vst2/VstOpcodes.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;

namespace {

using Midi = std::array<uint8_t, 3>;

class ProcessingTest : public WrapperFixture {
protected:
    void SetUp() override
    {
        WrapperFixture::SetUp();
        instance = initialized();
        ASSERT_EQ(instance->setup(kRealtime, 64), kResultOk);
        instance->activate(true);
        instance->shapeBuses(64);
    }
    // One block on the audio thread; the events the core received in it.
    std::vector<wrappers::test::TestCoreEvent> block(vst3test::ParameterChanges* changes,
                                                     vst3test::EventList* list, ProcessContext* context = nullptr)
    {
        const size_t before = events().size();
        EXPECT_EQ(instance->processOnAudioThread(64, changes, list, context), kResultOk);
        const auto all = events();
        return {all.begin() + long(before), all.end()};
    }
    static Midi midi(const wrappers::test::TestCoreEvent& e) { return {e.midi[0], e.midi[1], e.midi[2]}; }

    std::unique_ptr<vst3test::Vst3Instance> instance;
};

TEST_F(ProcessingTest, NotesBecomeMidiEventsWithOffsetsFlagsAndVelocities)
{
    vst3test::EventList list;
    list.noteOn(3, 60, 1.0f, 10, Event::kIsLive, 0.0f, 480)
        .noteOn(0, 61, 0.5f, 11)
        .noteOff(0, 61, 0.0f, 12)
        .polyPressure(2, 62, 0.5f, 13);
    const auto seen = block(nullptr, &list);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(midi(seen[0]), (Midi{0x93, 0x3C, 0x7F}));
    EXPECT_EQ(seen[0].deltaFrames, 10);
    EXPECT_EQ(seen[0].flags, 1);
    EXPECT_EQ(midi(seen[1]), (Midi{0x90, 0x3D, 0x40}));
    EXPECT_EQ(seen[1].flags, 0);
    EXPECT_EQ(midi(seen[2]), (Midi{0x80, 0x3D, 0x00}));
    EXPECT_EQ(midi(seen[3]), (Midi{0xA2, 0x3E, 0x40}));
}

// The main thread's ticks on the virtual clock, switched on before the
// instance is made: what the audio thread left reaches the log at the next.
class ProcessingReportTest : public ProcessingTest {
protected:
    platform::clock::ScopedVirtual time{1'000'000'000ull, true};
};

// A host event reaches the core as it was sent or not at all: a channel,
// key or data value outside MIDI's would reach it as another message (a
// channel's bits in the status, a value's eighth bit making a status byte).
// Each is refused and counted, and the count reaches the log from the main
// thread's next tick; the events around them arrive.
TEST_F(ProcessingReportTest, EventsTheCoreCannotGetAsSentAreRefusedAndCounted)
{
    platform::log::Capture log;
    auto* wrapper = static_cast<VST3Wrapper*>(instance->component());
    const uint64_t before = wrapper->refusedHostEvents();
    vst3test::EventList list;
    list.noteOn(18, 62, 0.5f, 0)          // channel 18 (was masked to 2)
        .noteOn(-1, 62, 0.5f, 0)          // a channel below 0
        .noteOn(0, 200, 0.5f, 0)          // key 200 (was 0xC8, a status byte)
        .noteOff(0, -3, 0.0f, 0)          // a key below 0
        .polyPressure(16, 62, 0.5f, 0)    // channel 16
        .noteOn(0, 60, std::nanf(""), 0)  // a velocity that is no number
        .legacyController(7, 1, -56, 0, 0)     // a value with the status bit (200)
        .legacyController(129, 1, 1, -1, 0)    // pitch bend's second byte with the status bit
        .legacyController(131, 1, 60, -2, 0)   // poly pressure's value likewise
        .legacyController(140, 1, 5, 0, 0)     // a controller number of no MIDI controller
        .legacyController(7, 16, 100, 0, 0)    // channel 16 (was dropped uncounted)
        .noteOn(5, 64, 1.0f, 1);
    const auto seen = block(nullptr, &list);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(midi(seen[0]), (Midi{0x95, 0x40, 0x7F}));
    EXPECT_EQ(wrapper->refusedHostEvents() - before, 11u);
    mainThreadTick();
    mainThreadTick();
    EXPECT_EQ(log.Count("VST3 wrapper: 11 host events refused"), 1u) << log.Text();
}

// A block of more events than the list holds: the first 1,024 reach the
// core, the rest are counted and told to the log, from the main thread's
// next tick or, before it, from terminate.
TEST_F(ProcessingReportTest, EventsBeyondTheListAreDroppedAndTheCountReachesTheLog)
{
    platform::log::Capture log;
    vst3test::EventList list;
    for (int i = 0; i < VST3Wrapper::kEventCapacity + 6; ++i)
        list.noteOn(0, 60, 0.5f, 0);
    EXPECT_EQ(block(nullptr, &list).size(), size_t(VST3Wrapper::kEventCapacity));
    mainThreadTick();
    EXPECT_EQ(log.Count("VST3 wrapper: 6 events dropped"), 1u) << log.Text();
    vst3test::EventList more;
    for (int i = 0; i < VST3Wrapper::kEventCapacity + 2; ++i)
        more.noteOn(0, 60, 0.5f, 0);
    EXPECT_EQ(block(nullptr, &more).size(), size_t(VST3Wrapper::kEventCapacity));
    EXPECT_EQ(instance->activate(false), kResultOk);
    EXPECT_EQ(instance->terminate(), kResultOk);
    EXPECT_EQ(log.Count("VST3 wrapper: 2 events dropped"), 1u) << log.Text();
}

TEST_F(ProcessingTest, ParameterChangesTakeTheLastPointOfEachQueue)
{
    core().config.numParams = 2;
    vst3test::ParameterChanges changes;
    changes.add(0x100007, 0, 0.2).add(0x100007, 5, 1.0);
    changes.add(0x100081, 3, 0.5);
    changes.add(1, 0, 0.1).add(1, 9, 0.625);
    changes.add(0x0FFFFF, 0, 1.0);   // between the core's and the wrapper's: nothing
    changes.add(0x110007, 0, 1.0);   // channel 16: nothing
    const auto seen = block(&changes, nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(midi(seen[0]), (Midi{0xE0, 0x00, 0x40}));
    EXPECT_EQ(seen[0].deltaFrames, 3);
    EXPECT_EQ(midi(seen[1]), (Midi{0xB0, 0x07, 0x7F}));
    EXPECT_EQ(seen[1].deltaFrames, 5);
    EXPECT_FLOAT_EQ(core().values[0][1], 0.625f);
    EXPECT_EQ(core().Count("setParameter"), 1);
    // The wrapper's own values are not changed by the block.
    EXPECT_EQ(instance->controller()->getParamNormalized(0x100081), 0.5);
}

TEST_F(ProcessingTest, EventsReachTheCoreSortedByDeltaFramesKeepingArrivalOrder)
{
    vst3test::EventList list;
    list.noteOn(0, 1, 1.0f, 20).noteOn(0, 2, 1.0f, 10).noteOn(0, 3, 1.0f, 10);
    const auto seen = block(nullptr, &list);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].midi[1], 2);
    EXPECT_EQ(seen[1].midi[1], 3);
    EXPECT_EQ(seen[2].midi[1], 1);
    EXPECT_EQ(seen[2].deltaFrames, 20);
}

TEST_F(ProcessingTest, LegacyControllersAndSysEx)
{
    vst3test::EventList list;
    list.legacyController(130, 2, 5, 0, 0)
        .legacyController(7, 16, 100, 0, 0)  // channel 16 would make a program change: refused
        .legacyController(128, 1, 9, 0, 1)
        .legacyController(129, 1, 1, 64, 1)
        .legacyController(131, 1, 60, 30, 1)
        .legacyController(7, 15, 100, 0, 2)
        .sysEx({0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}, 0);
    const auto seen = block(nullptr, &list);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(midi(seen[0]), (Midi{0xC2, 0x05, 0x00}));
    EXPECT_EQ(seen[1].type, kVstSysExType);
    EXPECT_EQ(seen[1].sysexLength, 11);
    EXPECT_EQ(seen[1].sysexFirst, 0xF0);
    EXPECT_EQ(seen[1].sysexLast, 0xF7);
    EXPECT_EQ(midi(seen[2]), (Midi{0xD1, 0x09, 0x00}));
    EXPECT_EQ(midi(seen[3]), (Midi{0xE1, 0x01, 0x40}));
    EXPECT_EQ(midi(seen[4]), (Midi{0xA1, 0x3C, 0x1E}));
    EXPECT_EQ(midi(seen[5]), (Midi{0xBF, 0x07, 0x64}));
}

TEST_F(ProcessingTest, MissingBusesAndChannelsUseScratchBuffers)
{
    // Output buses of two channels each for a core of six outputs: outputs
    // 4 and 5 go to scratch; only the dummy input: the core reads silence.
    instance->shapeBuses({2}, {2, 2}, 64);
    instance->inputs().channel(0, 0).assign(64, 0.9f);
    block(nullptr, nullptr);
    EXPECT_FLOAT_EQ(instance->outputs().channel(0, 0)[0], 0.125f);
    EXPECT_FLOAT_EQ(instance->outputs().channel(1, 1)[63], 0.5f);
    ASSERT_NE(core().inputsSeen[0], nullptr);
    EXPECT_NE(core().inputsSeen[0], instance->inputs().channel(0, 0).data());
    EXPECT_EQ(core().inputsSeen[0][0], 0.0f);

    // The side chain is read; a one-channel output bus gets core output 0.
    instance->shapeBuses({2, 2}, {1}, 64);
    instance->inputs().channel(1, 0).assign(64, 0.25f);
    block(nullptr, nullptr);
    EXPECT_EQ(core().inputsSeen[0], instance->inputs().channel(1, 0).data());
    EXPECT_FLOAT_EQ(instance->outputs().channel(0, 0)[0], 0.375f);

    // No output bus: events still arrive, no audio call.
    instance->shapeBuses({}, {}, 64);
    const int before = core().Count("processReplacing");
    vst3test::EventList list;
    list.noteOn(0, 60, 1.0f, 0);
    EXPECT_EQ(block(nullptr, &list).size(), 1u);
    EXPECT_EQ(core().Count("processReplacing"), before);
}

// A host that processes while the instance is inactive (its core
// suspended): the block is silence, not what the host's buffers held, and
// the core renders no audio; the block's events still reach it.
TEST_F(ProcessingTest, AnInactiveInstanceRendersSilenceWithoutTheCore)
{
    instance->activate(false);
    const int before = core().Count("processReplacing");
    for (int bus = 0; bus < 3; ++bus)
        for (int channel = 0; channel < 2; ++channel)
            instance->outputs().channel(bus, channel).assign(64, 0.25f);
    vst3test::EventList list;
    list.noteOn(0, 60, 1.0f, 0);
    EXPECT_EQ(block(nullptr, &list).size(), 1u);
    EXPECT_EQ(core().Count("processReplacing"), before);
    for (int bus = 0; bus < 3; ++bus)
        for (int channel = 0; channel < 2; ++channel)
            for (float sample : instance->outputs().channel(bus, channel))
                ASSERT_EQ(sample, 0.0f) << "bus " << bus << " channel " << channel;
}

TEST_F(ProcessingTest, SetupPassesSizesAndRefuses64BitSamples)
{
    EXPECT_EQ(lastCall("setBlockSize")->a, 64);
    ProcessSetup setup{kOffline, kSample64, 128, 48000.0};
    EXPECT_EQ(instance->processor()->setupProcessing(setup), kResultFalse);
    EXPECT_EQ(lastCall("setBlockSize")->a, 128);  // the steps ran all the same
    EXPECT_EQ(instance->processor()->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(instance->processor()->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(instance->processor()->getTailSamples(), 0u);
}

TEST_F(ProcessingTest, TimeRecordFollowsTheContextFilterAndTransport)
{
    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                    ProcessContext::kSmpteValid;
    context.sampleRate = 44100.0;
    context.projectTimeSamples = 4410;
    context.tempo = 128.0;
    context.timeSigNumerator = 7;
    context.timeSigDenominator = 8;
    context.smpteOffsetSubframes = 80;
    context.frameRate = {30, FrameRate::kPullDownRate | FrameRate::kDropRate};
    block(nullptr, nullptr, &context);
    VstTimeInfo seen = core().timeSeen;
    EXPECT_EQ(seen.samplePos, 4410.0);
    EXPECT_EQ(seen.tempo, 128.0);
    EXPECT_EQ(seen.timeSigNumerator, 7);
    EXPECT_EQ(seen.smpteOffset, 80);
    EXPECT_EQ(seen.smpteFrameRate, kVstSmpte2997dfps);
    EXPECT_EQ(seen.flags & 0xFF, kVstTransportPlaying | kVstTransportChanged);
    EXPECT_EQ(seen.flags & kVstTempoValid, kVstTempoValid);
    EXPECT_EQ(seen.flags & kVstPpqPosValid, 0);

    // Tempo bit cleared: the flag goes, the value stays; transport unchanged.
    context.state = ProcessContext::kPlaying;
    context.tempo = 90.0;
    block(nullptr, nullptr, &context);
    seen = core().timeSeen;
    EXPECT_EQ(seen.tempo, 128.0);
    EXPECT_EQ(seen.flags & kVstTempoValid, 0);
    EXPECT_EQ(seen.flags & 0xFF, kVstTransportPlaying);

    // Stopped: transport changed again.
    context.state = 0;
    block(nullptr, nullptr, &context);
    EXPECT_EQ(core().timeSeen.flags & 0xFF, kVstTransportChanged);
    // Outside a block there is no context to answer from.
    EXPECT_EQ(coreAsks(audioMasterGetTime, 0, 0xFFFF), 0);
}

// The main thread's values wait as one latest value per parameter, sent at
// the next block's start: however many it sets, the host's own events of
// that block all arrive, at their offsets, after them.
TEST_F(ProcessingTest, MainThreadValuesNeverCrowdOutTheHostsEvents)
{
    constexpr int kValues = 1100;  // more than the event list holds
    constexpr ParamID kAftertouch1 = 0x100080;
    constexpr ParamID kPitchBend4 = 0x100000 + 3 * 4096 + 129;
    IEditController* controller = instance->controller();
    for (int i = 0; i < kValues; ++i) {
        EXPECT_EQ(controller->setParamNormalized(kAftertouch1, double(i % 128) / 127.0), Steinberg::kResultOk);
        EXPECT_EQ(controller->setParamNormalized(kPitchBend4, double(i) / (kValues - 1)), Steinberg::kResultOk);
    }
    vst3test::EventList list;
    for (int16 k = 0; k < 16; ++k)
        list.noteOn(0, int16(60 + k), 1.0f, 63 - 4 * k);
    const auto seen = block(nullptr, &list);
    ASSERT_EQ(seen.size(), 18u);
    EXPECT_EQ(midi(seen[0]), (Midi{0xD0, (kValues - 1) % 128, 0}));
    EXPECT_EQ(midi(seen[1]), (Midi{0xE3, 0x7F, 0x7F}));
    EXPECT_EQ(seen[1].deltaFrames, 0);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(midi(seen[size_t(17 - k)]), (Midi{0x90, uint8_t(60 + k), 127}));
        EXPECT_EQ(seen[size_t(17 - k)].deltaFrames, 63 - 4 * k);
    }
    // Sent once.
    EXPECT_TRUE(block(nullptr, nullptr).empty());
}

// The host's main thread sets the wrapper's MIDI parameters while its audio
// thread processes: every event the core receives is whole, every host note
// arrives (however the threads interleave, also when the main thread is
// preempted in the middle of a set), and the main thread's latest value
// arrives last.
TEST_F(ProcessingTest, MainThreadAddsWhileTheAudioThreadProcesses)
{
    constexpr int kAdds = 1500;
    constexpr int kBlocks = 300;
    const int32_t before = core().eventCount.load();
    std::thread audio([&] {
        vst3test::EventList list;
        for (int block = 0; block < kBlocks; ++block) {
            list.clear();
            list.noteOn(1, 64, 1.0f, block % 64);
            instance->process(64, nullptr, &list);
        }
    });
    IEditController* controller = instance->controller();
    for (int i = 0; i < kAdds; ++i) {
        EXPECT_EQ(controller->setParamNormalized(0x100080, double(i % 128) / 127.0), Steinberg::kResultOk);
    }
    audio.join();
    instance->process(64);  // what the main thread set last
    const auto all = events();
    int notes = 0, pressures = 0;
    Midi lastPressure{};
    for (size_t i = size_t(before); i < all.size(); ++i) {
        const Midi m = midi(all[i]);
        if (m == Midi{0x91, 64, 127}) {
            ++notes;
        } else if (m[0] == 0xD0 && m[2] == 0) {
            ++pressures;
            lastPressure = m;
        } else {
            ADD_FAILURE() << "a torn record";
        }
    }
    EXPECT_EQ(notes, kBlocks);
    EXPECT_LE(pressures, kAdds);
    EXPECT_EQ(lastPressure, (Midi{0xD0, (kAdds - 1) % 128, 0}));
}

// Fills every output channel the host gives with `value`; whether each
// holds `value` nowhere in its first `frames` samples.
void FillOutputs(vst3test::Vst3Instance& instance, float value)
{
    vst3test::AudioBuses& outputs = instance.outputs();
    for (int32 b = 0; b < outputs.count(); ++b)
        for (int32 c = 0; c < outputs.buffers()[b].numChannels; ++c)
            std::fill(outputs.channel(b, c).begin(), outputs.channel(b, c).end(), value);
}
std::string UnwrittenOutput(vst3test::Vst3Instance& instance, float value, int32 frames)
{
    vst3test::AudioBuses& outputs = instance.outputs();
    for (int32 b = 0; b < outputs.count(); ++b)
        for (int32 c = 0; c < outputs.buffers()[b].numChannels; ++c)
            for (int32 i = 0; i < std::min<int32>(frames * 2, int32(outputs.channel(b, c).size())); ++i)
                if (outputs.channel(b, c)[size_t(i)] == value)
                    return "bus " + std::to_string(b) + " channel " + std::to_string(c) + " frame " + std::to_string(i);
    return {};
}

// A call the core cannot render writes silence on every output the host
// gives, and the call's events reach the core in it all the same: a block
// longer than the set-up's largest, one of an instance never set up, and
// output buses beyond the core's pairs. Before, such a call answered
// kResultOk and left the host's buffers as they were (what they held in
// every sample).
TEST_F(ProcessingTest, EveryBlockTheCoreCannotRenderIsSilence)
{
    auto fresh = initialized();
    ASSERT_EQ(fresh->activate(true), kResultOk);
    struct Case {
        const char* what;
        vst3test::Vst3Instance& instance;
        std::vector<int32> outputs;
        int32 frames;
    };
    const std::vector<Case> cases = {
        {"a block longer than the set-up's 64 frames", *instance, {2, 2, 2}, 512},
        {"an instance never set up", *fresh, {2, 2, 2}, 64},
        {"a block within the set-up, a bus and channels beyond the core's", *instance, {2, 2, 2, 2}, 64},
    };
    // 64-bit samples, which the set-up refused, on an instance set up for
    // them all the same (the host goes on).
    auto wide = initialized();
    EXPECT_EQ(wide->setup(kRealtime, 64, 44100.0, kSample64), kResultFalse);
    ASSERT_EQ(wide->activate(true), kResultOk);
    const Case wideCase{"64-bit samples", *wide, {2, 2, 2}, 64};
    for (const Case& c : {cases[0], cases[1], cases[2], wideCase}) {
        SCOPED_TRACE(c.what);
        c.instance.shapeBuses({}, c.outputs, c.frames);
        FillOutputs(c.instance, -7.25f);
        vst3test::EventList list;
        list.noteOn(1, 60, 1.0f, 3);
        const size_t before = events().size();
        EXPECT_EQ(c.instance.process(c.frames, nullptr, &list), kResultOk);
        EXPECT_EQ(UnwrittenOutput(c.instance, -7.25f, c.frames), "");
        ASSERT_EQ(events().size(), before + 1) << "the call's note reached the core";
        EXPECT_EQ(midi(events().back()), (Midi{0x91, 60, 0x7F}));
    }
}

// Generated host sequences over one instance: set-ups of rates and largest
// blocks, activation and processing switched on and off, process calls of
// blocks within and beyond the set-up with notes, the hold pedal and all
// notes off (offsets inside and outside the block), in any order. After
// each call every output the host gave holds what the call wrote, and the
// call's events reached the core in it (HostMidiRule).
// TALVO_VST3_HOST_SEQUENCES and _SEED for a soak.
struct Vst3Step {
    enum Kind { Process, Setup, Activate, Deactivate, ProcessingOn, ProcessingOff } kind;
    int32 value; // process: frames; set-up: its largest block
    double rate;
    std::vector<wrappers::test::RuleEvent> midi;
};

class Vst3HostSequence {
public:
    static constexpr float kFill = -7.25f;
    // One instance for every sequence (making one opens a core, which takes
    // long): each sequence begins it active at a set-up of 64 frames, with
    // processing on, and with nothing sounding at the core (a block of all
    // notes off and the pedal up on both channels, through the host's door).
    static inline vst3test::Vst3Instance* shared = nullptr;

    Vst3HostSequence() : mInstance(shared)
    {
        mControl = wrappers::test::TestCore(false);
        (void)mInstance->activate(false);
        (void)mInstance->setup(kRealtime, 64);
        (void)mInstance->activate(true);
        (void)mInstance->processor()->setProcessing(true);
        mInstance->shapeBuses({}, {2, 2, 2}, 64);
        vst3test::EventList quiet;
        for (int8 channel = 0; channel < 2; ++channel)
            quiet.legacyController(123, channel, 0, 0, 0).legacyController(64, channel, 0, 0, 0);
        (void)mInstance->process(64, nullptr, &quiet);
    }

    std::string run(const Vst3Step& step)
    {
        switch (step.kind) {
        case Vst3Step::Process:
            return Process(step);
        case Vst3Step::Setup:
            (void)mInstance->setup(kRealtime, step.value, step.rate); // also while active: the host may
            return {};
        case Vst3Step::Activate:
        case Vst3Step::Deactivate:
            return mInstance->activate(step.kind == Vst3Step::Activate) == kResultOk ? "" : "setActive refused";
        case Vst3Step::ProcessingOn:
        case Vst3Step::ProcessingOff:
            (void)mInstance->processor()->setProcessing(step.kind == Vst3Step::ProcessingOn);
            return {};
        }
        return {};
    }

private:
    std::string Process(const Vst3Step& step)
    {
        mInstance->shapeBuses({}, {2, 2, 2}, step.value);
        FillOutputs(*mInstance, kFill);
        vst3test::EventList list;
        for (const wrappers::test::RuleEvent& e : step.midi) {
            const int16 channel = e.midi[0] & 0x0F;
            switch (e.midi[0] & 0xF0) {
            case 0x90: list.noteOn(channel, e.midi[1], e.midi[2] ? 100.0f / 127.0f : 0.0f, e.delta); break;
            case 0x80: list.noteOff(channel, e.midi[1], 0.0f, e.delta); break;
            default: list.legacyController(e.midi[1], int8(channel), int8(e.midi[2]), 0, e.delta); break;
            }
        }
        mControl->eventCount = 0;
        mControl->eventBlocks = 0;
        if (mInstance->process(step.value, nullptr, &list) != kResultOk)
            return "process refused";
        if (const std::string unwritten = UnwrittenOutput(*mInstance, kFill, step.value); !unwritten.empty())
            return "output unwritten: " + unwritten;
        std::vector<wrappers::test::RuleEvent> got;
        const int32 eventsAfter = std::min<int32>(mControl->eventCount, wrappers::test::kTestCoreMaxEvents);
        for (int32 i = 0; i < eventsAfter; ++i) {
            const wrappers::test::TestCoreEvent& e = mControl->events[i];
            got.push_back({{e.midi[0], e.midi[1], e.midi[2]}, e.deltaFrames});
        }
        if (mControl->eventBlocks > 1)
            return "more than one event block for one call";
        // A note-on at velocity 0 reaches the core as the host's note on.
        return mRule.Block(step.midi, step.value, true, got);
    }

    vst3test::Vst3Instance* mInstance;
    wrappers::test::TestCoreControl* mControl = nullptr;
    wrappers::test::HostMidiRule mRule;
};

std::vector<Vst3Step> Vst3Steps(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    return platform::test::SeededRandom::Steps<Vst3Step>(40, [&] {
        Vst3Step step{Vst3Step::Kind(random.weighted({10, 2, 2, 1, 1, 1})), 0, 44100.0, {}};
        if (step.kind == Vst3Step::Process) {
            step.value = 16 << random.below(5);
            for (int n = random.below(5); n > 0; --n)
                step.midi.push_back(wrappers::test::RandomMessage(random, -5, step.value + 14));
        } else if (step.kind == Vst3Step::Setup) {
            step.value = 32 << random.below(3);
            step.rate = random.below(2) ? 48000.0 : 44100.0;
        }
        return step;
    });
}

std::string DescribeVst3Step(const Vst3Step& step)
{
    static const char* const kNames[] = {"process", "set-up", "activate", "deactivate", "processing on",
                                         "processing off"};
    return std::string(kNames[step.kind]) + " " + std::to_string(step.value) + " " + wrappers::test::Describe(step.midi);
}

TEST_F(ProcessingTest, EveryCallWritesItsOutputsAndItsEventsReachTheCoreInItOrEndTheirNotes)
{
    Vst3HostSequence::shared = instance.get();
    EXPECT_EQ((platform::test::FirstFailingRun<Vst3HostSequence, Vst3Step>(
                  platform::test::SequenceRange::FromEnvironment("VST3_HOST", 20), Vst3Steps, DescribeVst3Step)),
              "");
}

class FruityProcessingTest : public WrapperFixture {};

// Another instance made while one runs leaves the running one's host: under
// "Fruity Wrapper" its next set-up still makes the knobs linear. Before,
// every new instance emptied the host's name the instances shared.
TEST_F(FruityProcessingTest, AnotherInstanceLeavesTheRunningOnesHost)
{
    loadHost("Fruity Wrapper");
    auto instance = initialized();
    EXPECT_EQ(instance->controller2()->setKnobMode(kCircularMode), Steinberg::kResultOk);
    auto another = host->create(0);
    ASSERT_NE(another, nullptr);
    instance->setup(kRealtime, 64);
    EXPECT_EQ(lastCall("editorKnobMode")->a, 2);
}

TEST_F(FruityProcessingTest, FruityWrapperGetsLinearKnobsAtEverySetup)
{
    loadHost("Fruity Wrapper");
    auto instance = initialized();
    EXPECT_EQ(instance->controller2()->setKnobMode(kCircularMode), Steinberg::kResultOk);
    EXPECT_EQ(lastCall("editorKnobMode")->a, 0);
    instance->setup(kRealtime, 64);
    EXPECT_EQ(lastCall("editorKnobMode")->a, 2);
    EXPECT_EQ(instance->controller2()->setKnobMode(kRelativCircularMode), Steinberg::kResultOk);
    EXPECT_EQ(lastCall("editorKnobMode")->a, 1);
    instance->setup(kRealtime, 64);
    EXPECT_EQ(lastCall("editorKnobMode")->a, 2);
}

} // namespace
