#pragma once
// Test setting of the device layer's library build: the full-stack rig, on
// which the device client library reaches the simulated synthesizer through
// the real kernel driver, under virtual time.
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/VendorProtocol.h"

#include <functional>
#include <memory>

namespace devicetest {

class RigHarness {
public:
    using FlashSetup = std::function<void(sim::FlashMemory&)>;
    // The rig's bus and driver threads run and the rig moves virtual time a
    // millisecond at a time, so bus frames follow the host clock and the
    // device layer's sleeps wait for them.
    static constexpr bool kFramesFollowTime = true;

    platform::usb::Bus& Bus() { return rig.Bus(); }

    // The rig's synthesizer with a new vendor protocol, its flash set up,
    // plugged into root port 1 (pulled first when it was plugged).
    platform::usb::DeviceId PlugSynthesizer(const sim::VendorOptions& options, const FlashSetup& flash = {},
                                            const sim::SynthIdentity& identity = {})
    {
        if (rig.SynthId()) {
            rig.Unplug(rig.SynthId());
            Settle();
        }
        rig.Synth().SetIdentity(identity);
        vendor = sim::VendorProtocol::Install(rig.Synth(), options);
        if (flash)
            vendor->WithFlash([&](sim::FlashMemory& f) {
                flash(f);
                return true;
            });
        synthId = rig.PlugSynthesizer(1);
        return synthId;
    }
    void UnplugSynthesizer() { rig.Unplug(synthId); }
    platform::usb::DeviceId PlugSynthesizerAgain()
    {
        synthId = rig.PlugSynthesizer(1);
        return synthId;
    }

    // Arrivals, removals and restarts reach the kernel driver and the
    // library.
    void Settle()
    {
        rig.Run(300);
        synthId = rig.SynthId();
    }

    platform::test::TempRoot root;
    platform::log::Capture log;
    sim::rig::FullStackRig rig{Options()};
    std::shared_ptr<sim::VendorProtocol> vendor;
    platform::usb::DeviceId synthId = 0;

private:
    static sim::rig::RigOptions Options()
    {
        sim::rig::RigOptions options;
        options.plugSynthesizer = false;
        options.mode = sim::rig::ServiceMode::Threads;
        return options;
    }
};

} // namespace devicetest
