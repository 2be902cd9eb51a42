#pragma once
// Test setting of the installer's USB client: a simulated bus published in
// the IOKit stand-in, the virtual clock (sleeping moves it: the client runs
// on the test's one thread), a log capture, and a check that no IOKit object
// the client made is left behind.
#include "platform/usb/USBFamily.h"

#include "platform/iokit/user/IOCFPlugIn.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/usb/user/IOUSBDeviceInterface.h"

#include <gtest/gtest.h>

#include <memory>

namespace installer::test {

class SimulatedUsb {
public:
    uint32_t Location(platform::usb::DeviceId device) const { return bus.Info(device)->locationID; }

    // User-side names, plug-ins and device interfaces are back where they were.
    void ExpectNothingLeaked() const
    {
        EXPECT_EQ(platform::iokit::test::LiveNames(), namesBefore);
        EXPECT_EQ(platform::iokit::test::LivePlugIns(), 0u);
        EXPECT_EQ(platform::usb::user::test::LiveDeviceInterfaces(), 0u);
    }

    platform::clock::ScopedVirtual vt{1'000'000'000, true};
    size_t namesBefore = platform::iokit::test::LiveNames();
    platform::log::Capture log;
    platform::usb::Bus bus;
    platform::usb::USBFamily family{bus};
};

} // namespace installer::test
