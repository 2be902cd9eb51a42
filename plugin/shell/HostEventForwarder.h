#pragma once
// Hands the host's MIDI and SysEx events to the synthesizer at their
// positions in the block, with the clocks that fall before each event sent
// first. Channel pressure is thinned to one message per channel and block
// (the last value, at the latest event position), and only when it changed.
// A malformed list (negative count, null event, SysEx without a dump) is
// skipped and logged, never followed. An event's offset outside the block
// the host declared is held inside it (past it: the last frame; before it:
// frame 0).
#include "plugin/shell/HostMidiTarget.h"
#include "plugin/shell/MidiClockGenerator.h"

#include "platform/vst2/VstRecords.h"

#include <atomic>
#include <cstdint>

class CHostEventForwarder {
public:
    CHostEventForwarder(HostMidiTarget& target, CMidiClockGenerator& clock, int32_t partCount);

    // onAudioThread: false on the plug-in's creating thread, where every
    // event goes out at once. now: getTick() for the clock. blockFrames: the
    // largest block the host declared (setBlockSize); every event's offset
    // is held inside it (see forward).
    void forward(const VstEvents* events, bool onAudioThread, uint32_t now, int32_t blockFrames);

    // The host sends realtime-flagged MIDI; the first such event sets it and
    // turns the device link's realtime heuristic off.
    bool realtimeMidiEvents() const { return mRealtimeMidiEvents; }
    void setRealtimeMidiEvents(bool on) { mRealtimeMidiEvents = on; }

    // resume: the channel-pressure cache starts over.
    void clearChannelPressure();
    // Start of a block (and resume): no event seen yet.
    void resetLatestEventPos() { mLatestEventPos = 0; }
    int64_t latestEventPos() const { return mLatestEventPos; }
    // Lists skipped as malformed since construction (counted, not logged, on
    // the audio thread; the main thread may log it).
    uint32_t malformedEvents() const { return mMalformed.load(std::memory_order_relaxed); }

private:
    HostMidiTarget& mTarget;
    CMidiClockGenerator& mClock;
    int32_t mPartCount;
    bool mRealtimeMidiEvents = false;
    uint8_t mChannelPressure[16] = {};
    int64_t mLatestEventPos = 0;
    std::atomic<uint32_t> mMalformed{0};
};
