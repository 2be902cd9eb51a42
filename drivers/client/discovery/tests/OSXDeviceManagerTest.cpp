// Device discovery against kernel services of the driver's class: devices
// present at start, later arrivals after the publish delay on the main run
// loop, removals, held callbacks, refused devices, interest messages and the
// manager's end. The device object is a test double.
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace clienttest;
namespace clk = platform::clock;

// A device object that is usable when its connection is open, and removes
// itself at once (or from a thread of its own, as a device whose IO thread
// runs does).
class FakeDevice : public OSXManagedDevice {
public:
    FakeDevice(io_service_t service, OSXDeviceManager* manager) : OSXManagedDevice(service), mManager(manager)
    {
        ++sLive;
    }
    ~FakeDevice() override { --sLive; }

    bool init() override { return m_pDriverSM != nullptr && !sRefuseInit; }
    void closeDevice(bool stopThread) override { mCloses.push_back(stopThread); }
    void onRemoveEvent() override
    {
        releaseInterestNotification();
        if (!sRemoveOnThread) {
            mManager->doRemoveDevice(this);
            return;
        }
        std::thread([this] { mManager->doRemoveDevice(this); }).join();
    }
    void onServiceInterest(io_service_t, uint32_t type, void* argument) override
    {
        if (type == kStateChangeMessage && argument)
            mCodes.push_back(static_cast<const JV_StateChange*>(argument)->code);
    }

    OSXDeviceManager* mManager;
    std::vector<bool> mCloses;
    std::vector<uint32_t> mCodes;

    static inline int sLive = 0;
    static inline bool sRefuseInit = false;
    static inline bool sRemoveOnThread = false;
};

struct Event {
    std::string what;
    OSXManagedDevice* device;
    uint64_t when;
    std::thread::id thread;
    int indexAtCallback; // the device's list position while the callback runs
};

class RecordingClient : public clienttest::NullDeviceManagerClient {
public:
    void deviceAdded(OSXManagedDevice* d) override { record("added", d); }
    void deviceRemoved(OSXManagedDevice* d) override { record("removed", d); }

    void record(const char* what, OSXManagedDevice* d)
    {
        mEvents.push_back({what, d, clk::Now(), std::this_thread::get_id(), mManager ? mManager->getDeviceIndex(d) : -2});
    }

    OSXDeviceManager* mManager = nullptr;
    std::vector<Event> mEvents;
};

class OSXDeviceManagerTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        FakeDevice::sRefuseInit = false;
        FakeDevice::sRemoveOnThread = false;
    }
    void TearDown() override
    {
        mManager.reset();
        mClient.mManager = nullptr;
        EXPECT_EQ(FakeDevice::sLive, 0);
        ServiceFixture::TearDown();
    }

    // Builds the manager; returns the virtual time it took.
    uint64_t Start(bool holdCallbacks = false)
    {
        uint64_t t0 = clk::Now();
        mManager = std::make_unique<OSXDeviceManager>(
            nullptr, mClient, holdCallbacks,
            [this](void* plugIn, DeviceManagerClient* client, io_service_t service, OSXDeviceManager* manager) {
                EXPECT_EQ(plugIn, nullptr);
                EXPECT_EQ(client, &mClient);
                if (mRefuseCreation)
                    return static_cast<OSXManagedDevice*>(nullptr);
                auto* device = new FakeDevice(service, manager);
                mCreated.push_back(device);
                return static_cast<OSXManagedDevice*>(device);
            });
        mClient.mManager = mManager.get();
        return clk::Now() - t0;
    }

    clk::ScopedVirtual mClock{clk::kNsPerSec, true}; // sleeping moves the clock
    RecordingClient mClient;
    std::unique_ptr<OSXDeviceManager> mManager;
    std::vector<FakeDevice*> mCreated;
    bool mRefuseCreation = false;
};

using Expected = std::pair<std::string, OSXManagedDevice*>;
using Events = std::vector<Expected>;

// What was reported about which device, in order.
Events Seen(const std::vector<Event>& events)
{
    Events seen;
    for (const Event& e : events)
        seen.push_back({e.what, e.device});
    return seen;
}

TEST_F(OSXDeviceManagerTest, DevicesPresentAtStartAreListedAndReportedInListOrderByTheConstructor)
{
    PublishService();
    PublishService();
    EXPECT_EQ(Start(), OSXDeviceManager::kPublishDelayNs);
    ASSERT_EQ(mCreated.size(), 2u);
    EXPECT_EQ(Seen(mClient.mEvents), (Events{{"added", mCreated[0]}, {"added", mCreated[1]}}));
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
}

TEST_F(OSXDeviceManagerTest, HeldCallbacksHideTheListUntilEnabled)
{
    PublishService();
    PublishService();
    Start(true);
    EXPECT_TRUE(mClient.mEvents.empty());
    EXPECT_EQ(mManager->getCountDevices(), 0);
    EXPECT_EQ(mManager->getDevice(0), nullptr);
    EXPECT_EQ(mManager->copyDevice(0), nullptr);
    ASSERT_EQ(mCreated.size(), 2u);
    EXPECT_EQ(mManager->getDeviceIndex(mCreated[1]), 1); // the hold does not apply

    // An arrival while held is listed silently.
    PublishService();
    Pump();
    EXPECT_TRUE(mClient.mEvents.empty());
    ASSERT_EQ(mCreated.size(), 3u);

    mManager->enableCallbacks();
    EXPECT_EQ(Seen(mClient.mEvents), (Events{{"added", mCreated[0]}, {"added", mCreated[1]}, {"added", mCreated[2]}}));
    EXPECT_EQ(mManager->getCountDevices(), 3);
    mManager->enableCallbacks();
    EXPECT_EQ(mClient.mEvents.size(), 3u);
}

TEST_F(OSXDeviceManagerTest, LaterArrivalIsReportedOnTheMainRunLoopAfterTheDelay)
{
    Start();
    EXPECT_EQ(mManager->getCountDevices(), 0);
    PublishService();
    EXPECT_TRUE(mClient.mEvents.empty()); // never inside the kernel's call
    uint64_t published = clk::Now();
    Pump();
    ASSERT_EQ(mCreated.size(), 1u);
    ASSERT_EQ(Seen(mClient.mEvents), (Events{{"added", mCreated[0]}}));
    EXPECT_EQ(mClient.mEvents[0].when - published, OSXDeviceManager::kPublishDelayNs);
    EXPECT_EQ(mClient.mEvents[0].thread, std::this_thread::get_id());
    EXPECT_EQ(mManager->getCountDevices(), 1);
}

TEST_F(OSXDeviceManagerTest, RemovedServiceClosesUnlistsReportsAndReleasesItsDevice)
{
    for (bool fromOtherThread : {false, true}) {
        SCOPED_TRACE(fromOtherThread ? "removal from the device's own thread" : "removal on the run loop");
        FakeDevice::sRemoveOnThread = fromOtherThread;
        int kept = PublishService();
        int gone = PublishService();
        Start();
        ASSERT_EQ(mCreated.size(), 2u);
        FakeDevice* device = mCreated[1];
        device->incReferences(); // watch it past its removal
        mClient.mEvents.clear();

        TerminateService(gone);
        Pump();
        ASSERT_EQ(Seen(mClient.mEvents), (Events{{"removed", device}}));
        const Event& removed = mClient.mEvents[0];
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
        (void)kept;

        mManager.reset();
        mClient.mManager = nullptr;
        mCreated.clear();
        RemoveAllServices();
        Pump();
    }
}

TEST_F(OSXDeviceManagerTest, ObjectsThatAreNotListedAreNotRemoved)
{
    PublishService();
    Start();
    io_service_t service = FirstService();
    FakeDevice stranger(service, mManager.get());
    IOObjectRelease(service);
    mClient.mEvents.clear();
    mManager->removeDevice(&stranger);
    mManager->doRemoveDevice(&stranger);
    EXPECT_TRUE(mClient.mEvents.empty());
    EXPECT_TRUE(stranger.mCloses.empty());
    EXPECT_EQ(mManager->getCountDevices(), 1);
}

TEST_F(OSXDeviceManagerTest, DevicesThatCannotBeSetUpStayUnlisted)
{
    ServiceSetup firmwareUpdate;
    firmwareUpdate.firmwareUpdateMode = true;
    ServiceSetup wrongSize;
    wrongSize.stateBlockSize = sizeof(DriverSM) + 4096;
    int refused = PublishService(firmwareUpdate);
    int mismatched = PublishService(wrongSize);
    PublishService();
    platform::log::Capture log;
    Start();
    ASSERT_EQ(mCreated.size(), 3u); // created for each, deleted when init fails
    EXPECT_EQ(Seen(mClient.mEvents), (Events{{"added", mCreated[2]}}));
    EXPECT_EQ(mManager->getCountDevices(), 1);
    EXPECT_EQ(log.Count("device init failed"), 2u);
    EXPECT_EQ(OpenClients(refused), 0);
    EXPECT_EQ(OpenClients(mismatched), 0);
    EXPECT_EQ(FakeDevice::sLive, 1);

    // No device object at all.
    mRefuseCreation = true;
    PublishService();
    Pump();
    EXPECT_TRUE(log.Contains("device object allocation failed"));
    EXPECT_EQ(mManager->getCountDevices(), 1);

    // A device whose own set-up fails.
    mRefuseCreation = false;
    FakeDevice::sRefuseInit = true;
    int next = PublishService();
    Pump();
    EXPECT_EQ(mManager->getCountDevices(), 1);
    EXPECT_EQ(OpenClients(next), 0); // the deleted object closed its connection
}

TEST_F(OSXDeviceManagerTest, KernelStateChangesReachTheirDevice)
{
    int first = PublishService();
    PublishService();
    Start();
    ASSERT_EQ(mCreated.size(), 2u);
    EXPECT_NE(mCreated[0]->interestNotification(), 0u);
    Announce(first, STC_NewConfig);
    Announce(first, STC_StreamResumedAfterWake);
    EXPECT_TRUE(mCreated[0]->mCodes.empty()); // delivered by the run loop
    Pump();
    EXPECT_EQ(mCreated[0]->mCodes, (std::vector<uint32_t>{STC_NewConfig, STC_StreamResumedAfterWake}));
    EXPECT_TRUE(mCreated[1]->mCodes.empty());
}

TEST_F(OSXDeviceManagerTest, EndingTheManagerReleasesItsDevicesAndHearsNoMore)
{
    PublishService();
    PublishService();
    Start();
    ASSERT_EQ(mCreated.size(), 2u);
    FakeDevice* held = mCreated[0];
    held->incReferences(); // a user still holds one device
    mClient.mEvents.clear();
    mManager.reset();
    mClient.mManager = nullptr;
    EXPECT_EQ(FakeDevice::sLive, 1);
    EXPECT_TRUE(mClient.mEvents.empty());

    PublishService();
    Pump();
    EXPECT_TRUE(mClient.mEvents.empty());
    EXPECT_EQ(mCreated.size(), 2u);
    held->decReferences();
}

} // namespace
