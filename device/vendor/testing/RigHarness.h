#pragma once
// Test setting of the device layer's library build: the full-stack rig, on
// which the device client library reaches the simulated synthesizer through
// the real kernel driver, under virtual time.
#include "drivers/client/discovery/DriverConnection.h"
#include "sim/rig/ReleaseHeld.h"
#include "platform/system/testing/SetupStep.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/iokit/user/IOKitLib.h"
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

    RigHarness()
    {
        // Configures every synthesizer the kernel driver publishes, served on
        // the test thread's run loop before the library's own publish
        // notification (registered later, at the library's initialisation):
        // a restarted device is configured before the library, inside that
        // notification, waits for its configured state.
        mPublishPort = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPublishPort),
                           kCFRunLoopDefaultMode);
        if (IOServiceAddMatchingNotification(mPublishPort, kIOPublishNotification,
                                             IOServiceMatching(kDriverServiceClass), &Published, nullptr,
                                             &mPublished) == kIOReturnSuccess)
            Published(nullptr, mPublished);
    }
    ~RigHarness()
    {
        if (mPublished)
            sim::ReleaseHeld(mPublished);
        IONotificationPortDestroy(mPublishPort);
    }
    RigHarness(const RigHarness&) = delete;
    RigHarness& operator=(const RigHarness&) = delete;

    platform::usb::Bus& Bus() { return rig.Bus(); }

    // The rig's synthesizer with a new vendor protocol, its flash set up,
    // plugged into root port 1 (pulled first when it was plugged).
    platform::usb::DeviceId PlugSynthesizer(const sim::VendorOptions& options, const FlashSetup& flash = {},
                                            const sim::SynthIdentity& identity = {})
    {
        if (rig.SynthId()) {
            platform::test::RequireStep(rig.Unplug(rig.SynthId()), "unplugging the synthesizer");
            Settle();
        }
        rig.Synth().SetIdentity(identity);
        vendor = sim::VendorProtocol::Install(rig.Synth(), options);
        if (flash)
            vendor->WithFlash([&](sim::FlashMemory& f) {
                flash(f);
                return true;
            });
        rig.PlugSynthesizer(1);
        Run(50);
        return synthId;
    }
    void UnplugSynthesizer() { platform::test::RequireStep(rig.Unplug(synthId), "unplugging the synthesizer"); }
    // The plugged synthesizer (its vendor handler may be changed).
    sim::Synthesizer& Synth() { return rig.Synth(); }
    platform::usb::DeviceId PlugSynthesizerAgain()
    {
        rig.PlugSynthesizer(1);
        Run(50);
        return synthId;
    }

    // Arrivals, removals and restarts reach the kernel driver and the
    // library.
    void Settle() { Run(300); }

    // Runs the rig; a synthesizer the kernel driver starts is configured
    // within the millisecond, before the library hears of it.
    void Run(uint32_t ms)
    {
        (void)rig.RunUntil(
            [&] {
                IOService* driver = rig.SynthId() ? rig.DriverService(rig.SynthId()) : nullptr;
                if (driver && driver != mConfigured) {
                    ConfigureDevices();
                    mConfigured = driver;
                }
                return false;
            },
            ms); // runs for the time: the condition only configures along the way
        synthId = rig.SynthId();
    }

    // Stand-in for the Core Audio server driver, which configures each
    // synthesizer the kernel driver starts (the device library waits for
    // that): a driver connection asks every unconfigured device to configure.
    static void ConfigureDevices()
    {
        io_iterator_t it = 0;
        if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass), &it) !=
            kIOReturnSuccess)
            return;
        while (io_service_t service = IOIteratorNext(it)) {
            DriverConnection connection(service);
            if (connection.ioIsOpen() && connection.m_pDriverSM && connection.m_pDriverSM->bIsConfigured.load() == 0)
                platform::test::RequireStep(connection.callDriver(Req_ConfigureDevice), "callDriver Req_ConfigureDevice");
            sim::ReleaseHeld(service);
        }
        sim::ReleaseHeld(it);
    }

    platform::test::TempRoot root;
    platform::log::Capture log;
    sim::rig::FullStackRig rig{Options()};
    std::shared_ptr<sim::VendorProtocol> vendor;
    platform::usb::DeviceId synthId = 0;

private:
    static void Published(void*, io_iterator_t iterator)
    {
        bool any = false;
        while (io_service_t service = IOIteratorNext(iterator)) {
            any = true;
            sim::ReleaseHeld(service);
        }
        if (any)
            ConfigureDevices();
    }

    IOService* mConfigured = nullptr; // the driver service configured last
    IONotificationPortRef mPublishPort = nullptr;
    io_iterator_t mPublished = 0;

    static sim::rig::RigOptions Options()
    {
        sim::rig::RigOptions options;
        options.plugSynthesizer = false;
        options.mode = sim::rig::ServiceMode::Threads;
        return options;
    }
};

} // namespace devicetest
