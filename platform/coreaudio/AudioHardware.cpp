/*
 * Passes property-change calls on to one process-wide notification host and reads the host time
 * from the platform clock. The three change calls share the atomic host pointer, which
 * SetHALNotificationHost swaps, and hand back the host's own status.
 */
#include "platform/coreaudio/AudioHardware.h"

#include "platform/system/HostClock.h"

#include <atomic>

namespace {
// Not owned: whoever installs a host keeps it alive until it is replaced and calls already inside
// it have returned.
std::atomic<platform::coreaudio::HALNotificationHost*> gHost{nullptr};
} // namespace

UInt64 AudioGetCurrentHostTime()
{
    return platform::clock::Now();
}

OSStatus AudioHardwareDevicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 channel,
                                            Boolean isInput, AudioObjectPropertySelector selector)
{
    // Loaded once, so the null test and the call use the same host even if another thread swaps it
    // in between.
    auto* host = gHost.load();
    return host ? host->devicePropertyChanged(plugIn, device, channel, isInput != 0, selector)
                : kAudioHardwareUnknownPropertyError;
}

OSStatus AudioHardwareStreamPropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device,
                                            AudioStreamID stream, UInt32 channel,
                                            AudioObjectPropertySelector selector)
{
    auto* host = gHost.load();
    return host ? host->streamPropertyChanged(plugIn, device, stream, channel, selector)
                : kAudioHardwareUnknownPropertyError;
}

OSStatus AudioObjectPropertiesChanged(AudioHardwarePlugInRef plugIn, AudioObjectID object, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses)
{
    auto* host = gHost.load();
    return host ? host->objectPropertiesChanged(plugIn, object, count, addresses)
                : kAudioHardwareUnknownPropertyError;
}

namespace platform::coreaudio {

HALNotificationHost* SetHALNotificationHost(HALNotificationHost* host)
{
    return gHost.exchange(host);
}

} // namespace platform::coreaudio
