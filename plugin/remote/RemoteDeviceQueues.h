#pragma once
// The remote device's two MIDI entrances: MIDI from the host (and from the
// repository's patch loads) on its way to the synthesizer, and MIDI the
// synthesizer sent. Each hands every event to its remote device; without
// one it drops the event.
#include "plugin/model/MidiQueue.h"

class CRemoteDevice;

class CRemoteDeviceFromHostQueue : public CMidiQueue {
public:
    explicit CRemoteDeviceFromHostQueue(CRemoteDevice* device) : mDevice(device) {}
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

private:
    CRemoteDevice* mDevice;
};

class CRemoteDeviceFromDeviceQueue : public CMidiQueue {
public:
    explicit CRemoteDeviceFromDeviceQueue(CRemoteDevice* device) : mDevice(device) {}
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

private:
    CRemoteDevice* mDevice;
};
