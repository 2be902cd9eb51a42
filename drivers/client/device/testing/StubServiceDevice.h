#pragma once
// Test and benchmark support: the synthesizer's service published on the
// kernel service stub and a device object of the library opened on it.
#include "drivers/client/device/QvOSXDevice.h"

#include <functional>

namespace clienttest {

struct StubServiceDevice {
    int service = 0;               // the stub's service number
    QvOSXDevice* device = nullptr; // referenced once; not yet initialised
};

// Publishes a service described by `info` (which must outlive it), lets
// `prepare` set up the stub's side of it, then opens a device object on it
// for `client`, as the device manager makes one.
StubServiceDevice OpenStubServiceDevice(const APIDeviceInfo& info, DeviceManagerClient& client,
                                        const std::function<void(int service)>& prepare = {});

} // namespace clienttest
