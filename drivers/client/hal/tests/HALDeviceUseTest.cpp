// HAL calls that use a published device while other threads start it or
// the discovery removes it, with the synthesizer's services of the kernel
// stub, the test HAL and the self-moving virtual clock.
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/client/hal/QvAsioDriver.h"
#include "drivers/client/hal/tests/HALStubFixture.h"
#include "platform/coreaudio/testing/HALTestHost.h"
#include "platform/system/Sleep.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using platform::coreaudio::test::HALTestHost;

OSStatus SilentProc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                    const AudioTimeStamp*, void*)
{
    return 0;
}

// Waits, at most `seconds` of real time, until `done` holds. The threads
// these tests hand over to run outside the simulated clock (a start that
// waits for the IOProcs' spin lock, a HAL thread that keeps asking, hold
// the clock still while they spin), so their hand-overs are awaited in real
// time; the bound only ends a failing run.
[[nodiscard]] bool SpinUntil(const std::function<bool()>& done, double seconds = 20)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return done();
}

// A HAL that, once armed, holds each thread that reports the output side's
// "device is running" until the test lets that report go: the n-th report
// held waits for `released` to reach n.
class HoldingHost : public HALTestHost {
public:
    OSStatus devicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 channel,
                                   bool isInput, AudioObjectPropertySelector selector) override
    {
        const OSStatus status = HALTestHost::devicePropertyChanged(plugIn, device, channel, isInput, selector);
        if (armed.load() && selector == kAudioDevicePropertyDeviceIsRunning && !isInput) {
            const int n = ++held;
            EXPECT_TRUE(SpinUntil([&] { return released.load() >= n; }, 60)) << "held report " << n << " never let go";
        }
        return status;
    }

    std::atomic<bool> armed{false};
    std::atomic<int> held{0};
    std::atomic<int> released{0};
};

class HALDeviceUseTest : public HALStubFixture<HoldingHost> {
protected:
    void ReleaseHolds() override
    {
        if (mDevice)
            mDevice->decReferences();
    }
    // The synthesizer published and loaded, held as a HAL call holds it.
    void Load(kernelstub::ServiceSetup setup)
    {
        setup.deviceInfo = &mInfo;
        mService = kernelstub::PublishService(setup);
        ASSERT_GE(mService, 0);
        ASSERT_EQ(mHost.Load(&CreateAudio), 0);
        ASSERT_EQ(mHost.Devices().size(), 1u);
        mID = mHost.Devices()[0].id;
        mDevice = QvAsioDriver::fromRef(mHost.Ref())->getDeviceAndRetain(mID);
        ASSERT_NE(mDevice, nullptr);
    }
    uint32_t IsRunning()
    {
        uint32_t value = 7;
        EXPECT_EQ(mHost.DeviceGetU32(mID, false, kAudioDevicePropertyDeviceIsRunning, value), 0);
        return value;
    }

    int mService = -1;
    AudioDeviceID mID = 0;
    QvOSXDevice* mDevice = nullptr;
};

// Two HAL threads start IOProcs at once; the first ends its start while the
// second still starts (it waited for the first's hold on the IOProcs and
// now reports its own start): the device reads as running. The kernel stub
// maps no rings, so no start attaches (each answers kIOReturnError and is
// undone) and only a start under way makes the device run. With a flag set and cleared, the first start's end cleared it
// under the second and the device read as not running.
TEST_F(HALDeviceUseTest, TheDeviceRunsWhileAnyStartIsUnderWay)
{
    kernelstub::ServiceSetup setup;
    setup.refuseRings = true;
    Load(setup);
    const AudioHardwarePlugInInterface& calls = mHost.Calls();
    HALTestHost::Recorder recorder;
    ASSERT_EQ(calls.DeviceAddIOProc(mHost.Ref(), mID, &HALTestHost::Recorder::Proc, &recorder), 0);
    ASSERT_EQ(calls.DeviceAddIOProc(mHost.Ref(), mID, &SilentProc, nullptr), 0);
    EXPECT_EQ(IsRunning(), 0u);
    mHost.armed = true;

    std::atomic<OSStatus> first{-1}, second{-1};
    std::thread a([&] { first = calls.DeviceStart(mHost.Ref(), mID, &HALTestHost::Recorder::Proc); });
    ASSERT_TRUE(SpinUntil([&] { return mHost.held.load() == 1; })) << "the first start reports its start";
    std::thread b([&] { second = calls.DeviceStart(mHost.Ref(), mID, &SilentProc); });
    const bool counted = SpinUntil([&] { return mDevice->startsUnderWay() == 2; }, 5);
    EXPECT_TRUE(counted) << "the second start is not counted";
    mHost.released = 1;
    ASSERT_TRUE(SpinUntil([&] { return mHost.held.load() == 2; })) << "the second start reports its start";
    // The first start has left the IOProcs to the second; refused (nothing
    // attached: the stub maps no rings), it waits for them to undo its start.
    EXPECT_EQ(IsRunning(), 1u) << "a start is under way";
    mHost.armed = false; // the undoing stops' reports are not held
    mHost.released = 2;
    a.join();
    b.join();
    EXPECT_EQ(first, OSStatus(kIOReturnError)) << "nothing attached";
    EXPECT_EQ(second, OSStatus(kIOReturnError)) << "nothing attached";
    EXPECT_EQ(IsRunning(), 0u) << "no start under way, nothing attached";
    mHost.armed = false;
    EXPECT_EQ(calls.DeviceStop(mHost.Ref(), mID, &SilentProc), 0);
    EXPECT_EQ(calls.DeviceStop(mHost.Ref(), mID, &HALTestHost::Recorder::Proc), 0);
    EXPECT_EQ(calls.DeviceRemoveIOProc(mHost.Ref(), mID, &SilentProc), 0);
    EXPECT_EQ(calls.DeviceRemoveIOProc(mHost.Ref(), mID, &HALTestHost::Recorder::Proc), 0);
}

// While the discovery removes the device, one HAL thread looks it up and
// another reads the IDs of the device it holds (as the stream entries read
// them, outside the list's lock) until it reads them cleared: every look-up
// finds the device or nothing, and the thread sanitizer's build sees the
// clearing ordered against every read (the reader that spins on the IDs
// takes no lock, so its last read meets the clearing unordered unless the
// IDs are atomic). The removal used to clear the IDs with plain stores
// outside the list's lock, under the look-ups, which read them inside it.
TEST_F(HALDeviceUseTest, ADeviceRemovedUnderHALCallsIsFoundWithItsIDsOrNotAtAll)
{
    Load({});
    const AudioHardwarePlugInInterface& calls = mHost.Calls();
    const AudioStreamID input = mHost.Devices()[0].streams[0];
    std::atomic<bool> asking{false}, stop{false};
    int found = 0, wrong = 0;
    std::thread hal([&] {
        while (!stop.load()) {
            UInt32 size = 0;
            Boolean writable = 0;
            const OSStatus status = calls.DeviceGetPropertyInfo(mHost.Ref(), mID, 0, true,
                                                                kAudioStreamPropertyDirection, &size, &writable);
            if (status == 0 && size == 4)
                ++found;
            else if (status != kIOReturnNoDevice)
                ++wrong;
            asking = true;
            if (mDevice->getInAudioStreamID() == 0)
                return;
        }
    });
    std::thread holder([&] {
        while (!stop.load() && mDevice->getInAudioStreamID() != 0) {
        }
    });
    ASSERT_TRUE(SpinUntil([&] { return asking.load(); }));
    kernelstub::TerminateService(mService);
    Pump(); // the removal
    // The IO thread finishes the removal on the clock, but it contends for
    // the locks the HAL thread above takes again and again from outside the
    // clock: a lock freed wakes the IO thread, which runs only at its turn
    // and may find the lock taken anew, while the clock moves on meanwhile.
    // How soon it wins is a matter of real time, so the wait is bounded in
    // real time (a bound of virtual time ran out under load with the
    // removal still waiting for the lock).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!mHost.Devices().empty() && std::chrono::steady_clock::now() < until)
        platform::SleepMs(1);
    EXPECT_TRUE(mHost.Devices().empty());
    EXPECT_TRUE(SpinUntil([&] { return mDevice->getInAudioStreamID() == 0; }));
    stop = true;
    hal.join();
    holder.join();
    EXPECT_GT(found, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(mDevice->getAudioDeviceID(), 0u);
    UInt32 direction = 7;
    UInt32 size = sizeof direction;
    EXPECT_EQ(calls.StreamGetProperty(mHost.Ref(), input, 0, kAudioStreamPropertyDirection, &size, &direction),
              kIOReturnNoDevice);
}

} // namespace
