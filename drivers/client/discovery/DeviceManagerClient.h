#pragma once
// The callbacks of the device discovery and of the device objects: told of
// arrivals and removals, of changes of a device's streams and controls, and
// of the kernel driver's events. Every client takes arrivals and removals;
// the other callbacks do nothing unless a client overrides them.
#include "drivers/common/SharedRecords.h"

class OSXManagedDevice;

class DeviceManagerClient {
public:
    virtual ~DeviceManagerClient() = default;

    virtual void deviceRemoved(OSXManagedDevice* device) = 0;
    virtual void deviceAdded(OSXManagedDevice* device) = 0;
    virtual void onFramesizeChanged(OSXManagedDevice*) {}
    virtual void onLatencyChanged(OSXManagedDevice*) {}
    virtual void onFormatChanged(OSXManagedDevice*) {}
    virtual void onFrequencyChanged(OSXManagedDevice*) {}
    virtual void onVolumeChanged(OSXManagedDevice*) {}
    virtual void onMuteChanged(OSXManagedDevice*) {}
    virtual void onMonitorChanged(OSXManagedDevice*) {}
    virtual void onDataSourceChanged(OSXManagedDevice*) {}
    virtual void onDeviceStopped(OSXManagedDevice*) {}
    virtual void onOtherClientAttached(OSXManagedDevice*, int, int) {}
    virtual void onOtherClientDetached(OSXManagedDevice*, int) {}
    virtual void onJV_StateChange(OSXManagedDevice*, const JV_StateChange*) {}
    virtual void onClockSourceChanged(OSXManagedDevice*) {}
};
