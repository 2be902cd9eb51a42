#pragma once
// Doubles of the tests of a device's life in the discovery: the library's
// device object with its memory kept after deletion, a discovery client
// whose callbacks a test can hold, and waits on the host clock. The tests
// run under the self-moving virtual clock, where the threads taking part
// run one at a time and hand on at every wait on the clock: a hold in a
// seam is such a wait, so every interleaving is the same on each run.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/testing/TempRoot.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lifetest {

// Polls `done` on the host clock; the other participants run meanwhile.
inline void WaitUntil(const std::function<bool()>& done)
{
    while (!done())
        platform::SleepMs(1);
}

// A seam's hold: the held thread says it got there and waits (on the
// clock) until the test lets it go on.
class SeamHold {
public:
    void hold()
    {
        mReached = true;
        WaitUntil([this] { return mReleased.load(); });
    }
    void waitReached() const
    {
        WaitUntil([this] { return mReached.load(); });
    }
    void release() { mReleased = true; }

private:
    std::atomic<bool> mReached{false};
    std::atomic<bool> mReleased{false};
};

// What became of the device objects of one test: each deletion, with what
// still ran in the device at that moment, and the devices' memory, kept
// until the ledger is cleared, so that a deletion under a running call or
// a second deletion shows in the record instead of as a crash.
class DeviceLedger {
public:
    struct Record {
        int deletions = 0;
        int callsInside = 0; // test seams running in the device now
        bool callInsideAtDeletion = false;
        uint32_t threadStateAtDeletion = 0; // the device's IO thread
        std::thread::id deletedOn;
    };

    static DeviceLedger& instance();

    // Devices are known by their IDs (the address the client is given).
    using ID = const OSXManagedDevice*;
    void created(ID device);
    void deleted(ID device, uint32_t threadState);
    void keep(void* memory);
    // A call of the test's (a held callback, an IOProc) in the device.
    void enter(ID device);
    void leave(ID device);

    Record of(ID device);
    // Every device made since the last clear, in order.
    std::vector<ID> devices();
    // Frees the kept memory; the devices must all be deleted by then.
    void clear();

private:
    std::mutex mLock;
    std::map<ID, Record> mRecords;
    std::vector<ID> mOrder;
    std::vector<void*> mKept;
};

// The library's device object, its deletions in the ledger. It also serves
// the vendor transport's two areas from its own memory: this system's
// kernel serves none, so the test plays the kernel's side of them.
class KeptDevice : public QvOSXDevice {
public:
    KeptDevice(void* plugIn, DeviceManagerClient* client, io_service_t service, OSXDeviceManager* manager);
    ~KeptDevice() override;
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size);

    void* mapSharedMemory(unsigned type, unsigned size) override;
    // The kernel's side of the transport's start requests too: answered
    // here, after `onVendorStart` (when set) has run on the submitting
    // thread.
    bool callDriver(uint32_t request) override;

    AsyncTransportData mVendorAreas[2]{};
    std::function<void()> onVendorStart;
};

// A manager's device factory making KeptDevices; `beforeMaking` (when set)
// runs first, on the delivering thread (a factory that waits).
OSXDeviceFactory KeptDeviceFactory(std::function<void()> beforeMaking = {});

// A discovery client recording its arrival and removal reports, in order,
// each with the thread that made it. `hold` runs inside every callback
// (arrival, removal, volume, latency) with the callback's name, between the
// ledger's enter and leave for the device.
class HeldClient : public clienttest::NullDeviceManagerClient {
public:
    struct Report {
        std::string what;
        OSXManagedDevice* device;
        std::thread::id thread;
    };

    void deviceAdded(OSXManagedDevice* device) override { call("added", device); }
    void deviceRemoved(OSXManagedDevice* device) override { call("removed", device); }
    void onVolumeChanged(OSXManagedDevice* device) override { call("volume", device); }
    void onLatencyChanged(OSXManagedDevice* device) override { call("latency", device); }

    using Hold = std::function<void(const std::string& what, OSXManagedDevice* device)>;
    void setHold(Hold hold);

    std::vector<Report> reports();
    // Reports about `device` ("added", "removed").
    std::vector<std::string> about(const OSXManagedDevice* device);

private:
    void call(const char* what, OSXManagedDevice* device);

    std::mutex mLock;
    std::vector<Report> mReports;
    Hold mHold;
};

// Services of the kernel stub under the self-moving virtual clock, the
// test's thread taking part; the ledger cleared before and after.
class DeviceLifeFixture : public ServiceFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // One more synthesizer's service.
    int Publish();
    // The device object made `index`-th since the ledger was cleared.
    static QvOSXDevice* Made(size_t index);
    static int Deletions(DeviceLedger::ID device) { return DeviceLedger::instance().of(device).deletions; }
    // Every device made since the ledger was cleared was released exactly
    // once, after every call the test ran in it, and never while its IO
    // thread was finishing a removal in it.
    static void ExpectEachReleasedOnce();

    platform::test::TempRoot mRoot;
    platform::clock::ScopedVirtual mClock{platform::clock::kNsPerSec};
    std::unique_ptr<platform::clock::ScopedParticipant> mParticipant;
    APIDeviceInfo mInfo = clienttest::SynthesizerInfo();
};

} // namespace lifetest
