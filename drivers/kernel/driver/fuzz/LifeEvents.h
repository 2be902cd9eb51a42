#pragma once
// For the user-client fuzz targets on the full-stack rig: the events of a
// program's and a device's life between the steps of an input: one of the
// process's connections closed, the program ended, the system's sleep or
// wake-up, the device pulled and plugged again (a new service: the process
// opens its connections on it). kernel_driver_rule_tests brings the same
// events inside calls and completions, at the driver's seams.
#include "drivers/kernel/driver/fuzz/FuzzedProcess.h"
#include "platform/system/testing/FuzzInput.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "sim/rig/FullStackRig.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <functional>

namespace userclientfuzz {

class LifeEvents {
public:
    // `plug` plugs the device (again) and answers its bus device, 0 when it
    // could not.
    LifeEvents(FuzzedDataProvider& in, sim::rig::FullStackRig& rig, FuzzedProcess& process,
               platform::usb::DeviceId device, std::function<platform::usb::DeviceId()> plug)
        : mIn(in), mRig(rig), mProcess(process), mDevice(device), mPlug(std::move(plug))
    {
    }

    // One event the input picks.
    void Next()
    {
        switch (mIn.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: mProcess.Close(mIn.ConsumeIntegralInRange<uint32_t>(0, 3)); break;
        case 1: mProcess.EndProgram(); break;
        case 2: Power(); break;
        case 3: Unplug(); break;
        case 4: Replug(); break;
        }
    }
    void Power()
    {
        if (mIn.ConsumeBool())
            platform::iokit::test::SystemSleep();
        else
            platform::iokit::test::SystemWake();
    }
    // Seldom: most of an input runs on a plugged device.
    void Unplug()
    {
        if (mDevice && mIn.ConsumeIntegralInRange<int>(0, 7) == 0) {
            platform::test::Fuzzed(mRig.Unplug(mDevice));
            mDevice = 0;
        }
    }
    void Replug()
    {
        if (mDevice)
            return;
        mDevice = mPlug();
        if (mDevice)
            mProcess.Reconnect();
    }

private:
    FuzzedDataProvider& mIn;
    sim::rig::FullStackRig& mRig;
    FuzzedProcess& mProcess;
    platform::usb::DeviceId mDevice;
    std::function<platform::usb::DeviceId()> mPlug;
};

} // namespace userclientfuzz
