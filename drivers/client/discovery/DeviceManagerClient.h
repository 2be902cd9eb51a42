#pragma once
// The callbacks of the device discovery and of the device objects: told of
// arrivals and removals, of changes of a device's streams and controls, and
// of the kernel driver's events.
#include "drivers/common/SharedRecords.h"

class OSXManagedDevice;

class DeviceManagerClient {
public:
    virtual ~DeviceManagerClient() = default;

    virtual void deviceRemoved(OSXManagedDevice* device) = 0;
    virtual void deviceAdded(OSXManagedDevice* device) = 0;
    virtual void onFramesizeChanged(OSXManagedDevice* device) = 0;
    virtual void onLatencyChanged(OSXManagedDevice* device) = 0;
    virtual void onFormatChanged(OSXManagedDevice* device) = 0;
    virtual void onFrequencyChanged(OSXManagedDevice* device) = 0;
    virtual void onVolumeChanged(OSXManagedDevice* device) = 0;
    virtual void onMuteChanged(OSXManagedDevice* device) = 0;
    virtual void onMonitorChanged(OSXManagedDevice* device) = 0;
    virtual void onDataSourceChanged(OSXManagedDevice* device) = 0;
    virtual void onDeviceStopped(OSXManagedDevice* device) = 0;
    virtual void onOtherClientAttached(OSXManagedDevice* device, int attachedClients, int blockFrames) = 0;
    virtual void onOtherClientDetached(OSXManagedDevice* device, int attachedClients) = 0;
    virtual void onJV_StateChange(OSXManagedDevice* device, const JV_StateChange* change) = 0;
    virtual void onClockSourceChanged(OSXManagedDevice* device) = 0;
};
