#pragma once
// Doubles of the discovery tests: a device object that records what the
// manager does with it, and a client that records the manager's reports.
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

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

struct ManagerEvent {
    std::string what;
    OSXManagedDevice* device;
    uint64_t when;
    std::thread::id thread;
    int indexAtCallback; // the device's list position while the callback runs
};

class RecordingManagerClient : public NullDeviceManagerClient {
public:
    void deviceAdded(OSXManagedDevice* d) override { record("added", d); }
    void deviceRemoved(OSXManagedDevice* d) override { record("removed", d); }

    void record(const char* what, OSXManagedDevice* d)
    {
        mEvents.push_back({what, d, platform::clock::Now(), std::this_thread::get_id(),
                           mManager ? mManager->getDeviceIndex(d) : -2});
    }

    OSXDeviceManager* mManager = nullptr;
    std::vector<ManagerEvent> mEvents;
};

using ExpectedEvent = std::pair<std::string, OSXManagedDevice*>;
using ExpectedEvents = std::vector<ExpectedEvent>;

// What was reported about which device, in order.
inline ExpectedEvents Seen(const std::vector<ManagerEvent>& events)
{
    ExpectedEvents seen;
    for (const ManagerEvent& e : events)
        seen.push_back({e.what, e.device});
    return seen;
}

// A manager over FakeDevice objects, reporting to `client`; `created`
// collects every device object made, `refuse` makes creation fail.
inline std::unique_ptr<OSXDeviceManager> StartFakeManager(RecordingManagerClient& client, bool holdCallbacks,
                                                          std::vector<FakeDevice*>& created, const bool& refuse)
{
    auto manager = std::make_unique<OSXDeviceManager>(
        nullptr, client, holdCallbacks,
        [&client, &created, &refuse](void* plugIn, DeviceManagerClient* c, io_service_t service,
                                     OSXDeviceManager* m) {
            EXPECT_EQ(plugIn, nullptr);
            EXPECT_EQ(c, &client);
            if (refuse)
                return static_cast<OSXManagedDevice*>(nullptr);
            auto* device = new FakeDevice(service, m);
            created.push_back(device);
            return static_cast<OSXManagedDevice*>(device);
        });
    client.mManager = manager.get();
    return manager;
}

} // namespace clienttest
