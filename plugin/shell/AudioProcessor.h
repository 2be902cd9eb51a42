#pragma once
// The plug-in object's audio and host MIDI calls: decides whether a process
// call is real-time work (any thread but the one that created the object)
// or an offline bounce (the creating thread), runs the buffer checks, keeps
// the MIDI clock around the block and hands the block to the remote model.
// Real-time path: no allocation, no blocking lock, no per-block log; what it
// logs waits in the real-time ring (plugin/util/RealTimeLog.h) for the main
// thread's idle step.
#include "plugin/shell/AudioChecks.h"
#include "plugin/shell/HostEventForwarder.h"
#include "plugin/shell/HostMidiTarget.h"
#include "plugin/shell/MidiClockGenerator.h"
#include "plugin/shell/OpenResumeGate.h"
#include "plugin/shell/SetupWarnings.h"
#include "plugin/devicelink/AudioReaders.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

class AudioEffectX;

// The remote model's audio side, as the processor reaches it.
class AudioProcessTarget : public HostMidiTarget {
public:
    virtual void enterAudioThread() = 0;
    virtual void leaveAudioThread() = 0;
    virtual void process(float** inputs, float** outputs, int32_t frames, bool replacing, bool offline) = 0;
    // The user is told that the synthesizer cannot render offline.
    virtual void warnOfflineRendering() = 0;
};

class CAudioProcessor {
public:
    // effect: the plug-in object (host time information, process level,
    // block size, sample rate, output count); created on its creating thread.
    CAudioProcessor(AudioEffectX& effect, AudioProcessTarget& target, COpenResumeGate& gate,
                    SetupWarnings& warnings, int32_t partCount);

    void setChecks(bool bufferTiming, bool bufferSize);
    void setSuspended(bool suspended);
    // resume: clock and event state start over, timing measured afresh.
    void resume();

    void processAudio(float** inputs, float** outputs, int32_t frames, bool replacing);
    int32_t processEvents(const VstEvents* events);
    // The object closes: waits for the process calls under way (on the
    // host's other threads); every later one reaches nothing of the model
    // (silence, its events dropped). See the table beside processAudio.
    void endCalls();

    CMidiClockGenerator& clock() { return mClock; }
    CHostEventForwarder& events() { return mEvents; }
    bool processCalled() const { return mProcessCalled.load(std::memory_order_relaxed); }
    bool processEventsCalled() const { return mProcessEventsCalled.load(std::memory_order_relaxed); }
    // The host's transport as the last block's time information gave it
    // (published by the audio thread for the main thread's idle).
    bool hostPlaying() const { return mHostPlaying.load(std::memory_order_relaxed); }
    // Process calls refused during the current (or last) suspension.
    uint32_t callsWhileSuspended() const { return mCallsWhileSuspended.load(std::memory_order_relaxed); }

private:
    bool onCreatingThread() const { return pthread_equal(pthread_self(), mCreator) != 0; }
    bool hostIsOffline();
    void realtimeBlock(float** inputs, float** outputs, int32_t frames, bool replacing);
    void offlineBlock(float** outputs, int32_t frames, bool replacing);

    AudioEffectX& mEffect;
    AudioProcessTarget& mTarget;
    COpenResumeGate& mGate;
    SetupWarnings& mWarnings;
    CMidiClockGenerator mClock;
    CHostEventForwarder mEvents;
    CBufferTimingCheck mTiming;
    COfflineWarning mOfflineWarning;
    pthread_t mCreator;
    std::atomic<bool> mSuspended{true};
    bool mCheckBufferTiming = false;
    bool mCheckBufferSize = true;
    std::atomic<bool> mProcessCalled{false};
    std::atomic<bool> mProcessEventsCalled{false};
    std::atomic<bool> mHostPlaying{false};
    std::atomic<uint32_t> mCallsWhileSuspended{0};
    // The process calls under way, and the close that ends them.
    CAudioReaders mCalls;
};
