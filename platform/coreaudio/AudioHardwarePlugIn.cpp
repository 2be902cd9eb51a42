/*
 * Routes a HAL plug-in's ID claims and its created and died reports to one installed host, whose
 * status goes back to the plug-in unchanged. The pointer here is separate from the notification
 * host's, so a process that wants both kinds of call has to install both.
 */
#include "platform/coreaudio/AudioHardwarePlugIn.h"

#include <atomic>

namespace {
std::atomic<platform::coreaudio::HALPlugInHost*> gPlugInHost{nullptr};
} // namespace

OSStatus AudioHardwareClaimAudioDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outDeviceID)
{
    auto* host = gPlugInHost.load();
    // Without a host outDeviceID is left unwritten, so callers must check the status before they
    // use the ID.
    return host ? host->claimDeviceID(plugIn, outDeviceID) : kAudioHardwareNotRunningError;
}

OSStatus AudioHardwareClaimAudioStreamID(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                         AudioStreamID* outStreamID)
{
    auto* host = gPlugInHost.load();
    return host ? host->claimStreamID(plugIn, owningDevice, outStreamID) : kAudioHardwareNotRunningError;
}

OSStatus AudioHardwareDevicesCreated(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices)
{
    auto* host = gPlugInHost.load();
    return host ? host->devicesCreated(plugIn, count, devices) : kAudioHardwareNotRunningError;
}

OSStatus AudioHardwareDevicesDied(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices)
{
    auto* host = gPlugInHost.load();
    return host ? host->devicesDied(plugIn, count, devices) : kAudioHardwareNotRunningError;
}

OSStatus AudioHardwareStreamsCreated(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice, UInt32 count,
                                     const AudioStreamID* streams)
{
    auto* host = gPlugInHost.load();
    return host ? host->streamsCreated(plugIn, owningDevice, count, streams) : kAudioHardwareNotRunningError;
}

namespace platform::coreaudio {

HALPlugInHost* SetHALPlugInHost(HALPlugInHost* host)
{
    // The exchange is a single atomic step, and its result lets a test put the earlier host back
    // afterwards.
    return gPlugInHost.exchange(host);
}

} // namespace platform::coreaudio
