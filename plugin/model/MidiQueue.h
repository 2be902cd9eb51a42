#pragma once
// A sink of MIDI: one message or SysEx block per call. `time` is the sample
// position in the host's current audio block (0 now, negative late); `cable`
// is the USB-MIDI cable of the synthesizer's port (2 the normal port, 0 MIDI
// received from the synthesizer). A sink copies what it keeps.

class CMidiQueue {
public:
    virtual void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) = 0;
    virtual ~CMidiQueue() = default;
};
