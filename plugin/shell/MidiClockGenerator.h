#pragma once
// Turns the host's transport into MIDI for the synthesizer, which follows it
// as a clock slave: clock (F8) at the host's tempo, song position (F2), a
// sub-position SysEx, continue (FB) and stop (FC); active sensing (FE) while
// the host renders offline. Positions are compensated for the plug-in's
// delay where the host does not do it. Runs on the host's audio thread, once
// per block: no allocation, no lock.
#include "plugin/shell/HostMidiTarget.h"

#include "platform/vst2/VstRecords.h"

#include <cstdint>

// What the host does about the plug-in's delay (from its table row).
struct ClockHostFlags {
    bool timeInfoCompensation = true;
    bool eventCompensation = true;
    bool checkJumpsAtFirstBlockOnly = false;
};

class CMidiClockGenerator {
public:
    static constexpr VstInt32 kTimeInfoFilter = 0x9E0F;  // transport, tempo, position, bars, cycle, clock

    explicit CMidiClockGenerator(HostMidiTarget& target);

    void setHostFlags(const ClockHostFlags& flags) { mHostFlags = flags; }
    // False: the transport is still followed (tempo, position, event offset)
    // but no clock, position or transport message is sent.
    void setSyncToHost(bool sync) { mSyncToHost = sync; }
    void setInitialDelay(int32_t samples) { mInitialDelay = samples; }
    // Recomputes the clock spacing from the current tempo (a rate of 0 or
    // less keeps the spacing) and marks the clock as changed.
    void setSampleRate(float rate);
    void setSuspended(bool suspended) { mSuspended = suspended; }
    // resume: the last active sensing counts from the last process call.
    void resume();

    // Reads the block's time information once and decides on tempo,
    // position and transport messages. info may be null (no information);
    // offline: the host's process level is offline; now: getTick().
    void syncToHost(const VstTimeInfo* info, bool offline, uint32_t now);
    // One clock (or active sensing while offline or suspended); advances the
    // next clock position by one clock.
    void sendMidiClockTick(uint32_t now);
    // Clocks due before `frames` (the next clock position truncated).
    void sendClocksBefore(int64_t frames, uint32_t now);

    // Process-call bookkeeping: the tick of the real-time call, and the end
    // of the block (positions move back by the block's frames).
    void markProcessTick(uint32_t now) { mLastProcessTick = now; }
    // The offline state the creating thread's blocks read from the host.
    void setOffline(bool offline) { mOffline = offline; }
    void endBlock(int32_t frames);

    double tempo() const { return mTempo; }
    float samplesPerClock() const { return mSamplesPerClock; }
    float nextClockPos() const { return mNextClockPos; }
    double ppqPos() const { return mPpqPos; }
    bool clockRunning() const { return mClockRunning; }
    bool hostPlaying() const { return mHostPlaying; }
    bool offline() const { return mOffline; }
    int32_t eventOffsetCompensation() const { return mEventOffsetCompensation; }
    void clearEventOffsetCompensation() { mEventOffsetCompensation = 0; }

private:
    void applyTempo(double tempo, bool valid);
    [[nodiscard]] bool setSpacing(double tempo, float rate);
    void startOrContinue(bool changed);
    void stop();
    void send(const uint8_t* bytes, int32_t length, int64_t time) { mTarget.sendToDevice(bytes, length, time); }
    int64_t nextClockTime() const;

    HostMidiTarget& mTarget;
    ClockHostFlags mHostFlags;
    bool mSyncToHost = true;
    int32_t mInitialDelay = 0;
    float mSampleRate = 44100.0f;
    bool mSuspended = true;

    double mTempo = 120.0;
    float mClocksPerSecond = 48.0f;
    float mSamplesPerClock = 918.75f;
    float mNextClockPos = 0.0f;
    double mPpqPos = 0.0;
    double mPrevPpqPos = 0.0;
    int64_t mClockCount = 0;
    bool mTimeInfoPending = true;
    double mExpectedSamplePos = 0.0;
    double mPrevExpectedSamplePos = 0.0;
    uint32_t mLastProcessTick = 0;
    int64_t mLastBlockFrames = 0;
    bool mClockRunning = false;
    bool mOffline = false;
    bool mSenseSentThisBlock = false;
    uint32_t mLastSenseTick = 0;
    bool mClockChanged = false;
    bool mHostPlaying = false;
    int32_t mEventOffsetCompensation = 0;
};

// Truncation of a clock position to a sample offset that never overflows.
int64_t truncatePosition(double position);
