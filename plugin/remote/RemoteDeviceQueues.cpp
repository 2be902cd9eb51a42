#include "plugin/remote/RemoteDeviceQueues.h"

#include "plugin/remote/RemoteDevice.h"

namespace {
// The synthesizer's normal port; MIDI received from it arrives on cable 0.
constexpr int kToDeviceCable = 2;
constexpr int kFromDeviceCable = 0;
} // namespace

void CRemoteDeviceFromHostQueue::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int)
{
    if (mDevice)
        mDevice->processMidiEvent(bytes, length, time, true, kToDeviceCable);
}

void CRemoteDeviceFromDeviceQueue::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int)
{
    if (mDevice)
        mDevice->processMidiEvent(bytes, length, time, false, kFromDeviceCable);
}
