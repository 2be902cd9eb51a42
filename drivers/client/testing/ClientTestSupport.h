#pragma once
// Test and benchmark support of the device library beside the kernel
// service stub (drivers/common/testing): a discovery client that ignores
// everything, and the synthesizer's description for the stub to serve.
#include "drivers/client/discovery/DeviceManagerClient.h"
#include "drivers/common/SharedRecords.h"

#include <cstdint>

namespace clienttest {

// Every callback does nothing; tests override the ones they count.
class NullDeviceManagerClient : public DeviceManagerClient {
public:
    void deviceAdded(OSXManagedDevice*) override {}
    void deviceRemoved(OSXManagedDevice*) override {}
};

// The synthesizer's description: 24-bit output on interface 1 and input on
// interface 2 with the given channel counts, at 44.1, 48 and 96 kHz.
APIDeviceInfo SynthesizerInfo(uint8_t inChannels = 6, uint8_t outChannels = 2);

} // namespace clienttest
