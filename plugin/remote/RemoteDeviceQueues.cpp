/*
 * Both queues end in the same processMidiEvent, which learns an event's direction from a flag and
 * a fixed cable: true and 2 towards the synthesizer, false and 0 from it.
 */
#include "plugin/remote/RemoteDeviceQueues.h"

#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/RemoteDeviceProtocol.h"

namespace {
using remoteprotocol::kFromDeviceCable;
// The synthesizer's normal port; MIDI received from it arrives on cable 0.
constexpr int kToDeviceCable = remoteprotocol::kControlCable;
} // namespace

// The caller's cable is ignored: an event queued with cable 0 still goes on with cable 2.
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
