#pragma once
// Reading the devices of the client's list by their indexes: a device's
// description and its ID, so that both belong to the same device.
#include "device/vendor/DeviceClient.h"

TALVO_DEVICE_BEGIN

// The list may change between two look-ups by index (a removal on a
// device's IO thread shifts the devices after it), so the ID is read before
// and after the description: the two belong together only when it has not
// changed. False when the index is past the end, the description cannot be
// read or the list changed meanwhile (the caller scans again later).
template <class Client>
[[nodiscard]] bool ReadListedDevice(Client& client, unsigned long index, TC_DeviceInfo& info, void*& deviceID)
{
    deviceID = client.tc_getDeviceID(index);
    if (!deviceID || !client.tc_getDeviceInfo(index, info))
        return false;
    return client.tc_getDeviceID(index) == deviceID;
}

// The ID of the first listed device at the USB location, read together with
// its description; null when none. A device the list's change moved during
// the walk may be missed (the caller asks again), never paired with another
// device's ID.
template <class Client>
void* FindListedDeviceAt(Client& client, unsigned long location)
{
    const unsigned long count = client.tc_getNumDevices();
    for (unsigned long index = 0; index < count; ++index) {
        TC_DeviceInfo info{};
        void* deviceID = nullptr;
        if (ReadListedDevice(client, index, info, deviceID) && info.uniqueLocationID == location)
            return deviceID;
    }
    return nullptr;
}

TALVO_DEVICE_END
