#include "plugin/shell/HostEventForwarder.h"
#include "plugin/shell/MidiClockGenerator.h"

#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Sent {
    std::vector<uint8_t> bytes;
    int64_t time;
};

// Records what reaches the synthesizer and the remote model.
class CRecordingTarget : public HostMidiTarget {
public:
    void sendToDevice(const uint8_t* bytes, int32_t length, int64_t time) override
    {
        mSent.push_back({std::vector<uint8_t>(bytes, bytes + length), time});
    }
    void setRealtimeHeuristic(bool on) override { mHeuristic.push_back(on); }
    void sequencerTransport(bool playing) override { mTransport.push_back(playing); }
    void sendAllSoundOff(int64_t time) override { mSoundOff.push_back(time); }
    void requestSoundOffAtNextBlock() override { ++mSoundOffRequests; }
    void setClockTempoIndex(int32_t index) override { mTempoIndex = index; }
    void clockRunningChanged() override { ++mLatencyUpdates; }

    // Everything but the clock, which runs whenever blocks are processed.
    std::vector<Sent> withoutClock() const
    {
        std::vector<Sent> found;
        for (const Sent& sent : mSent) {
            if (sent.bytes[0] != 0xF8) {
                found.push_back(sent);
            }
        }
        return found;
    }
    std::vector<Sent> withStatus(uint8_t status) const
    {
        std::vector<Sent> found;
        for (const Sent& sent : mSent) {
            if (!sent.bytes.empty() && sent.bytes[0] == status) {
                found.push_back(sent);
            }
        }
        return found;
    }

    std::vector<Sent> mSent;
    std::vector<bool> mHeuristic, mTransport;
    std::vector<int64_t> mSoundOff;
    int mSoundOffRequests = 0;
    int32_t mTempoIndex = -1;
    int mLatencyUpdates = 0;
};

VstTimeInfo timeInfo(double ppq, double tempo, int32_t flags, double samplePos = 0.0)
{
    VstTimeInfo info{};
    info.ppqPos = ppq;
    info.tempo = tempo;
    info.samplePos = samplePos;
    info.sampleRate = 44100.0;
    info.flags = flags | kVstPpqPosValid | kVstTempoValid;
    return info;
}

constexpr int32_t kPlaying = kVstTransportPlaying;
constexpr int32_t kStart = kVstTransportPlaying | kVstTransportChanged;

class MidiClock : public ::testing::Test {
protected:
    MidiClock() : mClock(mTarget)
    {
        mClock.setSampleRate(44100.0f);
        mClock.setSuspended(false);
    }

    // One real-time process call as the plug-in object makes it.
    void block(const VstTimeInfo* info, int32_t frames = 256, uint32_t advanceMs = 5)
    {
        mNow += advanceMs;
        mClock.syncToHost(info, false, mNow);
        mClock.sendClocksBefore(frames, mNow);
        mClock.markProcessTick(mNow);
        mClock.endBlock(frames);
        mSamplePos += frames;
    }
    // Blocks of a running transport from the current sample position.
    void playBlocks(int count, int32_t frames = 256, int32_t firstFlags = kPlaying)
    {
        for (int i = 0; i < count; ++i) {
            VstTimeInfo info = timeInfo(mSamplePos / 44100.0 * 2.0, 120.0, i == 0 ? firstFlags : kPlaying, mSamplePos);
            block(&info, frames);
        }
    }

    CRecordingTarget mTarget;
    CMidiClockGenerator mClock;
    uint32_t mNow = 1000;
    double mSamplePos = 0.0;
};

TEST_F(MidiClock, SpacingFollowsRateAndTempoAndIgnoresNonsense)
{
    EXPECT_FLOAT_EQ(mClock.samplesPerClock(), 918.75f);
    mClock.setSampleRate(48000.0f);
    VstTimeInfo slow = timeInfo(0.0, 60.0, kStart);
    block(&slow);
    EXPECT_FLOAT_EQ(mClock.samplesPerClock(), 2000.0f);

    // Neither a rate of 0 nor a tempo of 0 or less changes the spacing to
    // something the clock loop could not finish with.
    mClock.setSampleRate(0.0f);
    EXPECT_FLOAT_EQ(mClock.samplesPerClock(), 2000.0f);
    for (double tempo : {0.0, -30.0, std::numeric_limits<double>::quiet_NaN(), 1e30}) {
        VstTimeInfo bad = timeInfo(1.0, tempo, kStart);
        block(&bad);
        EXPECT_TRUE(std::isfinite(mClock.samplesPerClock())) << tempo;
        EXPECT_GE(mClock.samplesPerClock(), 1.0f) << tempo;
        EXPECT_EQ(mClock.tempo(), 120.0) << tempo;  // counted as no tempo
    }
}

TEST_F(MidiClock, StartSendsPositionSubPositionContinueThenClocks)
{
    playBlocks(1, 256, kStart);  // host position 0.0 at sample 0
    ASSERT_GE(mTarget.mSent.size(), 4u);
    // 0 quarter notes + 256: song position 1024 sixteenths, no clock past it.
    EXPECT_EQ(mTarget.mSent[0].bytes, (std::vector<uint8_t>{0xF2, 0x00, 0x08}));
    EXPECT_EQ(mTarget.mSent[1].bytes,
              (std::vector<uint8_t>{0xF0, 0x00, 0x21, 0x5A, 0x01, 0x00, 0x73, 0x00, 0x23, 0x00, 0xF7}));
    EXPECT_EQ(mTarget.mSent[2].bytes, (std::vector<uint8_t>{0xFB}));
    // The clock on the sixteenth is due at the block's start.
    EXPECT_EQ(mTarget.mSent[0].time, 0);
    EXPECT_EQ(mTarget.mSent[2].time, 0);
    EXPECT_EQ(mTarget.mSent[3].bytes, (std::vector<uint8_t>{0xF8}));
    EXPECT_EQ(mTarget.mSent[3].time, 1);
    EXPECT_EQ(mTarget.mTransport, (std::vector<bool>{true}));
    EXPECT_EQ(mTarget.mTempoIndex, 120 - 63);
}

// The song position and the sub-position name the first clock at or after
// the host position, and go out where that clock is due.
TEST_F(MidiClock, PositionMessagesNameTheFirstClockAtOrAfterTheHostPosition)
{
    struct Case {
        double ppq;
        uint8_t lsb, msb, sub;
        int64_t time;
    };
    const Case cases[] = {
        {0.0, 0x00, 0x08, 0, 0},     // on a sixteenth
        {0.125, 0x00, 0x08, 3, 0},   // on the third clock of it
        {0.2, 0x00, 0x08, 5, 182},   // 0.2 clocks before the fifth: 183.75 samples, one early
        {0.24, 0x01, 0x08, 0, 219},  // just before the next sixteenth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppq);
        CRecordingTarget target;
        CMidiClockGenerator clock(target);
        clock.setSampleRate(44100.0f);
        clock.setSuspended(false);
        VstTimeInfo info = timeInfo(c.ppq, 120.0, kStart);
        clock.syncToHost(&info, false, 1000);
        ASSERT_GE(target.mSent.size(), 3u);
        EXPECT_EQ(target.mSent[0].bytes, (std::vector<uint8_t>{0xF2, c.lsb, c.msb}));
        EXPECT_EQ(target.mSent[1].bytes,
                  (std::vector<uint8_t>{0xF0, 0x00, 0x21, 0x5A, 0x01, 0x00, 0x73, 0x00, 0x23, c.sub, 0xF7}));
        EXPECT_EQ(target.mSent[0].time, c.time);
        EXPECT_EQ(target.mSent[1].time, c.time);
        EXPECT_EQ(target.mSent[2].time, c.time);
    }
}

// Clock times are offsets in their block; the test adds each block's start.
// Clock k of a start at position 0 lies at k x 918.75 samples; each goes out
// at most two samples early (clocks are aimed one sample ahead and
// truncated) and a clock due on a block's first sample goes out at its
// second.
TEST_F(MidiClock, ClocksFollowTheirPositionsAcrossBlocks)
{
    std::vector<double> absolute;
    for (int i = 0; i < 60; ++i) {
        size_t before = mTarget.mSent.size();
        double start = mSamplePos;
        VstTimeInfo info = timeInfo(mSamplePos / 44100.0 * 2.0, 120.0, i == 0 ? kStart : kPlaying, mSamplePos);
        block(&info, 256);
        for (size_t k = before; k < mTarget.mSent.size(); ++k) {
            if (mTarget.mSent[k].bytes[0] == 0xF8) {
                absolute.push_back(start + static_cast<double>(mTarget.mSent[k].time));
            }
        }
    }
    ASSERT_GT(absolute.size(), 12u);
    for (size_t k = 0; k < absolute.size(); ++k) {
        const double due = 918.75 * static_cast<double>(k);
        EXPECT_GE(absolute[k] - due, -2.0) << k;
        EXPECT_LE(absolute[k] - due, 1.0) << k;
        if (k >= 2) {
            EXPECT_NEAR(absolute[k] - absolute[k - 1], 918.75, 1.0) << k;
        }
    }
    EXPECT_EQ(mTarget.withStatus(0xF2).size(), 1u) << "no jump, no second song position";
}

TEST_F(MidiClock, StopSendsStopAndSoundOffAtTwoAndAgainNextBlock)
{
    playBlocks(4, 256, kStart);
    VstTimeInfo stopped = timeInfo(mSamplePos / 44100.0 * 2.0, 120.0, kVstTransportChanged, mSamplePos);
    mTarget.mSent.clear();
    block(&stopped);
    EXPECT_EQ(mTarget.withStatus(0xFC).size(), 1u);
    EXPECT_EQ(mTarget.withStatus(0xFC)[0].time, 2);
    EXPECT_EQ(mTarget.mSoundOff, (std::vector<int64_t>{2}));
    EXPECT_EQ(mTarget.mSoundOffRequests, 1);
    EXPECT_EQ(mTarget.mTransport, (std::vector<bool>{true, false}));
    EXPECT_FALSE(mClock.clockRunning());
}

TEST_F(MidiClock, PauseOfMoreThanFortyMillisecondsRetriggers)
{
    playBlocks(3, 256, kStart);
    mTarget.mSent.clear();
    VstTimeInfo info = timeInfo(mSamplePos / 44100.0 * 2.0, 120.0, kPlaying, mSamplePos);
    block(&info, 256, 40);  // exactly 40 ms: no retrigger
    EXPECT_TRUE(mTarget.withStatus(0xF2).empty());
    info = timeInfo(mSamplePos / 44100.0 * 2.0, 120.0, kPlaying, mSamplePos);
    block(&info, 256, 41);
    EXPECT_EQ(mTarget.withStatus(0xF2).size(), 1u);
    EXPECT_TRUE(mTarget.withStatus(0xFB).empty()) << "still running: no second continue";
}

TEST_F(MidiClock, TickWrapDoesNotRetrigger)
{
    mNow = 0xFFFFFFF0u;
    playBlocks(2, 256, kStart);
    mTarget.mSent.clear();
    playBlocks(4);  // the tick wraps through zero, 5 ms per block
    EXPECT_TRUE(mTarget.withStatus(0xF2).empty());
}

TEST_F(MidiClock, OfflineSendsActiveSensingOncePerBlockAtMostEvery300ms)
{
    VstTimeInfo info = timeInfo(0.0, 120.0, kPlaying);
    auto offlineBlock = [&](uint32_t advance) {
        mNow += advance;
        mClock.syncToHost(&info, true, mNow);
        mClock.sendMidiClockTick(mNow);
        mClock.sendMidiClockTick(mNow);
        mClock.endBlock(256);
    };
    offlineBlock(400);
    offlineBlock(100);
    offlineBlock(250);
    EXPECT_TRUE(mTarget.withStatus(0xF8).empty());
    std::vector<Sent> sense = mTarget.withStatus(0xFE);
    ASSERT_EQ(sense.size(), 2u);  // at 400 ms and 750 ms, not at 500 ms
    EXPECT_EQ(sense[0].time, 1);
}

TEST_F(MidiClock, DelayCompensationWhereTheHostLeavesItOut)
{
    struct Row {
        bool timeInfo, events;
        int32_t eventOffset;
        double ppqShift;
    };
    const Row rows[] = {
        {false, true, -4410, 0.2},  // 4410 samples at 120 BPM are 0.2 quarter notes
        {true, false, 4410, 0.0},
        {true, true, 0, 0.0},
        {false, false, 0, 0.2},
    };
    for (const Row& row : rows) {
        CRecordingTarget target;
        CMidiClockGenerator clock(target);
        clock.setSampleRate(44100.0f);
        clock.setHostFlags({row.timeInfo, row.events, false});
        clock.setInitialDelay(4410);
        VstTimeInfo info = timeInfo(1.0, 120.0, kStart);
        clock.syncToHost(&info, false, 100);
        EXPECT_EQ(clock.eventOffsetCompensation(), row.eventOffset);
        EXPECT_NEAR(clock.ppqPos(), 257.0 + row.ppqShift, 1e-9);
    }
}

TEST_F(MidiClock, SyncOffFollowsTheTransportWithoutSendingClock)
{
    mClock.setSyncToHost(false);
    playBlocks(10, 256, kStart);
    EXPECT_TRUE(mTarget.withStatus(0xF8).empty());
    EXPECT_TRUE(mTarget.withStatus(0xF2).empty());
    EXPECT_TRUE(mClock.clockRunning());
}

// ---- Host events ----------------------------------------------------------

// The block size these hosts declared: room for every offset below (their
// blocks here are 256 frames or fewer).
constexpr int32_t kDeclaredBlock = 1024;

class HostEvents : public MidiClock {
protected:
    HostEvents() : mForwarder(mTarget, mClock, 4) {}
    CHostEventForwarder mForwarder;
};

TEST_F(HostEvents, ChannelPressureGoesOncePerBlockAndOnlyWhenChanged)
{
    vst2test::EventBlock events;
    events.addMidi(10, 0xD1, 0x40);
    events.addMidi(30, 0x91, 60, 100);
    events.addMidi(20, 0xD1, 0x40);
    mForwarder.forward(events.events(), true, mNow, kDeclaredBlock);
    std::vector<Sent> pressure = mTarget.withStatus(0xD1);
    ASSERT_EQ(pressure.size(), 1u);
    EXPECT_EQ(pressure[0].bytes, (std::vector<uint8_t>{0xD1, 0x40}));
    EXPECT_EQ(pressure[0].time, 30);  // the latest event position of the block
    EXPECT_EQ(mTarget.mSent.back().bytes[0], 0xD1) << "after the block's other events";

    mTarget.mSent.clear();
    vst2test::EventBlock next;
    next.addMidi(0, 0xD1, 0x40);
    mForwarder.forward(next.events(), true, mNow, kDeclaredBlock);
    EXPECT_TRUE(mTarget.mSent.empty());
    mForwarder.clearChannelPressure();  // resume
    mForwarder.forward(next.events(), true, mNow, kDeclaredBlock);
    EXPECT_EQ(mTarget.withStatus(0xD1).size(), 1u);
}

TEST_F(HostEvents, TimesLengthsAndChannels)
{
    vst2test::EventBlock events;
    events.addMidi(5, 0xC2, 7);                                // program change: 2 bytes
    events.addMidi(6, 0x93, 60, 1);                            // note on channel 4 of 4
    events.addMidi(7, 0x94, 60, 1);                            // channel 5: beyond the parts
    events.addSysEx(8, {0xF0, 0x7E, 0xF7}, kVstMidiEventIsRealtime);  // at once
    events.addSysEx(9, {0xF0, 0x7D, 0xF7});
    mForwarder.forward(events.events(), true, mNow, kDeclaredBlock);
    std::vector<Sent> sent = mTarget.withoutClock();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xC2, 7}));
    EXPECT_EQ(sent[0].time, 5);
    EXPECT_EQ(sent[1].bytes.size(), 3u);
    EXPECT_EQ(sent[2].time, -1);
    EXPECT_EQ(sent[3].time, 9);
    EXPECT_EQ(mForwarder.latestEventPos(), 9);

    mTarget.mSent.clear();
    mForwarder.forward(events.events(), false, mNow, kDeclaredBlock);  // creating thread: everything at once
    EXPECT_EQ(mTarget.withoutClock()[0].time, -1);
}

TEST_F(HostEvents, RealtimeNoteGoesAtOnceAndSwitchesTheHeuristicOffOnce)
{
    vst2test::EventBlock events;
    events.addMidi(12, 0x90, 60, 100, kVstMidiEventIsRealtime);
    events.addMidi(14, 0x80, 60, 0, kVstMidiEventIsRealtime);
    mForwarder.forward(events.events(), true, mNow, kDeclaredBlock);
    std::vector<Sent> sent = mTarget.withoutClock();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].time, -1);
    EXPECT_EQ(mTarget.mHeuristic, (std::vector<bool>{false}));
    EXPECT_TRUE(mForwarder.realtimeMidiEvents());
}

TEST_F(HostEvents, ClocksDueBeforeAnEventGoFirst)
{
    playBlocks(1, 256, kStart);  // clock running, first clock at 917 - 256
    mTarget.mSent.clear();
    VstTimeInfo info = timeInfo(mSamplePos / 44100.0 * 2.0, 120.0, kPlaying, mSamplePos);
    mClock.syncToHost(&info, false, mNow);
    vst2test::EventBlock events;
    events.addMidi(700, 0x90, 64, 90);  // the next clock is due at 661
    mForwarder.forward(events.events(), true, mNow, kDeclaredBlock);
    ASSERT_EQ(mTarget.mSent.size(), 2u);
    EXPECT_EQ(mTarget.mSent[0].bytes[0], 0xF8);
    EXPECT_EQ(mTarget.mSent[0].time, 661);
    EXPECT_EQ(mTarget.mSent[1].bytes[0], 0x90);
}

// Only whole messages go on, as they were sent: a data byte with the status
// bit, a status where a data byte belongs, a system byte in a MIDI event and
// a dump without its ends are refused and counted (before, each went to
// the synthesizer as another message: 90 40 C8 ends in a program change's
// status, an F0 opens a SysEx that never ends).
TEST_F(HostEvents, OnlyWholeMessagesGoOnAsSent)
{
    vst2test::EventBlock events;
    events.addMidi(0, 0x90, 0x40, 0xC8);                  // a velocity of 200
    events.addMidi(0, 0xB0, 0x87, 0x10);                  // a controller number with the status bit
    events.addMidi(0, 0xC0, 0x90);                        // a program with the status bit
    events.addMidi(0, 0x40, 0x40, 0x40);                  // running status: no status
    events.addMidi(0, 0xF2, 0x01, 0x01);                  // a system message in a MIDI event
    events.addMidi(0, 0xF0, 0x01, 0x02);                  // a SysEx start in a MIDI event
    events.addSysEx(0, {0xF0, 0x00, 0x21, 0x5A, 0x01});   // no end
    events.addSysEx(0, {0x00, 0x21, 0x5A, 0xF7});         // no start
    events.addSysEx(0, {0xF0, 0x00, 0x90, 0x5A, 0xF7});   // a status inside
    events.addMidi(1, 0x91, 0x41, 0x7F);
    events.addMidi(1, 0xC1, 0x05, 0xEE);                  // a program change: its third byte is none of it
    events.addSysEx(1, {0xF0, 0x00, 0x21, 0x5A, 0xF7});
    mForwarder.forward(events.events(), true, mNow, kDeclaredBlock);
    const std::vector<Sent> sent = mTarget.withoutClock();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x91, 0x41, 0x7F}));
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0xC1, 0x05}));
    EXPECT_EQ(sent[2].bytes, (std::vector<uint8_t>{0xF0, 0x00, 0x21, 0x5A, 0xF7}));
    EXPECT_EQ(mForwarder.malformedEvents(), 9u);
}

TEST_F(HostEvents, MalformedListsAreSkippedNotFollowed)
{
    VstEvents negative{};
    negative.numEvents = -3;
    mForwarder.forward(&negative, true, mNow, kDeclaredBlock);

    VstEvents holes{};
    holes.numEvents = 2;  // both pointers null
    mForwarder.forward(&holes, true, mNow, kDeclaredBlock);

    VstMidiSysexEvent noDump{};
    noDump.type = kVstSysExType;
    noDump.dumpBytes = 10;
    VstMidiSysexEvent negativeDump{};
    negativeDump.type = kVstSysExType;
    char bytes[3] = {'\xF0', 0, '\xF7'};
    negativeDump.sysexDump = bytes;
    negativeDump.dumpBytes = -1;
    VstEvents dumps{};
    dumps.numEvents = 2;
    dumps.events[0] = reinterpret_cast<VstEvent*>(&noDump);
    dumps.events[1] = reinterpret_cast<VstEvent*>(&negativeDump);
    mForwarder.forward(&dumps, true, mNow, kDeclaredBlock);

    EXPECT_TRUE(mTarget.mSent.empty());
    EXPECT_EQ(mForwarder.malformedEvents(), 5u);
    mForwarder.forward(nullptr, true, mNow, kDeclaredBlock);
}

} // namespace
