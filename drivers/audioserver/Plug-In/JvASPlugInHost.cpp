// The plug-in object's way back to the host: the stored host interface,
// property-change notices, configuration-change requests and storage.
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"

#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/system/Log.h"

#include <syslog.h>

// Null until SetHost stores a pointer. Each method that calls the host loads it once into a local,
// so the null check and the call use the same pointer even if SetHost runs in between.
std::atomic<AudioServerPlugInHostRef> JvASPlugInPlugIn::sHost{nullptr};

namespace {
constexpr OSStatus kNoHost = -1;
}

void JvASPlugInPlugIn::SetHost(AudioServerPlugInHostRef host) { sHost.store(host); }

AudioServerPlugInHostRef JvASPlugInPlugIn::GetHost() { return sHost.load(); }

// With no host stored the notice is dropped silently; it is not queued for a later host.
void JvASPlugInPlugIn::Host_PropertiesChanged(AudioObjectID objectID, UInt32 numberAddresses,
                                              const AudioObjectPropertyAddress* addresses)
{
    if (AudioServerPlugInHostRef host = sHost.load())
        host->PropertiesChanged(host, objectID, numberAddresses, addresses);
}

// Only asks for the change. The host answers later through the plug-in's perform or abort entry
// with the same changeAction and changeInfo, so whatever changeInfo points to must outlive this
// call. Without a host the request is dropped and the caller is not told.
void JvASPlugInPlugIn::Host_RequestDeviceConfigurationChange(AudioObjectID deviceObjectID, UInt64 changeAction,
                                                             void* changeInfo)
{
    QvIOTrace trace("Host_RequestDeviceConfigurationChange", int(deviceObjectID));
    AudioServerPlugInHostRef host = sHost.load();
    if (!host)
        return;
    LogWarning("Host_RequestDeviceConfigurationChange: shost %p\n", static_cast<const void*>(host));
    host->RequestDeviceConfigurationChange(host, deviceObjectID, changeAction, changeInfo);
}

// The host check comes first, so a null outValue with no host gives kNoHost. On success the caller
// owns the returned property list and must release it.
OSStatus JvASPlugInPlugIn::CopyFromStorage(CFStringRef key, CFPropertyListRef* outValue)
{
    AudioServerPlugInHostRef host = sHost.load();
    if (!host) {
        const void* second = sInstance.load() ? static_cast<const void*>(host) : reinterpret_cast<const void*>(0xffff);
        platform::log::Writef(platform::log::Channel::System, LOG_ERR, "CopyFromStorage: Can't get host.(%p, %p)",
                              static_cast<const void*>(host), second);
        return kNoHost;
    }
    if (!outValue)
        return kAudioHardwareIllegalOperationError; // nowhere to put the value
    GetInstance();
    return host->CopyFromStorage(host, key, outValue);
}

// A null value is refused before it reaches the host, with the same -1 as a missing host.
OSStatus JvASPlugInPlugIn::WriteToStorage(CFStringRef key, CFPropertyListRef value)
{
    AudioServerPlugInHostRef host = sHost.load();
    if (!host || !value)
        return kNoHost;
    return host->WriteToStorage(host, key, value);
}
