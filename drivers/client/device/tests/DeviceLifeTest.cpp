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
    // Ends the discovery on a thread of its own, which sets `ended` once
    // the end has returned.
    platform::Thread EndOnThread(std::atomic<bool>& ended)
    {
        OSXDeviceManager* manager = mManager;
        mManager = nullptr;
        return platform::Thread([manager, &ended] {
            delete manager;
            ended = true;
        });
    }
    // One listed device with a state change running in it: delivered on
    // `delivery`, held in the client's volume callback; `queuedBehind` (a
    // state-change code, when not 0) waits on the port behind it. Null
    // when no device was made.
    QvOSXDevice* HoldAStateChange(SeamHold& held, platform::Thread& delivery, uint32_t queuedBehind = 0)
    {
        const int service = Publish();
        StartManager();
        QvOSXDevice* device = Made(0);
        if (!device)
            return nullptr;
        HoldClient("volume", held);
        Announce(service, STC_ChangeVolume, 2);
        if (queuedBehind != 0)
            Announce(service, queuedBehind);
        delivery = DeliverOnThread();
        held.waitReached();
        return device;
    }
    // Holds the client's `what` callbacks made off the test's thread.
    void HoldClient(const char* what, SeamHold& seam)
    {
        mClient.setHold([what, &seam, test = std::this_thread::get_id()](const std::string& called, OSXManagedDevice*) {
            if (called == what && std::this_thread::get_id() != test)
                seam.hold();
        });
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
    SeamHold attach;
    HoldClient("latency", attach);
    StateBlock(service)->mChannelSettings = {48000, 6, 24, 2, 24, 0};
    ASSERT_TRUE(device->onDeviceStartProcOrID(nullptr));
    attach.waitReached();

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

    attach.release();
    WaitUntil([&] { return Deletions(device) > 0; });
    const DeviceLedger::Record record = DeviceLedger::instance().of(device);
    EXPECT_EQ(record.threadStateAtDeletion, 0u) << "deleted while its IO thread ran in it";
    EXPECT_FALSE(record.callInsideAtDeletion);
    EXPECT_NE(record.deletedOn, std::this_thread::get_id());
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
    SeamHold notification;
    platform::Thread delivery;
    QvOSXDevice* device = HoldAStateChange(notification, delivery);
    ASSERT_NE(device, nullptr);

    std::atomic<bool> ended{false};
    platform::Thread end = EndOnThread(ended);
    platform::SleepMs(100); // the end runs as far as it can
    EXPECT_FALSE(ended.load());
    EXPECT_EQ(Deletions(device), 0) << "deleted under its notification";

    notification.release();
    delivery.join();
    end.join();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(DeviceLedger::instance().of(device).callInsideAtDeletion);
}

// A state change runs in the device (its client callback waits) when the
// firmware-update message that follows it is delivered on another thread:
// the removal goes to the device's IO thread, which finishes it and drops
// the list's reference and its own while the notification still runs. The
// device is released only after the notification has returned.
TEST_F(DeviceLifeTest, ARemovalFinishedUnderANotificationReleasesTheDeviceAfterIt)
{
    SeamHold notification;
    platform::Thread stateChange;
    QvOSXDevice* device = HoldAStateChange(notification, stateChange, STC_FirmwareUpdateMode);
    ASSERT_NE(device, nullptr);
    DeliverOnThread().join(); // the firmware-update message
    WaitUntil([&] { return mClient.about(device).size() == 2; }); // reported removed by the IO thread
    platform::SleepMs(100);                                          // which runs as far as it can

    EXPECT_EQ(Deletions(device), 0) << "deleted under its notification";
    notification.release();
    stateChange.join();
    EXPECT_EQ(Deletions(device), 1);
    EXPECT_FALSE(DeviceLedger::instance().of(device).callInsideAtDeletion);
    EXPECT_EQ(mClient.about(device), (Told{"added", "removed"}));
}

// A device's arrival is being set up on the run loop (its factory waits)
// when the discovery is ended on another thread: the end waits for the
// arrival, which then drops its device unreported.
TEST_F(DeviceLifeTest, EndingTheDiscoveryWaitsForAnArrivalBeingSetUp)
{
    SeamHold making;
    StartManager(false, [&] { making.hold(); });
    Publish();
    platform::Thread arrival = DeliverOnThread();
    making.waitReached();

    std::atomic<bool> ended{false};
    platform::Thread end = EndOnThread(ended);
    platform::SleepMs(100);
    EXPECT_FALSE(ended.load()) << "the manager ended under its arrival";

    making.release();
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
    SeamHold rebuild;
    HoldClient("latency", rebuild);
    platform::Thread change([&] { EXPECT_EQ(device->setFrameSize(128, true, false), noErr); });
    rebuild.waitReached();

    std::atomic<bool> closed{false};
    platform::Thread close([&] {
        device->closeDevice(false);
        closed = true;
    });
    platform::SleepMs(100);
    EXPECT_FALSE(closed.load()) << "the buffers were freed under the rebuild";

    rebuild.release();
    change.join();
    close.join();
    EXPECT_EQ(device->mAudioBufferIn.mHWBuffer, nullptr);
    EXPECT_EQ(device->mAudioBufferOut.mHWBuffer, nullptr);
}

// A close of the vendor transport while a write is being submitted (held in
// the kernel's start request) waits for that submission before it aborts
// what is pending and unmaps the areas; a submission once the close has
// begun finds no area. Before, the close unmapped the areas under the
// submission, which went on writing into them.
TEST_F(DeviceLifeTest, AVendorCloseWaitsForASubmissionUnderWay)
{
    Publish();
    StartManager();
    auto* device = static_cast<KeptDevice*>(Made(0));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->vendorAsyncOpen(), 0u);
    SeamHold start;
    device->onVendorStart = [&start] { start.hold(); };
    std::atomic<uint32_t> written{0};
    platform::Thread writer([&] {
        const char data[4] = {1, 2, 3, 4};
        written = device->vendorAsyncWrite(data, sizeof data, nullptr);
    });
    start.waitReached();
    std::atomic<bool> closed{false};
    platform::Thread closer([&] {
        (void)device->vendorAsyncClose(); // a close racing the IO: any answer will do;
        closed = true;
    });
    platform::SleepMs(50);
    EXPECT_FALSE(closed.load()) << "the close went on under a submission";
    const char late[1] = {9};
    EXPECT_EQ(device->vendorAsyncWrite(late, sizeof late, nullptr), QvOSXDevice::kAsyncNotPossible);
    start.release();
    writer.join();
    closer.join();
    EXPECT_EQ(written.load(), QvOSXDevice::kAsyncQueued);
    EXPECT_EQ(device->mpAsyncIn.load(), nullptr);
    EXPECT_EQ(device->mpAsyncOut.load(), nullptr);
}

} // namespace
