// The plug-in object's device list. Device discovery over IOKit (matching
// and interest notifications, system power) builds on these operations;
// today the list only records and forgets devices.
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"

#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/tools/QvIOTrace.h"

#include <algorithm>

void JvASPlugInPlugIn::AddDevice(JvASPlugInDevice* device)
{
    CAMutex::Locker lock(mMutex);
    _AddDevice(device);
}

void JvASPlugInPlugIn::RemoveDevice(JvASPlugInDevice* device)
{
    CAMutex::Locker lock(mMutex);
    _RemoveDevice(device);
}

void JvASPlugInPlugIn::_AddDevice(JvASPlugInDevice* device)
{
    if (!device)
        return;
    DeviceInfo info;
    info.mDeviceObjectID = device->GetObjectID();
    mDeviceInfoList.push_back(info);
}

void JvASPlugInPlugIn::_RemoveDevice(JvASPlugInDevice* device)
{
    if (!device)
        return;
    auto entry = std::find_if(mDeviceInfoList.begin(), mDeviceInfoList.end(), [&](const DeviceInfo& info) {
        return info.mDeviceObjectID == device->GetObjectID();
    });
    if (entry != mDeviceInfoList.end())
        mDeviceInfoList.erase(entry);
}

void JvASPlugInPlugIn::_StartDeviceListNotifications()
{
    QvIOTrace trace("JvASPlugInPlugIn::_StartDeviceListNotifications", 0);
}

void JvASPlugInPlugIn::_StopDeviceListNotifications() {}

void JvASPlugInPlugIn::_RemoveAllDevices() { mDeviceInfoList.clear(); }
