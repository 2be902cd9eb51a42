#pragma once
// Reading one device of the client's list by its index: its description
// and its ID, so that both belong to the same device.
#include "device/vendor/DeviceClient.h"

TALVO_DEVICE_BEGIN

// The list may change between two look-ups by index (a removal on a
// device's IO thread shifts the devices after it), so the ID is read before
// and after the description: the two belong together only when it has not
// changed. False when the index is past the end, the description cannot be
// read or the list changed meanwhile (the caller scans again later).
template <class Client>
bool ReadListedDevice(Client& client, unsigned long index, TC_DeviceInfo& info, void*& deviceID)
{
    deviceID = client.tc_getDeviceID(index);
    if (!deviceID || !client.tc_getDeviceInfo(index, info))
        return false;
    return client.tc_getDeviceID(index) == deviceID;
}

TALVO_DEVICE_END
