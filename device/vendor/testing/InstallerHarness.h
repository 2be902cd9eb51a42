#pragma once
// Test setting of the device layer's installer build: the simulated
// synthesizer with its vendor protocol on the simulated bus, reached through
// the installer's client on the test's thread (its run loop pumped by
// Settle), under the virtual clock that sleeping moves.
#include "installer/usbclient/testing/SimulatedUsb.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Sleep.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/talvo/VendorProtocol.h"

#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace devicetest {

class InstallerHarness : public installer::test::SimulatedUsb {
public:
    using FlashSetup = std::function<void(sim::FlashMemory&)>;
    // Here each request moves the bus by one frame, whatever the sleeps in
    // between: work the device times in frames needs as many requests.
    static constexpr bool kFramesFollowTime = false;

    platform::usb::Bus& Bus() { return bus; }

    // A new synthesizer with the vendor protocol, its flash set up, plugged
    // into root port 1.
    platform::usb::DeviceId PlugSynthesizer(const sim::VendorOptions& options, const FlashSetup& flash = {},
                                            const sim::SynthIdentity& identity = {})
    {
        synth = std::make_shared<sim::Synthesizer>(identity);
        vendor = sim::VendorProtocol::Install(*synth, options);
        if (flash)
            vendor->WithFlash([&](sim::FlashMemory& f) {
                flash(f);
                return true;
            });
        synthId = bus.Plug(synth, bus.RootHub(), 1);
        return synthId;
    }
    void UnplugSynthesizer() { EXPECT_TRUE(bus.Unplug(synthId)); }
    // The plugged synthesizer (its vendor handler may be changed).
    sim::Synthesizer& Synth() { return *synth; }
    // The unplugged synthesizer into the same port again.
    platform::usb::DeviceId PlugSynthesizerAgain()
    {
        synthId = bus.Plug(synth, bus.RootHub(), 1);
        return synthId;
    }

    // Arrivals, removals and restarts reach the client.
    void Settle()
    {
        bus.Step(5);
        platform::SleepMs(200);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    }

    platform::test::TempRoot root;
    std::shared_ptr<sim::Synthesizer> synth;
    std::shared_ptr<sim::VendorProtocol> vendor;
    platform::usb::DeviceId synthId = 0;
};

} // namespace devicetest
