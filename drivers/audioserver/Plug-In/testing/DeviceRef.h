#pragma once
// Test and demo support: the device object behind an object ID, held by a
// reference the holder gives back; null when the ID names no device.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"

namespace audioserver::test {

struct DeviceRef {
    explicit DeviceRef(AudioObjectID id)
        : device(JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(id))
    {
    }
    ~DeviceRef() { JvASPlugInObjectMap::ReleaseObject(device); }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    JvASPlugInDevice* operator->() const { return device; }
    JvASPlugInDevice* device;
};

// Whether the ID names a device that has finished its initialisation (false
// while the device does not exist yet).
inline bool DeviceInitialized(AudioObjectID id)
{
    const DeviceRef ref(id);
    return ref.device && ref.device->IsInitialized();
}

} // namespace audioserver::test
