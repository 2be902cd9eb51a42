#pragma once
// What the MIDI clock generator and the host event forwarder need from the
// plug-in object's remote model and device link. Called on the host's audio
// thread (or on the creating thread for offline blocks): implementations
// allocate nothing and take no blocking lock.
#include <cstdint>

class HostMidiTarget {
public:
    virtual ~HostMidiTarget() = default;

    // A message to the synthesizer from the host (source 2) at a sample
    // offset in the block, or -1 for "at once".
    virtual void sendToDevice(const uint8_t* bytes, int32_t length, int64_t time) = 0;
    // The device link's realtime heuristic for host MIDI.
    virtual void setRealtimeHeuristic(bool on) = 0;
    // The synthesizer is told that the host's transport runs or stopped.
    virtual void sequencerTransport(bool playing) = 0;
    virtual void sendAllSoundOff(int64_t time) = 0;
    // Another all-sound-off at the start of the next process call.
    virtual void requestSoundOffAtNextBlock() = 0;
    // "Multi Parameters/Clock Tempo" of part 0 to a list entry (0..127).
    virtual void setClockTempoIndex(int32_t index) = 0;
    // The clock started or stopped: the plug-in recomputes its latency.
    virtual void clockRunningChanged() = 0;
    // The device object learns the offline state of the block.
    virtual void prepareProcessing(bool offline) { (void)offline; }
    // True for the device object's first process block (or without one).
    virtual bool isFirstProcessBlock() { return true; }
};
