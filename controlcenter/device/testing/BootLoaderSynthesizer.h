#pragma once
// The rig's synthesizer plugged in its boot loader (the vendor protocol on
// fast timings, as an installation wants it), and the registry-like record
// the application keeps of it: its location, serial number, model and flash
// signature. For the benchmarks and demos that install through the whole
// stack; the tests' DeviceRig (tests/DeviceRig.h) describes more.
#include "controlcenter/device/Firmwares.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/vendor/testing/RigHarness.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <cstring>

namespace ccdevicetest {

inline TalvoDeviceInstanceInfo PlugInBootLoader(devicetest::RigHarness& harness, const char* serial,
                                                int product = kProductZN)
{
    sim::VendorOptions options;
    options.timings = sim::VendorTimings::Fast();
    options.startInBootLoader = true;
    harness.PlugSynthesizer(options);
    TalvoDeviceInstanceInfo record;
    record.mLocationID = harness.Bus().Info(harness.synthId)->locationID;
    record.mSerialNumber = serial;
    record.mDefinition = &kTalvoDeviceDefinitions[product];
    std::memcpy(record.mFlashSignature, "FLSH", 4);
    return record;
}

} // namespace ccdevicetest
