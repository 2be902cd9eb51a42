/*
 * Plugs two simulated devices into a full rig, opens a driver connection to each and exercises
 * both through driver requests. The first is asked for its firmware version and switched to
 * another clock source; the second gets a new output volume. A connection carries both the request
 * body (mDispatch) and the state behind m_pDriverSM, so each step fills one of them, calls
 * callDriver and then reads the outcome. If a device does not start or a connection does not open,
 * the step returns early with ok still false.
 */
#include "tools/demo/DeviceSettingsDemo.h"

#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/DeviceIdentities.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"

#include "platform/iokit/user/IOKitLib.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr uint16_t kControlsProduct = 0x0B04; // a device with output volumes and input selection

// The three-byte reply at the end is the sample rate with the low byte first: 0x80, 0xBB, 0x00 is
// 0x00BB80, or 48000.
const char* const kKarnProfile =
    "device vendor=0x7E56 product=0x6A02 release=0x0200 speed=full manufacturer=\"Vantrel\" name=\"Karn\"\n"
    "configuration value=1 power=100\n"
    "interface number=0 class=1 subclass=1\n"
    "interface number=1 class=1 subclass=2\n"
    "interface number=1 alternate=2 class=1 subclass=2\n"
    "format channels=2 bits=24 rates=44100,48000\n"
    "endpoint address=0x01 type=iso sync=adaptive size=288 interval=1\n"
    "request type=0xC0 request=0x56 length=8 reply=7,2,13,0,0,0,0,0\n"
    // Status byte: internal clock, digital input locked; its rate 48 kHz.
    "register request=0x49 index=0 value=0x06\n"
    "request type=0xA2 request=0x81 value=0x0100 index=0 reply=0x80,0xBB,0x00\n";

// Output volumes on feature unit 2, input selection on selector unit 12.
const char* const kControlsUnits = "feature unit=0x0200 channels=2 min=-8192 max=0 volume=0\n"
                                   "feature unit=0x0800 channels=2 min=-8192 max=0 volume=0\n"
                                   "selector unit=0x0C00 value=1\n";

// The driver connection of the device with `product`, or null.
[[nodiscard]] std::unique_ptr<DriverConnection> OpenDevice(uint16_t product)
{
    // IOServiceGetMatchingServices consumes the matching dictionary, so only the iterator and its
    // services need a release here.
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass), &it) !=
        kIOReturnSuccess)
        return nullptr;
    std::unique_ptr<DriverConnection> found;
    // The loop goes on after a match because each service the iterator hands out must be released.
    // The first match wins, and a connection that does not match is destroyed at the end of its
    // block.
    while (io_service_t service = IOIteratorNext(it)) {
        if (!found) {
            auto connection = std::make_unique<DriverConnection>(service);
            if (connection->ioIsOpen() && connection->m_pDriverSM && connection->m_pDriverSM->mProductID == product)
                found = std::move(connection);
        }
        platform::log::LogIfRefused(IOObjectRelease(service), "IOObjectRelease");
    }
    platform::log::LogIfRefused(IOObjectRelease(it), "IOObjectRelease");
    return found;
}

// A device command through the driver request; its first value word.
[[nodiscard]] bool Command(DriverConnection& c, uint32_t code, uint32_t value, uint32_t& answer)
{
    // Clearing the body keeps words of the previous command out of this one. Word 1 carries the
    // value in and the answer out; when the request fails, answer keeps what the caller had in it.
    std::memset(&c.mDispatch.body, 0, sizeof c.mDispatch.body);
    c.mDispatch.body.dispatch.words[0] = code;
    c.mDispatch.body.dispatch.words[1] = value;
    if (!c.callDriver(Req_Dispatch))
        return false;
    answer = c.mDispatch.body.dispatch.words[1];
    return true;
}

} // namespace

DeviceSettingsDemoResult ShowDeviceSettings()
{
    DeviceSettingsDemoResult result;
    std::printf("\nDevice settings beside the synthesizer\n");
    sim::rig::FullStackRig rig;
    auto karn = sim::ProfileDevice::Load(kKarnProfile);
    auto controls = sim::ProfileDevice::Load(sim::StereoDeviceProfile(kLayoutMakerVendorID, kControlsProduct, kControlsUnits));
    if (!karn || !controls || !rig.Plug(karn, kVantrelVendorID, kKarnProductID, 2) ||
        !rig.Plug(controls, kLayoutMakerVendorID, kControlsProduct, 3)) {
        std::printf("  the devices did not start\n");
        return result;
    }
    std::unique_ptr<DriverConnection> first = OpenDevice(kKarnProductID);
    std::unique_ptr<DriverConnection> second = OpenDevice(kControlsProduct);
    if (!first || !second) {
        std::printf("  the devices' user clients did not open\n");
        return result;
    }
    uint32_t ignored = 0;
    // The chain stops at the first refused command. clockSource holds the answer to the switch
    // itself; the answer to the later query is dropped.
    const bool settingsOk = Command(*first, EJV_GetFirmwareVersion, 0, result.firmwareVersion) &&
                            Command(*first, EJV_SetClockSource, 1, result.clockSource) &&
                            Command(*first, EJV_GetClockSource, 0, ignored);
    // The rate comes from the connection's state, not from an answer word, so it is read after the
    // commands.
    result.lockRate = first->m_pDriverSM->mZkExtData.mDigitalLockFrequency;

    // The user side's change of a volume: save, wish, ask.
    DriverSM& sm = *second->m_pDriverSM;
    second->mDispatch.body.settings = sm.mChannelSettings;
    // The edit below indexes output endpoint 0, hence the check of the count.
    bool volumeOk = second->callDriver(Req_ConfigureDevice) && sm.mControls.cOut.iCount == 1;
    if (volumeOk) {
        // Volumes are in 1/256 dB: -6 * 256 is -1536, inside the profile's range of -8192 to 0.
        result.volumeSet = -6 * 256;
        // The copy must come before the edit; taken afterwards, it would hold the new volume too
        // and the old one would be lost.
        std::memcpy(&sm.mSavedControls, &sm.mControls, sizeof sm.mControls);
        sm.mControls.cOut.cEndpoints[0].cVolume[0].cur = result.volumeSet;
        second->mDispatch.body.words[0] = 0;
        volumeOk = second->callDriver(Req_UpdateVolumeStatus);
        // This asks the simulated device itself, so a match shows that the volume got through the
        // driver.
        result.volumeRead = controls->Volume(0x0200, 1);
    }
    // volumeOk has to be part of the test: when the volume step is skipped, both volumes are still
    // 0 and would compare equal.
    result.ok = settingsOk && volumeOk && result.clockSource == 1 && result.volumeRead == result.volumeSet;
    char text[256];
    std::snprintf(text, sizeof text,
                  "device settings: firmware %08X, clock source %s, lock %u Hz; volume set %.1f dB, read back %.1f dB",
                  result.firmwareVersion, result.clockSource == 1 ? "external" : "internal", result.lockRate,
                  result.volumeSet / 256.0, result.volumeRead / 256.0);
    result.line = text;
    std::printf("  %s\n", text);
    first->ioCloseConnection();
    second->ioCloseConnection();
    return result;
}

} // namespace demo
