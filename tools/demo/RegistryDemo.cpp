/*
 * Takes a simulated synthesizer through the device registry: it is listed, restarted into update
 * mode, listed again and restarted back. ShowDeviceRegistry fills the flash, plugs the device in
 * and starts the registry; Restart then sends each request and PrintListed checks the state that
 * results. The first step that fails ends the sequence with false.
 */
#include "tools/demo/RegistryDemo.h"

#include "device/registry/TalvoDeviceManager.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/usb/USBFamily.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/VendorProtocol.h"

#include <cstdio>
#include <memory>
#include <vector>
#include "platform/system/Log.h"

namespace demo {

using installer::TalvoDeviceInstanceInfo;
using installer::TalvoDeviceManager;

namespace {

// Lets a restart's departure and new enumeration reach the registry.
void Settle(platform::usb::Bus& bus, TalvoDeviceManager& registry)
{
    bus.Step(150);
    platform::SleepMs(200);
    // With a timeout of 0 this handles what is already pending and returns without waiting. It
    // comes after the bus has moved on and before the registry's own idle work.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    registry.Idle();
}

void PrintOne(const TalvoDeviceInstanceInfo& r)
{
    std::printf("registry: %s, serial number %s, firmware %s (build %u), state %d", static_cast<const char*>(r.mModelName),
                static_cast<const char*>(r.mSerialNumber), static_cast<const char*>(r.mFirmwareVersion),
                r.mFirmwareBuild, r.mState);
    if (r.mInBIOS)
        std::printf(", update mode, boot loader revision %u", r.mBIOSRevision);
    std::printf("\n");
}

// Prints the listed records; true when there is one of the expected state.
[[nodiscard]] bool PrintListed(TalvoDeviceManager& registry, int expectedState)
{
    const std::vector<TalvoDeviceInstanceInfo> records = registry.CopyDeviceList();
    for (const TalvoDeviceInstanceInfo& r : records)
        PrintOne(r);
    // Exactly one record is accepted, so a device listed twice or not at all fails too.
    return records.size() == 1 && records[0].mState == expectedState;
}

// Opens the listed device, asks it to restart, and waits for its return.
[[nodiscard]] bool Restart(platform::usb::Bus& bus, TalvoDeviceManager& registry, const TalvoDeviceInstanceInfo& record,
             bool intoUpdateMode)
{
    if (!registry.OpenTalvoDevice(record.mClientDeviceID))
        return false;
    const bool sent = intoUpdateMode ? registry.BootToBIOS() : registry.BootToNormalOperation();
    // Closed even when the request could not be sent, so the device does not stay open.
    platform::log::LogIfFailed(registry.CloseTalvoDevice(), "CloseTalvoDevice");
    Settle(bus, registry);
    // Tells only that the request was sent; the callers check the new state with PrintListed.
    return sent;
}

} // namespace

bool ShowDeviceRegistry()
{
    // Declared first, so it is destroyed last and outlives the bus and the registry.
    platform::clock::ScopedVirtual virtualTime{1'000'000'000, true};
    platform::usb::Bus bus;
    platform::usb::USBFamily family{bus};
    auto synth = std::make_shared<sim::Synthesizer>();
    auto vendor = sim::VendorProtocol::Install(*synth);
    sim::FactoryContent content;
    content.info.serial = "DK000004711";
    content.info.name = "Studio Keys";
    // The content is in flash before the device is plugged in.
    vendor->WithFlash([&](sim::FlashMemory& flash) {
        content.WriteTo(flash);
        return true;
    });
    bus.Plug(synth, bus.RootHub(), 1);

    std::printf("\nDevice registry\n");
    TalvoDeviceManager registry;
    if (!registry.Initialize("talvo-demo", "1.0")) {
        std::printf("  another program owns the synthesizers\n");
        return false;
    }
    // The states expected here are 5 in normal operation and 4 in update mode.
    if (!PrintListed(registry, 5))
        return false;
    const TalvoDeviceInstanceInfo normal = registry.CopyDeviceList()[0];

    std::printf("  restarting into update mode\n");
    if (!Restart(bus, registry, normal, true) || !PrintListed(registry, 4))
        return false;
    // Copied anew after the restart, because Restart opens the device by the id in this record.
    const TalvoDeviceInstanceInfo update = registry.CopyDeviceList()[0];

    std::printf("  restarting into normal operation\n");
    return Restart(bus, registry, update, false) && PrintListed(registry, 5);
}

} // namespace demo
