// The plug-in's teardown against the discovery still at work, with the
// synthesizer's services of the kernel stub, the test HAL and the
// self-moving virtual clock: the run loop (this, the main thread) delivers
// an arrival whose publication the HAL holds up while the teardown runs on
// a thread of its own.
#include "drivers/client/hal/QvAsioDriver.h"
#include "drivers/client/hal/tests/HALStubFixture.h"
#include "platform/coreaudio/testing/HALTestHost.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <atomic>

namespace {

using platform::coreaudio::test::HALTestHost;

// A HAL that, once armed, takes `pauseMs` of the clock for each device ID
// it hands out; `claiming` tells that a claim has begun.
class SlowClaimHost : public HALTestHost {
public:
    OSStatus claimDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outID) override
    {
        if (pauseMs != 0) {
            claiming = true;
            platform::SleepMs(pauseMs);
        }
        return HALTestHost::claimDeviceID(plugIn, outID);
    }

    uint64_t pauseMs = 0;
    std::atomic<bool> claiming{false};
};

class HALTeardownTest : public HALStubFixture<SlowClaimHost> {};

// The teardown begins while a synthesizer's arrival is being published (the
// HAL takes its time to claim the device's ID, past the teardown's pause).
// Once the teardown has returned, the plug-in publishes nothing: the
// discovery is ended first, so the arrival it lets finish cannot add a
// device after the plug-in has dropped its own.
TEST_F(HALTeardownTest, AnArrivalPublishedDuringTheTeardownIsNotLeftPublished)
{
    ASSERT_EQ(mHost.Load(&CreateAudio), 0);
    QvAsioDriver& driver = *QvAsioDriver::fromRef(mHost.Ref());
    ASSERT_EQ(driver.publishedCount(), 0);
    kernelstub::ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    ASSERT_GE(kernelstub::PublishService(setup), 0);
    mHost.pauseMs = 1500;

    std::atomic<bool> tornDown{false};
    platform::Thread teardown([&] {
        while (!mHost.claiming.load())
            platform::SleepMs(1);
        EXPECT_EQ(driver.onTeardown(), 0);
        tornDown = true;
    });
    Pump(); // the arrival, up to its publication
    teardown.join();

    EXPECT_TRUE(tornDown.load());
    EXPECT_FALSE(driver.hasDeviceManager());
    EXPECT_EQ(driver.publishedCount(), 0) << "a device published after the teardown";
}

// A HAL call holds a published device across the teardown. The device
// outlives the discovery and no longer names it: a firmware-update change
// reaching it afterwards (as its interest message would) finds no
// discovery to remove it from, where it used to follow a pointer to the
// freed one.
TEST_F(HALTeardownTest, ADeviceHeldAcrossTheTeardownNoLongerNamesTheDiscovery)
{
    kernelstub::ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    ASSERT_GE(kernelstub::PublishService(setup), 0);
    ASSERT_EQ(mHost.Load(&CreateAudio), 0);
    QvAsioDriver& driver = *QvAsioDriver::fromRef(mHost.Ref());
    ASSERT_EQ(mHost.Devices().size(), 1u);
    QvOSXDevice* held = driver.getDeviceAndRetain(mHost.Devices()[0].id);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(held->getOSXDeviceManager(), nullptr);

    EXPECT_EQ(driver.onTeardown(), 0);
    EXPECT_EQ(driver.publishedCount(), 0);
    EXPECT_EQ(held->getOSXDeviceManager(), nullptr) << "the held device names the ended discovery";
    JV_StateChange change = JV_StateChange::make(STC_FirmwareUpdateMode, 1, 0, 0);
    held->onServiceInterest(held->ioGetService(), kStateChangeMessage, &change);
    held->decReferences(); // the HAL call ends: the device goes
}

} // namespace
