#pragma once
// The rig's synthesizer plugged in its boot loader (the vendor protocol on
// fast timings, as an installation wants it), and the registry-like record
// the application keeps of it: its location, serial number, model and flash
// signature. For the benchmarks and demos that install through the whole
// stack; the tests' DeviceRig (tests/DeviceRig.h) describes more.
#include "controlcenter/device/Firmwares.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/vendor/testing/RigHarness.h"
#include "platform/system/testing/SetupStep.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ccdevicetest {

// The synthesizer holds `name` as its device name (in its information copy
// B, where the device object reads it back).
inline void LoadDeviceName(sim::FlashMemory& flash, const char* name)
{
    std::vector<uint8_t> block(32, 0);
    std::copy_n(name, std::min<size_t>(std::strlen(name), block.size()), block.begin());
    platform::test::RequireStep(flash.Load(255, 0x7FA0, block), "loading the device name");
}

// With a `name`, the synthesizer and the record hold it.
inline TalvoDeviceInstanceInfo PlugInBootLoader(devicetest::RigHarness& harness, const char* serial,
                                                int product = kProductZN, const char* name = nullptr)
{
    sim::VendorOptions options;
    options.timings = sim::VendorTimings::Fast();
    options.startInBootLoader = true;
    harness.PlugSynthesizer(options, [name](sim::FlashMemory& f) {
        if (name)
            LoadDeviceName(f, name);
    });
    TalvoDeviceInstanceInfo record;
    record.mLocationID = harness.Bus().Info(harness.synthId)->locationID;
    record.mSerialNumber = serial;
    record.mDefinition = &kTalvoDeviceDefinitions[product];
    std::memcpy(record.mFlashSignature, "FLSH", 4);
    if (name) {
        record.mDeviceName = name;
        record.mHasName = true;
    }
    return record;
}

} // namespace ccdevicetest
