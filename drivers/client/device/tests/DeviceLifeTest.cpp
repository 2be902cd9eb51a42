// A device's life in the discovery, against the kernel service stub: the
// library's device objects made by the manager, each interleaving forced
// through a seam the code has (a client callback that waits, a factory that
// waits, notifications delivered on a chosen thread) under the self-moving
// virtual clock. The devices' memory is kept after deletion, so a device
// deleted under a running call shows in the ledger.
#include "drivers/client/device/tests/DeviceLifeDoubles.h"
#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/system/Thread.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kernelstub;
using namespace lifetest;

using Told = std::vector<std::string>;

class DeviceLifeTest : public DeviceLifeFixture {
protected:
    void TearDown() override
    {
        delete mManager;
        mManager = nullptr;
        DeviceLifeFixture::TearDown();
    }

    void StartManager(bool holdCallbacks = false, std::function<void()> beforeMaking = {})
    {
        mManager = new OSXDeviceManager(nullptr, mClient, holdCallbacks, KeptDeviceFactory(std::move(beforeMaking)));
    }
    // Delivers the manager's queued notifications on a thread of its own.
    platform::Thread DeliverOnThread()
    {
        return platform::Thread([port = mManager->getNotifyPort()] { platform::iokit::test::DeliverPending(port); });
    }

    HeldClient mClient;
    OSXDeviceManager* mManager = nullptr;
};

// Firmware-update mode hands the removal to the device's IO thread, which
// keeps the device listed until it has finished; the terminate that follows
// (the synthesizer re-enumerates) finds the removal under way and leaves the
// device to that thread, which releases it as its last act.
TEST_F(DeviceLifeTest, ATerminateDuringTheIOThreadsRemovalLeavesTheDeviceToThatThread)
{
    const int service = Publish();
    StartManager();
    QvOSXDevice* device = Made(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(mManager->getCountDevices(), 1);
    ASSERT_EQ(Deletions(device), 0);
    // The IO thread's attach reports new latencies (the kernel runs at
    // 48 kHz); held in that report, the thread runs inside the device.
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<bool> attaching{false};
    std::atomic<bool> release{false};
    mClient.setHold([&](const std::string& what, OSXManagedDevice*) {
        if (what != "latency" || std::this_thread::get_id() == testThread)
            return;
        attaching = true;
        WaitUntil([&] { return release.load(); });
    });
    StateBlock(service)->mChannelSettings = {48000, 6, 24, 2, 24, 0};
    ASSERT_TRUE(device->onDeviceStartProcOrID(nullptr));
    WaitUntil([&] { return attaching.load(); });

    Announce(service, STC_FirmwareUpdateMode);
    Pump();
    TerminateService(service);
    std::thread::id terminateThread;
    platform::Thread terminate([&, port = mManager->getNotifyPort()] {
        terminateThread = std::this_thread::get_id();
        platform::iokit::test::DeliverPending(port);
    });
    terminate.join();
    EXPECT_EQ(mManager->getDeviceIndex(device), 0) << "the terminate took the removal over";
    EXPECT_EQ(Deletions(device), 0);

    release = true;
    WaitUntil([&] { return Deletions(device) > 0; });
    const DeviceLedger::Record record = DeviceLedger::instance().of(device);
    EXPECT_EQ(record.threadStateAtDeletion, 0u) << "deleted while its IO thread ran in it";
    EXPECT_FALSE(record.callInsideAtDeletion);
    EXPECT_NE(record.deletedOn, testThread);
    EXPECT_NE(record.deletedOn, terminateThread);
    EXPECT_EQ(mClient.about(device), (Told{"added", "removed"}));
    EXPECT_EQ(mManager->getCountDevices(), 0);
}

// The held callbacks are being released (enableCallbacks reports the first
// device, its client callback waiting) when the second device goes away:
// its removal is not reported before its arrival, and the arrival of a
// device already removed is never reported.
TEST_F(DeviceLifeTest, ADeviceRemovedWhileTheHeldCallbacksAreReleasedIsNeverReportedAfterItsRemoval)
{
    Publish();
    const int second = Publish();
    StartManager(true);
    QvOSXDevice* first = Made(0);
    QvOSXDevice* gone = Made(1);
    ASSERT_NE(gone, nullptr);
    std::atomic<bool> reporting{false};
    mClient.setHold([&](const std::string& what, OSXManagedDevice* device) {
        if (what != "added" || device != first)
            return;
        reporting = true;
        platform::SleepMs(1000);
    });
    platform::Thread enable([&] { mManager->enableCallbacks(); });
    WaitUntil([&] { return reporting.load(); });
    TerminateService(second);
    Pump(); // the removal goes to the device's IO thread
    enable.join();
    WaitUntil([&] { return Deletions(gone) > 0; });

    EXPECT_EQ(mClient.about(first), (Told{"added"}));
    EXPECT_EQ(mClient.about(gone), Told{}) << "removed before it was reported: nothing to tell";
    EXPECT_EQ(mManager->getCountDevices(), 1);
}

// A state change runs in the device (its client callback waits) when the
// discovery is ended on another thread: the end waits for the notification,
// and the device is released after it has returned.
TEST_F(DeviceLifeTest, EndingTheDiscoveryWaitsForANotificationRunningInADevice)
{
    const int service = Publish();
    StartManager();
    QvOSXDevice* device = Made(0);
    ASSERT_NE(device, nullptr);
    std::atomic<bool> notified{false};
    std::atomic<bool> release{false};
    mClient.setHold([&](const std::string& what, OSXManagedDevice*) {
        if (what != "volume")
            return;
        notified = true;
        WaitUntil([&] { return release.load(); });
    });
    Announce(service, STC_ChangeVolume, 2);
    platform::Thread notification = DeliverOnThread();
    WaitUntil([&] { return notified.load(); });

    std::atomic<bool> ended{false};
    OSXDeviceManager* manager = mManager;
    mManager = nullptr;
    platform::Thread end([&] {
        delete manager;
        ended = true;
    });
    platform::SleepMs(100); // the end runs as far as it can
    EXPECT_FALSE(ended.load());
    EXPECT_EQ(Deletions(device), 0) << "deleted under its notification";

    release = true;
    notification.join();
    end.join();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(DeviceLedger::instance().of(device).callInsideAtDeletion);
}

// A device's arrival is being set up on the run loop (its factory waits)
// when the discovery is ended on another thread: the end waits for the
// arrival, which then drops its device unreported.
TEST_F(DeviceLifeTest, EndingTheDiscoveryWaitsForAnArrivalBeingSetUp)
{
    std::atomic<bool> making{false};
    std::atomic<bool> release{false};
    StartManager(false, [&] {
        making = true;
        WaitUntil([&] { return release.load(); });
    });
    Publish();
    platform::Thread arrival = DeliverOnThread();
    WaitUntil([&] { return making.load(); });

    std::atomic<bool> ended{false};
    OSXDeviceManager* manager = mManager;
    mManager = nullptr;
    platform::Thread end([&] {
        delete manager;
        ended = true;
    });
    platform::SleepMs(100);
    EXPECT_FALSE(ended.load()) << "the manager ended under its arrival";

    release = true;
    arrival.join();
    end.join();
    EXPECT_TRUE(mClient.reports().empty());
    ASSERT_EQ(DeviceLedger::instance().devices().size(), 1u);
    EXPECT_EQ(Deletions(DeviceLedger::instance().devices()[0]), 1);
}

// A frame-size change is rebuilding the IO buffers (its latency report
// waits, the configuration held) when the device is closed on another
// thread: the close frees the buffers only once the rebuild is over.
TEST_F(DeviceLifeTest, ClosingFreesTheIOBuffersOnlyAfterARebuildInProgress)
{
    Publish();
    StartManager();
    QvOSXDevice* device = Made(0);
    ASSERT_NE(device, nullptr);
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<bool> rebuilding{false};
    std::atomic<bool> release{false};
    mClient.setHold([&](const std::string& what, OSXManagedDevice*) {
        if (what != "latency" || std::this_thread::get_id() == testThread)
            return;
        rebuilding = true;
        WaitUntil([&] { return release.load(); });
    });
    platform::Thread change([&] { device->setFrameSize(128, true, false); });
    WaitUntil([&] { return rebuilding.load(); });

    std::atomic<bool> closed{false};
    platform::Thread close([&] {
        device->closeDevice(false);
        closed = true;
    });
    platform::SleepMs(100);
    EXPECT_FALSE(closed.load()) << "the buffers were freed under the rebuild";

    release = true;
    change.join();
    close.join();
    EXPECT_EQ(device->mAudioBufferIn.mHWBuffer, nullptr);
    EXPECT_EQ(device->mAudioBufferOut.mHWBuffer, nullptr);
}

} // namespace
