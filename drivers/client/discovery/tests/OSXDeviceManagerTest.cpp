// Device discovery against the real kernel driver on the full-stack rig:
// synthesizers present at start, later arrivals after the publish delay on
// the main run loop, removals, held callbacks, devices that cannot be set up,
// the kernel's state changes and the manager's end. The device object is a
// test double; the services are the driver's own.
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/discovery/tests/ManagerDoubles.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace clienttest;
namespace clk = platform::clock;

class OSXDeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeDevice::sRefuseInit = false;
        FakeDevice::sRemoveOnThread = false;
    }
    void TearDown() override
    {
        mManager.reset();
        mClient.mManager = nullptr;
        EXPECT_EQ(FakeDevice::sLive, 0);
        mRig.reset();
    }

    // Another synthesizer in root port `port`; its kernel driver starts at once.
    platform::usb::DeviceId PlugAnother(uint8_t port)
    {
        const platform::usb::DeviceId id =
            mRig->Plug(std::make_shared<sim::Synthesizer>(), kMorvexVendorID, kTalvoZNProductID, port);
        EXPECT_TRUE(mRig->DriverStarted(id));
        return id;
    }
    // Builds the manager; returns the virtual time it took.
    uint64_t Start(bool holdCallbacks = false)
    {
        const uint64_t t0 = clk::Now();
        mManager = StartFakeManager(mClient, holdCallbacks, mCreated, mRefuseCreation);
        return clk::Now() - t0;
    }

    platform::test::TempRoot mRoot;
    std::unique_ptr<sim::rig::FullStackRig> mRig = std::make_unique<sim::rig::FullStackRig>();
    RecordingManagerClient mClient;
    std::unique_ptr<OSXDeviceManager> mManager;
    std::vector<FakeDevice*> mCreated;
    bool mRefuseCreation = false;
};

TEST_F(OSXDeviceManagerTest, DevicesPresentAtStartAreListedAndReportedInListOrderByTheConstructor)
{
    PlugAnother(2);
    EXPECT_EQ(Start(), OSXDeviceManager::kPublishDelayNs);
    ASSERT_EQ(mCreated.size(), 2u);
    EXPECT_EQ(Seen(mClient.mEvents), (ExpectedEvents{{"added", mCreated[0]}, {"added", mCreated[1]}}));
    EXPECT_EQ(mManager->getCountDevices(), 2);
    EXPECT_EQ(mManager->getDevice(0), mCreated[0]);
    EXPECT_EQ(mManager->getDevice(1), mCreated[1]);
    EXPECT_EQ(mManager->getDevice(2), nullptr);
    EXPECT_EQ(mManager->getDevice(-1), nullptr);
    EXPECT_EQ(mManager->getDeviceIndex(mCreated[1]), 1);
    OSXManagedDevice* copy = mManager->copyDevice(1);
    EXPECT_EQ(copy, mCreated[1]);
    EXPECT_EQ(copy->getReferences(), 2); // the list's and the caller's
    copy->decReferences();
    EXPECT_EQ(mManager->copyDevice(2), nullptr);
    EXPECT_EQ(mManager->getDeviceFromService(mCreated[1]->ioGetService()), mCreated[1]);
    EXPECT_EQ(mCreated[0]->mAsyncPort, nullptr); // the device object sets its own
    // Each device object holds an open connection with the driver's block.
    EXPECT_NE(mCreated[0]->m_pDriverSM, nullptr);
    EXPECT_NE(mCreated[0]->m_pDriverSM, mCreated[1]->m_pDriverSM);
}

TEST_F(OSXDeviceManagerTest, HeldCallbacksHideTheListUntilEnabled)
{
    PlugAnother(2);
    Start(true);
    EXPECT_TRUE(mClient.mEvents.empty());
    EXPECT_EQ(mManager->getCountDevices(), 0);
    EXPECT_EQ(mManager->getDevice(0), nullptr);
    EXPECT_EQ(mManager->copyDevice(0), nullptr);
    ASSERT_EQ(mCreated.size(), 2u);
    EXPECT_EQ(mManager->getDeviceIndex(mCreated[1]), 1); // the hold does not apply

    // An arrival while held is listed silently.
    PlugAnother(3);
    mRig->Run(200);
    EXPECT_TRUE(mClient.mEvents.empty());
    ASSERT_EQ(mCreated.size(), 3u);

    mManager->enableCallbacks();
    EXPECT_EQ(Seen(mClient.mEvents),
              (ExpectedEvents{{"added", mCreated[0]}, {"added", mCreated[1]}, {"added", mCreated[2]}}));
    EXPECT_EQ(mManager->getCountDevices(), 3);
    mManager->enableCallbacks();
    EXPECT_EQ(mClient.mEvents.size(), 3u);
}

TEST_F(OSXDeviceManagerTest, LaterArrivalIsReportedOnTheMainRunLoopAfterTheDelay)
{
    Start();
    ASSERT_EQ(mManager->getCountDevices(), 1);
    mClient.mEvents.clear();
    // The driver publishes its service while the device starts; the report
    // waits for the publish delay.
    const uint64_t published = clk::Now();
    PlugAnother(2);
    // The plug pumped the main run loop, which reported the arrival.
    ASSERT_EQ(mCreated.size(), 2u);
    ASSERT_EQ(Seen(mClient.mEvents), (ExpectedEvents{{"added", mCreated[1]}}));
    EXPECT_EQ(mClient.mEvents[0].when - published, OSXDeviceManager::kPublishDelayNs);
    EXPECT_EQ(mClient.mEvents[0].thread, std::this_thread::get_id());
    EXPECT_EQ(mManager->getCountDevices(), 2);
}

TEST_F(OSXDeviceManagerTest, RemovedServiceClosesUnlistsReportsAndReleasesItsDevice)
{
    for (bool fromOtherThread : {false, true}) {
        SCOPED_TRACE(fromOtherThread ? "removal from the device's own thread" : "removal on the run loop");
        FakeDevice::sRemoveOnThread = fromOtherThread;
        const platform::usb::DeviceId gone = PlugAnother(2);
        Start();
        ASSERT_EQ(mCreated.size(), 2u);
        FakeDevice* device = mCreated[1];
        device->incReferences(); // watch it past its removal
        mClient.mEvents.clear();

        ASSERT_TRUE(mRig->Unplug(gone));
        mRig->Run(10);
        ASSERT_EQ(Seen(mClient.mEvents), (ExpectedEvents{{"removed", device}}));
        const ManagerEvent& removed = mClient.mEvents[0];
        EXPECT_EQ(removed.indexAtCallback, -1); // unlisted before the report
        EXPECT_EQ(removed.thread == std::this_thread::get_id(), !fromOtherThread);
        EXPECT_EQ(device->mCloses, std::vector<bool>{false});
        EXPECT_EQ(device->interestNotification(), 0u);
        EXPECT_EQ(mManager->getCountDevices(), 1);
        EXPECT_EQ(mManager->getDevice(0), mCreated[0]);

        // A second removal of the same object has no effect.
        mManager->removeDevice(device);
        mManager->doRemoveDevice(device);
        EXPECT_EQ(mClient.mEvents.size(), 1u);
        EXPECT_EQ(device->getReferences(), 1); // only the test's own
        EXPECT_EQ(FakeDevice::sLive, 2);
        device->decReferences();
        EXPECT_EQ(FakeDevice::sLive, 1);

        mManager.reset();
        mClient.mManager = nullptr;
        mCreated.clear();
    }
}

TEST_F(OSXDeviceManagerTest, ObjectsThatAreNotListedAreNotRemoved)
{
    Start();
    io_service_t service = sim::rig::CopyFirstDriverService();
    FakeDevice stranger(service, mManager.get());
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    mClient.mEvents.clear();
    mManager->removeDevice(&stranger);
    mManager->doRemoveDevice(&stranger);
    EXPECT_TRUE(mClient.mEvents.empty());
    EXPECT_TRUE(stranger.mCloses.empty());
    EXPECT_EQ(mManager->getCountDevices(), 1);
}

TEST_F(OSXDeviceManagerTest, DevicesWithoutObjectOrSetUpStayUnlisted)
{
    Start();
    ASSERT_EQ(mManager->getCountDevices(), 1);
    platform::log::Capture log;

    // No device object at all.
    mRefuseCreation = true;
    PlugAnother(2);
    mRig->Run(200);
    EXPECT_TRUE(log.Contains("device object allocation failed"));
    EXPECT_EQ(mManager->getCountDevices(), 1);

    // A device whose own set-up fails: created, then deleted.
    mRefuseCreation = false;
    FakeDevice::sRefuseInit = true;
    PlugAnother(3);
    mRig->Run(200);
    EXPECT_TRUE(log.Contains("device init failed"));
    EXPECT_EQ(mManager->getCountDevices(), 1);
    EXPECT_EQ(mCreated.size(), 2u);
    EXPECT_EQ(FakeDevice::sLive, 1);
}

TEST_F(OSXDeviceManagerTest, KernelStateChangesReachTheirDevice)
{
    PlugAnother(2);
    Start();
    ASSERT_EQ(mCreated.size(), 2u);
    EXPECT_NE(mCreated[0]->interestNotification(), 0u);
    // The audio server's activation configures both synthesizers at 48 kHz:
    // each driver announces its configuration to its own clients.
    sim::rig::AudioServerActivation activation({48000, 6, 24, 2, 24, 0});
    EXPECT_TRUE(mCreated[0]->mCodes.empty()); // delivered by the run loop
    mRig->Run(50);
    ASSERT_EQ(activation.configurations(), 2);
    for (FakeDevice* device : mCreated) {
        EXPECT_NE(std::find(device->mCodes.begin(), device->mCodes.end(), uint32_t(STC_DeviceConfigured)),
                  device->mCodes.end());
    }
}

TEST_F(OSXDeviceManagerTest, EndingTheManagerReleasesItsDevicesAndHearsNoMore)
{
    PlugAnother(2);
    Start();
    ASSERT_EQ(mCreated.size(), 2u);
    FakeDevice* held = mCreated[0];
    held->incReferences(); // a user still holds one device
    mClient.mEvents.clear();
    mManager.reset();
    mClient.mManager = nullptr;
    EXPECT_EQ(FakeDevice::sLive, 1);
    EXPECT_TRUE(mClient.mEvents.empty());

    PlugAnother(3);
    mRig->Run(200);
    EXPECT_TRUE(mClient.mEvents.empty());
    EXPECT_EQ(mCreated.size(), 2u);
    held->decReferences();
}

} // namespace
