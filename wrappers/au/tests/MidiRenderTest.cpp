// MIDI from the host into the core's event blocks, render calls with time
// information, notifications of the core's automation.
#include "platform/carbon/Gestalt.h"
#include "platform/system/Log.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "wrappers/common/testing/HostMidiRule.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace autest {
namespace {

using wrappers::test::TestCoreEvent;

class MidiRender : public AUWrapperTest {
protected:
    std::vector<TestCoreEvent> Events() const
    {
        const int32_t count = std::min<int32_t>(mCore->eventCount, wrappers::test::kTestCoreMaxEvents);
        return {mCore->events, mCore->events + count};
    }
    void DualScheduling()
    {
        ASSERT_EQ(mHost->Set(kMusicDeviceProperty_DualSchedulingMode, kAudioUnitScope_Global, 0, UInt32(1)), noErr);
    }
};

TEST_F(MidiRender, NotesReachTheCoreWithNoteOffAsVelocityZero)
{
    ASSERT_TRUE(OpenInitialized());
    EXPECT_EQ(mHost->Midi(0x92, 60, 100, 5), noErr);
    EXPECT_EQ(mHost->Midi(0x82, 60, 64, 9), noErr);
    EXPECT_EQ(mHost->Midi(0xB2, 7, 90, 11), noErr);
    EXPECT_EQ(mHost->SysEx({0xF0, 0x41, 0x10, 0xF7}), noErr);
    ASSERT_EQ(mHost->Render(64), noErr);
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    // In time order: the SysEx (no offset: the block's start) first.
    EXPECT_EQ(events[0].type, kVstSysExType);
    EXPECT_EQ(events[0].deltaFrames, 0);
    EXPECT_EQ(events[0].sysexLength, 4);
    EXPECT_EQ(events[0].sysexLast, 0xF7);
    const uint8_t expected[3][3] = {{0x92, 60, 100}, {0x92, 60, 0}, {0xB2, 7, 90}};
    const int32_t deltas[3] = {5, 9, 11};
    for (int i = 0; i < 3; ++i) {
        const TestCoreEvent& event = events[size_t(i + 1)];
        EXPECT_EQ(event.type, kVstMidiType);
        EXPECT_EQ(event.midi[0], expected[i][0]) << i;
        EXPECT_EQ(event.midi[1], expected[i][1]) << i;
        EXPECT_EQ(event.midi[2], expected[i][2]) << i;
        EXPECT_EQ(event.deltaFrames, deltas[i]) << i;
        EXPECT_EQ(event.flags, 0) << i;
    }
    // Nothing new: no processEvents in the next cycle.
    ASSERT_EQ(mHost->Render(64), noErr);
    EXPECT_EQ(mCore->Count("processEvents"), 1);
}

// A note or message the core cannot get as it was sent is refused, counted
// and logged from the main thread (here the unit's reset); the events
// around it arrive. Before, a note in group 32 reached the core as a
// controller change (0xB0), in group 96 as a SysEx start (0xF0), and a
// pitch or velocity of 200 as 0xC8, a status byte.
TEST_F(MidiRender, NotesAndMessagesTheCoreCannotTakeAsSentAreRefusedAndCounted)
{
    ASSERT_TRUE(OpenInitialized());
    platform::log::Capture log;
    const auto start = [&](MusicDeviceGroupID group, Float32 pitch, Float32 velocity) {
        const MusicDeviceNoteParams params{2, pitch, velocity};
        NoteInstanceID id = 0;
        return MusicDeviceStartNote(mHost->Unit(), kMusicNoteEvent_Unused, group, &id, 0, &params);
    };
    const auto stop = [&](MusicDeviceGroupID group, NoteInstanceID note) {
        return MusicDeviceStopNote(mHost->Unit(), group, note, 0);
    };
    struct Case {
        const char* what;
        std::function<OSStatus()> send;
        OSStatus answer;
    } cases[] = {
        {"a note in group 32", [&] { return start(32, 60, 100); }, kAudioUnitErr_InvalidElement},
        {"a note in group 96", [&] { return start(96, 60, 100); }, kAudioUnitErr_InvalidElement},
        {"a note in group 16", [&] { return start(16, 60, 100); }, kAudioUnitErr_InvalidElement},
        {"a pitch of 200", [&] { return start(0, 200, 100); }, kAudioUnitErr_InvalidPropertyValue},
        {"a velocity of 200", [&] { return start(0, 60, 200); }, kAudioUnitErr_InvalidPropertyValue},
        {"a velocity of 128", [&] { return start(0, 60, 128); }, kAudioUnitErr_InvalidPropertyValue},
        {"a negative pitch", [&] { return start(0, -1, 100); }, kAudioUnitErr_InvalidPropertyValue},
        {"a pitch that is no number", [&] { return start(0, std::nanf(""), 100); }, kAudioUnitErr_InvalidPropertyValue},
        {"a note stopped in group 20", [&] { return stop(20, 60); }, kAudioUnitErr_InvalidElement},
        {"note 200 stopped", [&] { return stop(0, 200); }, kAudioUnitErr_InvalidPropertyValue},
        {"a controller value of 200", [&] { return mHost->Midi(0xB1, 7, 200); }, kAudioUnitErr_InvalidPropertyValue},
        {"a controller number of 300", [&] { return mHost->Midi(0xB1, 300, 5); }, kAudioUnitErr_InvalidPropertyValue},
        {"a note-on velocity of 200", [&] { return mHost->Midi(0x91, 60, 200); }, kAudioUnitErr_InvalidPropertyValue},
        {"a program of 128", [&] { return mHost->Midi(0xC1, 128, 0); }, kAudioUnitErr_InvalidPropertyValue},
        {"a status beyond a byte", [&] { return mHost->Midi(0x1B1, 7, 5); }, kAudioUnitErr_InvalidPropertyValue},
        {"a system message", [&] { return mHost->Midi(0xF2, 1, 1); }, kAudioUnitErr_InvalidPropertyValue},
        {"a data byte for a status", [&] { return mHost->Midi(0x31, 7, 5); }, kAudioUnitErr_InvalidPropertyValue},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(), c.answer) << c.what;
        EXPECT_EQ(mHost->Render(64), noErr);
        EXPECT_EQ(mCore->eventCount, 0) << c.what << " reached the core";
    }
    // Whole ones still arrive: a program change ignores its second byte.
    EXPECT_EQ(start(15, 127, 127), noErr);
    EXPECT_EQ(mHost->Midi(0xC1, 5, 200), noErr);
    ASSERT_EQ(mHost->Render(64), noErr);
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].midi[0], 0x9F);
    EXPECT_EQ(events[0].midi[1], 127);
    EXPECT_EQ(events[0].midi[2], 127);
    EXPECT_EQ(events[1].midi[0], 0xC1);
    EXPECT_EQ(events[1].midi[1], 5);
    // Told once, off the audio thread, with the count.
    ASSERT_EQ(std::size(cases), 17u);
    ASSERT_EQ(AudioUnitReset(mHost->Unit(), kAudioUnitScope_Global, 0), noErr);
    EXPECT_TRUE(log.Contains("ERROR: 17 MIDI events from the host refused")) << log.Text();
}

TEST_F(MidiRender, DualSchedulingSplitsScheduledAndRealtimeEventsAndShiftsBackwardOnes)
{
    ASSERT_TRUE(OpenInitialized());
    DualScheduling();
    mHost->Midi(0x90, 60, 100, 0x01000010);
    mHost->Midi(0x90, 61, 100, 0x00000010);
    mHost->Midi(0x90, 62, 100, 0x01000014);
    mHost->Midi(0x90, 63, 100, 0x0100000A);
    ASSERT_EQ(mHost->Render(64), noErr);
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].deltaFrames, 16);
    EXPECT_EQ(events[0].flags, 0);
    EXPECT_EQ(events[1].deltaFrames, 16);
    EXPECT_EQ(events[1].flags, kVstMidiEventIsRealtime);
    EXPECT_EQ(events[2].deltaFrames, 20);
    EXPECT_EQ(events[3].deltaFrames, 20) << "moved to the previous event's position";
}

TEST_F(MidiRender, EventsDuringARenderComeWithTheNext)
{
    ASSERT_TRUE(OpenInitialized());
    ASSERT_EQ(mHost->SetInput(0.0f, 0.0f), noErr);
    mHost->Midi(0x90, 60, 100);
    bool sent = false;
    mHost->SetDuringRender([&] {
        if (!sent) {
            sent = true;
            mHost->Midi(0x90, 61, 100);
        }
    });
    ASSERT_EQ(mHost->Render(32), noErr);
    ASSERT_EQ(mHost->Render(32), noErr);
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].midi[1], 60);
    EXPECT_EQ(events[0].block, 0);
    EXPECT_EQ(events[1].midi[1], 61);
    EXPECT_EQ(events[1].block, 1);
}

TEST_F(MidiRender, EventsFromAnotherThreadWhileTheAudioThreadRenders)
{
    ASSERT_TRUE(OpenInitialized(64));
    constexpr int kSent = 600;
    std::thread sender([&] {
        for (int i = 0; i < kSent; ++i)
            mHost->Midi(0x90, UInt32(i % 128), 100, UInt32(i % 64));
    });
    ASSERT_EQ(mHost->RenderOnAudioThread(40, 64), noErr);
    sender.join();
    ASSERT_EQ(mHost->Render(64), noErr); // whatever came after the last slice
    ASSERT_EQ(mHost->Render(64), noErr);
    EXPECT_EQ(mCore->eventCount, kSent);
}

// Events collected between two render calls all reach the core in the next
// one, whatever the core got in the render before; only more than the ring
// holds between two render calls are dropped.
TEST_F(MidiRender, OnlyMoreEventsThanTheRingHoldsBetweenTwoRendersAreDropped)
{
    ASSERT_TRUE(OpenInitialized());
    struct Case {
        int first, second;       // events sent before each of two renders
        int gotFirst, gotSecond; // events the core gets in each
    } cases[] = {
        {1000, 100, 1000, 100},
        {1100, 5, 1024, 5},
        {3, 1024, 3, 1024},
        {0, 1030, 0, 1024},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        const int bursts[2] = {c.first, c.second};
        const int got[2] = {c.gotFirst, c.gotSecond};
        for (int k = 0; k < 2; ++k) {
            const int32_t before = mCore->eventCount;
            for (int i = 0; i < bursts[k]; ++i, ++sent)
                EXPECT_EQ(mHost->Midi(0x90, UInt32(sent % 128), 100, UInt32(i % 64)), noErr);
            ASSERT_EQ(mHost->Render(64), noErr);
            EXPECT_EQ(mCore->eventCount - before, got[k]) << "render " << k;
        }
    }
    // The second burst of the first case arrived whole, in time order (its
    // offsets in order, equal ones as sent).
    const auto events = Events();
    ASSERT_GE(events.size(), 1100u);
    std::vector<int> sentOrder(100);
    std::iota(sentOrder.begin(), sentOrder.end(), 1000);
    std::stable_sort(sentOrder.begin(), sentOrder.end(), [](int a, int b) { return (a - 1000) % 64 < (b - 1000) % 64; });
    for (size_t k = 0; k < sentOrder.size(); ++k) {
        const int i = sentOrder[k];
        EXPECT_EQ(events[1000 + k].midi[1], i % 128) << i;
        EXPECT_EQ(events[1000 + k].deltaFrames, (i - 1000) % 64) << i;
    }
}

// Offsets outside the render call's frames (past its end, far beyond it
// without dual scheduling) or out of order reach the core inside the call,
// in time order, and the moves are counted in the log. Before, an offset
// of 100,000 reached the core as it was (the core's clock sent every clock
// up to it in this block, over a hundred of them) and the events kept their
// arrival order (clocks stamped ahead of an earlier note).
TEST_F(MidiRender, OffsetsOutsideTheCallOrOutOfOrderReachTheCoreInsideItInTimeOrder)
{
    ASSERT_TRUE(OpenInitialized(64));
    platform::log::Capture log;
    EXPECT_EQ(mHost->Midi(0x90, 60, 100, 40), noErr);
    EXPECT_EQ(mHost->Midi(0x90, 61, 100, 100000), noErr);
    EXPECT_EQ(mHost->Midi(0x90, 62, 100, 10), noErr);
    EXPECT_EQ(mHost->Midi(0x90, 63, 100, 64), noErr);
    ASSERT_EQ(mHost->Render(64), noErr);
    std::vector<std::pair<int, int32_t>> seen;
    for (const TestCoreEvent& event : Events())
        seen.emplace_back(event.midi[1], event.deltaFrames);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int32_t>>{{62, 10}, {60, 40}, {63, 63}, {61, 63}}));
    ASSERT_EQ(AudioUnitReset(mHost->Unit(), kAudioUnitScope_Global, 0), noErr);
    EXPECT_EQ(log.Count("ERROR: 2 MIDI events from the host had an offset outside their render call"), 1u)
        << log.Text();
}

// A note's end that finds the queue full (more than it holds between two
// render calls) is dropped and the note ended all the same: the next render
// call begins with its end, before the events the queue held. Before, the
// note kept sounding.
TEST_F(MidiRender, ANoteEndTheFullQueueDropsIsEndedInTheNextRender)
{
    ASSERT_TRUE(OpenInitialized(64));
    EXPECT_EQ(mHost->Midi(0x91, 60, 100, 0), noErr);
    ASSERT_EQ(mHost->Render(64), noErr);
    for (int i = 0; i < wrappers::au::kRingSize; ++i)
        EXPECT_EQ(mHost->Midi(0xB1, 7, UInt32(i % 128), 0), noErr);
    EXPECT_EQ(mHost->Midi(0x81, 60, 0, 5), noErr) << "dropped and counted, as the queue's other drops";
    const int32_t before = mCore->eventCount;
    ASSERT_EQ(mHost->Render(64), noErr);
    ASSERT_EQ(mCore->eventCount - before, wrappers::au::kRingSize + 1);
    const TestCoreEvent end = Events()[size_t(before)];
    EXPECT_EQ(end.midi[0], 0x81);
    EXPECT_EQ(end.midi[1], 60);
    EXPECT_EQ(end.deltaFrames, 0);
}

// Generated host sequences over one unit: MIDI between render calls
// (notes, the hold pedal, all notes off; offsets inside and outside the
// call), render calls within and beyond the slice size, the slice size, the
// bypass property, Reset and the sample rate changed, in any order. After
// each render call every output holds what the core wrote in it (the test
// core's levels change with every call), and the MIDI since the last render
// call reached the core in it (HostMidiRule); a call beyond the slice size
// is refused by the SDK and its MIDI comes with the next one.
// TALVO_AU_HOST_SEQUENCES and _SEED for a soak.
struct AuStep {
    enum Kind { Midi, Render, SliceSize, Bypass, Reset, Rate } kind;
    int32_t value; // render: frames; slice size; bypass 0/1; rate
    wrappers::test::RuleEvent midi;
};

class AuHostSequence {
public:
    static inline AUTestHost* host = nullptr;
    static inline wrappers::test::TestCoreControl* core = nullptr;

    // One unit for every sequence: each begins it initialised at a slice of
    // 256 frames, not bypassed, with nothing sounding at the core (a render
    // call after all notes off and the pedal up on both channels).
    AuHostSequence()
    {
        (void)host->Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, UInt32(0));
        (void)host->SetMaxFrames(256);
        for (UInt32 channel = 0; channel < 2; ++channel) {
            (void)host->Midi(0xB0 | channel, 123, 0);
            (void)host->Midi(0xB0 | channel, 64, 0);
        }
        (void)host->Render(64);
    }

    std::string run(const AuStep& step)
    {
        switch (step.kind) {
        case AuStep::Midi: {
            const uint8_t* m = step.midi.midi;
            if (host->Midi(m[0], m[1], m[2], UInt32(step.midi.delta)) != noErr)
                return "MIDI refused";
            // A note's end reaches the core as a note on at velocity 0.
            const bool end = (m[0] & 0xF0) == 0x80;
            mPending.push_back({{uint8_t(end ? 0x90 | (m[0] & 0x0F) : m[0]), m[1], uint8_t(end ? 0 : m[2])},
                                step.midi.delta});
            return {};
        }
        case AuStep::Render:
            return Render(step.value);
        case AuStep::SliceSize:
            mSlice = step.value;
            return host->SetMaxFrames(UInt32(step.value)) == noErr ? "" : "slice size refused";
        case AuStep::Bypass:
            return host->Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, UInt32(step.value)) == noErr
                       ? ""
                       : "bypass refused";
        case AuStep::Reset:
            return AudioUnitReset(host->Unit(), kAudioUnitScope_Global, 0) == noErr ? "" : "reset refused";
        case AuStep::Rate:
            if (host->Uninitialize() != noErr || host->SetSampleRate(step.value) != noErr || host->Initialize() != noErr)
                return "rate refused";
            return {};
        }
        return {};
    }

private:
    std::string Render(int32_t frames)
    {
        core->config.outputStep = float(++mRenders) / 64.0f;
        core->eventCount = 0;
        const OSStatus status = host->Render(UInt32(frames));
        if (frames > mSlice)
            return status == kAudioUnitErr_TooManyFramesToProcess && core->eventCount == 0
                       ? ""
                       : "a call beyond the slice size was not refused whole";
        if (status != noErr)
            return "render refused";
        for (UInt32 bus = 0; bus < host->OutputBuses(); ++bus)
            for (UInt32 channel = 0; channel < 2; ++channel) {
                const float level = float(2 * bus + channel + 1) * core->config.outputStep;
                for (float sample : host->Output(bus, channel))
                    if (sample != level)
                        return "output " + std::to_string(2 * bus + channel) + " holds " + std::to_string(sample) +
                               ", not what the core wrote (" + std::to_string(level) + ")";
            }
        std::vector<wrappers::test::RuleEvent> got;
        for (int32_t i = 0; i < std::min<int32_t>(core->eventCount, wrappers::test::kTestCoreMaxEvents); ++i)
            got.push_back({{core->events[i].midi[0], core->events[i].midi[1], core->events[i].midi[2]},
                           core->events[i].deltaFrames});
        const std::vector<wrappers::test::RuleEvent> sent = std::exchange(mPending, {});
        return mRule.Block(sent, frames, true, got);
    }

    int32_t mSlice = 256;
    int mRenders = 0;
    std::vector<wrappers::test::RuleEvent> mPending;
    wrappers::test::HostMidiRule mRule;
};

std::vector<AuStep> AuSteps(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    return platform::test::SeededRandom::Steps<AuStep>(50, [&] {
        AuStep step{AuStep::Kind(random.weighted({12, 6, 1, 1, 1, 1})), 0, {}};
        switch (step.kind) {
        case AuStep::Midi:
            step.midi = wrappers::test::RandomMessage(random, 0, 299);
            break;
        case AuStep::Render:
            step.value = 32 << random.below(4);
            break;
        case AuStep::SliceSize:
            step.value = 64 << random.below(3);
            break;
        case AuStep::Bypass:
            step.value = random.below(2);
            break;
        case AuStep::Rate:
            step.value = random.below(2) ? 48000 : 44100;
            break;
        default:
            break;
        }
        return step;
    });
}

std::string DescribeAuStep(const AuStep& step)
{
    static const char* const kNames[] = {"MIDI", "render", "slice size", "bypass", "reset", "rate"};
    return std::string(kNames[step.kind]) + " " + std::to_string(step.value) +
           (step.kind == AuStep::Midi ? " " + wrappers::test::Describe({step.midi}) : "");
}

TEST_F(MidiRender, EveryRenderWritesItsOutputsAndItsMidiReachesTheCoreInItOrEndsItsNotes)
{
    ASSERT_TRUE(OpenInitialized(256));
    AuHostSequence::host = mHost.get();
    AuHostSequence::core = mCore;
    EXPECT_EQ((platform::test::FirstFailingRun<AuHostSequence, AuStep>(
                  platform::test::SequenceRange::FromEnvironment("AU_HOST", 20), AuSteps, DescribeAuStep)),
              "");
}

// Between two render calls the queue keeps 128 dumps of the largest size it
// takes, wherever its byte area's end falls among them: the area starting
// at 0, and after a single dump went through.
TEST_F(MidiRender, DumpsOfTheLargestSizeUpToTheQueuesBytesBetweenTwoRendersAllArrive)
{
    ASSERT_TRUE(OpenInitialized(64));
    constexpr uint32_t kLargest = wrappers::au::CAUEventQueue::kLargestSysEx;
    constexpr int kDumps = int(wrappers::au::CAUEventQueue::kSysExBytes / kLargest);
    const auto dump = [](size_t size, int n) {
        std::vector<UInt8> bytes(size, UInt8(n & 0x7F));
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        return bytes;
    };
    for (const size_t before : {size_t(0), size_t(524)}) {
        SCOPED_TRACE(before);
        if (before) {
            ASSERT_EQ(mHost->SysEx(dump(before, 0)), noErr);
            ASSERT_EQ(mHost->Render(64), noErr);
        }
        const int32_t first = mCore->eventCount;
        for (int n = 0; n < kDumps; ++n)
            ASSERT_EQ(mHost->SysEx(dump(kLargest, n)), noErr);
        ASSERT_EQ(mHost->Render(64), noErr);
        ASSERT_EQ(mCore->eventCount - first, kDumps);
        const auto events = Events();
        for (int n = 0; n < kDumps; ++n) {
            const TestCoreEvent& event = events[size_t(first + n)];
            const std::vector<UInt8> bytes = dump(kLargest, n);
            EXPECT_EQ(event.type, kVstSysExType) << n;
            EXPECT_EQ(event.sysexLength, int32_t(kLargest)) << n;
            EXPECT_EQ(event.sysexSum, std::accumulate(bytes.begin(), bytes.end(), 0u)) << n;
        }
    }
}

// Host threads that deliver MIDI and SysEx at once. Writer w's event n is
// a note on channel w carrying n (data 1 and 2), every eighth a SysEx dump
// carrying w and n in its head, of 5 to 34 bytes; the core's record of an
// event tells whose it was and whether it arrived whole.
class SeveralHostThreads : public MidiRender {
protected:
    static constexpr int kWriters = 3;

    static std::vector<UInt8> Dump(int writer, int n)
    {
        std::vector<UInt8> bytes(size_t(5 + n % 30), UInt8((writer + n) & 0x7F));
        bytes[0] = 0xF0;
        bytes[1] = UInt8(writer);
        bytes[2] = UInt8(n & 0x7F);
        bytes[3] = UInt8(n >> 7);
        bytes.back() = 0xF7;
        return bytes;
    }
    void Send(int writer, int n)
    {
        if (n % 8 == 7)
            EXPECT_EQ(mHost->SysEx(Dump(writer, n)), noErr);
        else
            EXPECT_EQ(mHost->Midi(0x90 | UInt32(writer), UInt32(n & 0x7F), UInt32(n >> 7), UInt32(n % 64)), noErr);
    }
    // Every writer sends `count` events at once on threads of its own while
    // this thread runs `meanwhile`.
    void SendAtOnce(int count, const std::function<void()>& meanwhile = {})
    {
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([this, w, count] {
                for (int n = 0; n < count; ++n)
                    Send(w, n);
            });
        if (meanwhile)
            meanwhile();
        for (std::thread& writer : writers)
            writer.join();
    }
    // Each render call's events in time order: offsets in order, and a
    // writer's events at one offset as it sent them.
    void ExpectTimeOrder() const
    {
        const auto events = Events();
        for (size_t i = 1; i < events.size(); ++i) {
            const TestCoreEvent& a = events[i - 1];
            const TestCoreEvent& b = events[i];
            if (a.block != b.block)
                continue;
            EXPECT_LE(a.deltaFrames, b.deltaFrames) << "event " << i;
            if (a.deltaFrames == b.deltaFrames && a.type == kVstMidiType && b.type == kVstMidiType &&
                (a.midi[0] & 0x0F) == (b.midi[0] & 0x0F)) {
                EXPECT_LT(a.midi[1] | a.midi[2] << 7, b.midi[1] | b.midi[2] << 7) << "event " << i;
            }
        }
    }
    // The events per writer as the core got them, in its order, each checked
    // whole.
    std::vector<std::vector<int>> Arrived() const
    {
        std::vector<std::vector<int>> arrived(kWriters);
        for (const TestCoreEvent& event : Events()) {
            const bool sysEx = event.type == kVstSysExType;
            const int w = sysEx ? event.sysexHead[1] : event.midi[0] & 0x0F;
            const int n = sysEx ? event.sysexHead[2] | event.sysexHead[3] << 7 : event.midi[1] | event.midi[2] << 7;
            if (w >= kWriters) {
                ADD_FAILURE() << "an event of no writer";
                continue;
            }
            if (sysEx) {
                const std::vector<UInt8> dump = Dump(w, n);
                EXPECT_EQ(event.sysexLength, int32_t(dump.size())) << w << " " << n;
                EXPECT_EQ(event.sysexSum, std::accumulate(dump.begin(), dump.end(), 0u)) << w << " " << n;
            } else {
                EXPECT_EQ(event.midi[0], 0x90 | w);
                EXPECT_EQ(event.deltaFrames, n % 64) << w << " " << n;
            }
            arrived[size_t(w)].push_back(n);
        }
        return arrived;
    }
    // The events the wrapper reported dropped (its count reaches the log off
    // the audio thread; Uninitialize reports what is left).
    static uint64_t DroppedIn(const platform::log::Capture& log)
    {
        uint64_t dropped = 0;
        const std::string text = log.Text();
        for (size_t at = text.find("ERROR: "); at != std::string::npos; at = text.find("ERROR: ", at + 1)) {
            unsigned long long count = 0;
            if (std::sscanf(text.c_str() + at, "ERROR: %llu MIDI events dropped", &count) == 1)
                dropped += count;
        }
        return dropped;
    }
};

// Between two render calls the queue holds 1,024 events: the three writers'
// 1,200 fill it, and as nothing frees it before the render, each writer's
// events that arrive are its first ones, whole and in time order; the rest
// are dropped whole and counted.
TEST_F(SeveralHostThreads, FillingTheQueueKeepsEachWritersFirstEventsWholeAndCountsTheRest)
{
    ASSERT_TRUE(OpenInitialized(64));
    platform::log::Capture log;
    SendAtOnce(400);
    ASSERT_EQ(mHost->Render(64), noErr);
    std::vector<std::vector<int>> arrived = Arrived();
    ExpectTimeOrder();
    size_t total = 0;
    for (std::vector<int>& events : arrived) {
        std::sort(events.begin(), events.end());
        std::vector<int> first(events.size());
        std::iota(first.begin(), first.end(), 0);
        EXPECT_EQ(events, first);
        total += events.size();
    }
    EXPECT_EQ(total, 1024u);
    ASSERT_EQ(mHost->Uninitialize(), noErr);
    EXPECT_EQ(DroppedIn(log), 3u * 400 - 1024);
}

// The writers send while the audio thread renders: each writer's events
// reach the core whole and in time order, or are dropped whole and counted.
TEST_F(SeveralHostThreads, EventsSentWhileTheAudioThreadRendersArriveWholeInEachWritersOrder)
{
    ASSERT_TRUE(OpenInitialized(64));
    platform::log::Capture log;
    constexpr int kCount = 300;
    SendAtOnce(kCount, [&] { EXPECT_EQ(mHost->RenderOnAudioThread(40, 64), noErr); });
    ASSERT_EQ(mHost->Render(64), noErr); // what came after the last slice
    ExpectTimeOrder();
    size_t total = 0;
    for (std::vector<int> events : Arrived()) {
        std::sort(events.begin(), events.end());
        EXPECT_EQ(std::adjacent_find(events.begin(), events.end()), events.end()) << "an event twice";
        total += events.size();
    }
    ASSERT_EQ(mHost->Uninitialize(), noErr);
    EXPECT_EQ(total + DroppedIn(log), size_t(kWriters) * kCount);
}

TEST_F(MidiRender, ARenderThatFailsOnAMissingBusStillEndsRendering)
{
    ASSERT_TRUE(Open());
    ASSERT_EQ(mHost->SetBusCount(kAudioUnitScope_Output, 1), noErr);
    ASSERT_EQ(mHost->SetMaxFrames(64), noErr);
    ASSERT_EQ(mHost->Initialize(), noErr);
    mHost->Midi(0x90, 60, 100);
    EXPECT_EQ(mHost->Render(64), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(mCore->eventCount, 1) << "the cycle's events reached the core";
    mHost->Midi(0x90, 61, 100);
    EXPECT_EQ(mHost->Render(64), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(mCore->eventCount, 2) << "the failed call freed its events for the next one";
    EXPECT_EQ(wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterGetCurrentProcessLevel), 1);
}

TEST_F(MidiRender, TheAccumulatingPathStartsFromSilence)
{
    mCore->config.canReplacing = false;
    ASSERT_TRUE(OpenInitialized());
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(mHost->Render(16), noErr);
        EXPECT_EQ(mHost->Output(2, 1)[15], 6 * mCore->config.outputStep);
    }
    EXPECT_EQ(mCore->Count("process"), 2);
    EXPECT_EQ(mCore->Count("processReplacing"), 0);
}

TEST_F(MidiRender, InputReachesTheCore)
{
    ASSERT_TRUE(OpenInitialized());
    ASSERT_EQ(mHost->SetInput(0.25f, 0.5f), noErr);
    ASSERT_EQ(mHost->Render(16), noErr);
    const float step = mCore->config.outputStep;
    EXPECT_EQ(mHost->Output(0, 0)[3], 1 * step + 0.25f);
    EXPECT_EQ(mHost->Output(0, 1)[3], 2 * step + 0.5f);
}

TEST_F(MidiRender, TimeInformationFromTheStampAndTheHostsCallbacks)
{
    ASSERT_TRUE(OpenInitialized());
    HostCallbacks callbacks;
    callbacks.beatAndTempo = true;
    callbacks.beat = 8.0;
    callbacks.tempo = 96.0;
    callbacks.musicalTime = true;
    callbacks.toNextBeat = 100;
    callbacks.numerator = 3.7f;
    callbacks.denominator = 8;
    callbacks.downBeat = 6.0;
    ASSERT_EQ(mHost->SetHostCallbacks(callbacks), noErr);
    // The first slice's position counts as unchanged: its flags are the
    // previous ones. The second one's are its own.
    ASSERT_EQ(mHost->Render(32), noErr);
    SMPTETime smpte{};
    smpte.mType = 5;
    smpte.mCounter = 1234;
    mHost->SetSmpte(smpte);
    mHost->SetTimeStampFlags(kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid |
                             kAudioTimeStampSMPTETimeValid);
    ASSERT_EQ(mHost->Render(32), noErr);
    const VstTimeInfo& time = mCore->timeSeen;
    EXPECT_EQ(time.smpteFrameRate, 4);
    EXPECT_EQ(time.smpteOffset, 1234);
    EXPECT_EQ(time.tempo, 96.0);
    EXPECT_EQ(time.ppqPos, 8.0);
    EXPECT_EQ(time.samplesToNextClock, 2400);
    EXPECT_EQ(time.timeSigNumerator, 3);
    EXPECT_EQ(time.timeSigDenominator, 8);
    EXPECT_EQ(time.barStartPos, 6.0);
    EXPECT_EQ(time.sampleRate, 44100.0);
    const VstInt32 expectedFlags = kVstSmpteValid | kVstNanosValid | kVstTempoValid | kVstPpqPosValid |
                                   kVstClockValid | kVstTimeSigValid | kVstBarsValid;
    EXPECT_EQ(time.flags & expectedFlags, expectedFlags);
}

TEST_F(MidiRender, TransportIsInferredWithoutTheHostsState)
{
    ASSERT_TRUE(OpenInitialized());
    HostCallbacks callbacks;
    callbacks.beatAndTempo = true;
    ASSERT_EQ(mHost->SetHostCallbacks(callbacks), noErr);
    const auto render = [&](double beat) {
        mHost->Callbacks().beat = beat;
        EXPECT_EQ(mHost->Render(32), noErr);
        return mCore->timeSeen.flags & (kVstTransportPlaying | kVstTransportChanged);
    };
    ASSERT_EQ(mHost->Render(32), noErr); // position 0: unchanged from the start
    EXPECT_EQ(render(1.0), kVstTransportPlaying | kVstTransportChanged);
    EXPECT_EQ(render(2.0), kVstTransportPlaying);
    // A slice without a sample time: the position counts as unchanged.
    const VstInt32 previous = mCore->timeSeen.flags;
    mHost->SetTimeStampFlags(kAudioTimeStampHostTimeValid);
    render(5.0);
    EXPECT_EQ(mCore->timeSeen.flags, previous) << "an unchanged position repeats the previous flags";
    mHost->SetTimeStampFlags(kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid);
    EXPECT_EQ(render(5.0), kVstTransportChanged) << "the position moved, the beat did not: stopped";
    EXPECT_EQ(render(5.0), 0);
}

struct HostCase {
    const char* identifier;
    const char* version;
    bool reportsTransport;
};

TEST_F(MidiRender, TransportStateOfHostsThatReportIt)
{
    const HostCase cases[] = {
        {"de.emagic.Logic", "6.4.4", false},
        {"de.emagic.Logic", "6.4.5", true},
        {"info.emagic.logic", "7.0", true},
        {"info.emagic.Logic", "6.4", false},  // shorter text: its missing characters are smaller
        {"com.apple.garageband", "1.0", false},
        {"com.apple.GarageBand", "1.0.1", false}, // compared over three characters
        {"com.apple.garageband", "1.1", true},
        {"com.example.Other", "0.1", true},
        {"com.example.NoVersion", "", true},
    };
    for (const HostCase& test : cases) {
        SCOPED_TRACE(std::string(test.identifier) + " " + test.version);
        mHost.reset();
        UseHost({test.identifier, test.version, "Host"});
        mCore->Reset();
        ASSERT_TRUE(OpenInitialized());
        HostCallbacks callbacks;
        callbacks.transport = true;
        callbacks.playing = true;
        ASSERT_EQ(mHost->SetHostCallbacks(callbacks), noErr);
        mHost->HoldSampleTime(true);
        ASSERT_EQ(mHost->Render(32), noErr);
        EXPECT_EQ((mCore->timeSeen.flags & kVstTransportPlaying) != 0, test.reportsTransport);
    }
}

TEST_F(MidiRender, AutomationNotificationsWithQuickTime7)
{
    ASSERT_TRUE(OpenInitialized());
    mHost->TakeHeard();
    CVSTPlugIn* core = mCore->lastCore;
    wrappers::test::TestCoreCallHost(core, audioMasterBeginEdit, 2);
    wrappers::test::TestCoreCallHost(core, audioMasterAutomate, 2, 0, nullptr, 0.5f);
    wrappers::test::TestCoreCallHost(core, audioMasterEndEdit, 2);
    const auto heard = mHost->TakeHeard();
    ASSERT_EQ(heard.size(), 3u);
    const UInt32 types[] = {kAudioUnitEvent_BeginParameterChangeGesture, kAudioUnitEvent_ParameterValueChange,
                            kAudioUnitEvent_EndParameterChangeGesture};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(heard[i].kind, Heard::Kind::Event);
        EXPECT_EQ(heard[i].type, types[i]);
        EXPECT_EQ(heard[i].id, 2u);
    }
}

TEST_F(MidiRender, AutomationNotificationsWithoutQuickTime7)
{
    platform::carbon::SetGestalt(0x7174696D /* 'qtim' */, 0x06508000);
    ASSERT_TRUE(OpenInitialized());
    mHost->TakeHeard();
    CVSTPlugIn* core = mCore->lastCore;
    wrappers::test::TestCoreCallHost(core, audioMasterBeginEdit, 2);
    wrappers::test::TestCoreCallHost(core, audioMasterAutomate, 2, 0, nullptr, 0.5f);
    wrappers::test::TestCoreCallHost(core, audioMasterEndEdit, 2);
    const auto heard = mHost->TakeHeard();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].kind, Heard::Kind::ParameterListener);
    EXPECT_EQ(heard[1].kind, Heard::Kind::ParameterSet);
    EXPECT_EQ(heard[1].value, 0.5f);
    EXPECT_EQ(mCore->values[0][2], 0.5f) << "the parameter was set through the unit";
    EXPECT_EQ(heard[2].kind, Heard::Kind::ParameterListener);
}

// The core's begin and end edit are answered 1 only when the host's
// listeners were told: for a parameter the unit does not have (the test
// core's fifth of four) the notification is refused, logged, and the core
// hears 0; with QuickTime 7 (a gesture event) and before it (a listener
// notification).
TEST_F(MidiRender, AGestureTheListenersWereNotToldOfIsAnsweredSo)
{
    struct Case {
        SInt32 quickTime;
        const char* refusedLine;
    };
    const Case cases[] = {
        {0x07608000, "AUEventListenerNotify refused"},
        {0x06508000, "AUParameterListenerNotify refused"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.quickTime);
        mHost.reset();
        platform::carbon::SetGestalt(0x7174696D /* 'qtim' */, test.quickTime);
        mCore->Reset();
        ASSERT_TRUE(OpenInitialized());
        mHost->TakeHeard();
        CVSTPlugIn* core = mCore->lastCore;
        for (int32_t opcode : {audioMasterBeginEdit, audioMasterEndEdit}) {
            SCOPED_TRACE(opcode);
            platform::log::Capture log;
            EXPECT_EQ(wrappers::test::TestCoreCallHost(core, opcode, 4), 0);
            EXPECT_TRUE(mHost->TakeHeard().empty());
            EXPECT_TRUE(log.Contains(test.refusedLine)) << log.Text();
            log.Clear();
            EXPECT_EQ(wrappers::test::TestCoreCallHost(core, opcode, 3), 1);
            EXPECT_EQ(mHost->TakeHeard().size(), 1u);
            EXPECT_FALSE(log.Contains("refused")) << log.Text();
        }
    }
}

// The core's display update is answered 1 only when the host's listeners
// were told: asked while the unit is still being made (inside the core's
// open: the unit's open call has not returned, so no listener of it can
// exist) its property events are refused and the core hears 0; once the
// unit is open, 1. Before, it heard 1 whatever became of the events.
TEST_F(MidiRender, ADisplayUpdateTheListenersWereNotToldOfIsAnsweredSo)
{
    mCore->config.numParams = 2;
    for (auto& parameter : mCore->config.params)
        parameter.automatable = true;
    VstIntPtr whileOpening = -1;
    InsideTheCoresCall seam{"open", [&] {
        whileOpening = wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterUpdateDisplay);
    }};
    seam.Arm(*mCore);
    platform::log::Capture log;
    ASSERT_TRUE(OpenInitialized());
    mCore->inside = nullptr;
    EXPECT_EQ(whileOpening, 0);
    EXPECT_TRUE(log.Contains("AUEventListenerNotify refused")) << log.Text();
    EXPECT_EQ(wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterUpdateDisplay), 1);
}

TEST_F(MidiRender, UpdateDisplayNotifiesTheParameters)
{
    mCore->config.numParams = 3;
    for (auto& parameter : mCore->config.params)
        parameter.automatable = true;
    mCore->config.params[1].automatable = false;
    ASSERT_TRUE(OpenInitialized());
    mHost->Listen(kAudioUnitProperty_ParameterInfo);
    mHost->Listen(kAudioUnitProperty_ParameterList);
    mHost->TakeHeard();
    EXPECT_EQ(wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterUpdateDisplay), 1);
    std::vector<std::pair<UInt32, AudioUnitElement>> events;
    int properties = 0;
    for (const Heard& heard : mHost->TakeHeard()) {
        if (heard.kind == Heard::Kind::Property)
            ++properties;
        else
            events.emplace_back(heard.id, heard.element);
    }
    EXPECT_EQ(properties, 2);
    EXPECT_EQ(events, (std::vector<std::pair<UInt32, AudioUnitElement>>{
                          {kAudioUnitProperty_ParameterList, 0},
                          {kAudioUnitProperty_ParameterInfo, 0},
                          {kAudioUnitProperty_ParameterValueStrings, 0},
                          {kAudioUnitProperty_ParameterInfo, 2},
                          {kAudioUnitProperty_ParameterValueStrings, 2}}));
}

} // namespace
} // namespace autest
