// The rule of a device's life in the discovery, over generated sequences:
// arrivals, terminates, firmware-update and state-change messages, IOProc
// starts and vendor transfers in listed devices, the release of the held
// callbacks and the discovery's end, run by several threads against the
// kernel service stub under the self-moving virtual clock, and held at the
// code's own seams (the client's callbacks, the device factory, a vendor
// completion, a pause before each step). Notifications are delivered on the
// thread of the step that caused them, one delivery at a time, as a run
// loop delivers them. After each sequence: every device was released
// exactly once, never under a running call; the client heard of each
// device at most once as added (only while it was listed) and then at most
// once as removed, removed only when its service was terminated or went
// into firmware-update mode;
// with the discovery still running at the end, what it lists is what the
// client was told, a terminated device was reported removed and an
// undisturbed one was not.
#include "drivers/client/device/tests/DeviceLifeDoubles.h"
#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/system/Mutex.h"
#include "platform/system/Thread.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kernelstub;
using namespace lifetest;

constexpr uint32_t kSequences = 25;
constexpr int kActors = 3;
constexpr int kStepsPerActor = 4;
// The discovery's end is drawn over a longer pause than the other steps, so
// that it also falls after a publish's delay, while an arrival is being set
// up on another actor's delivery (the factory's hold).
constexpr uint32_t kEndPause = 130;

enum class Step { Arrive, Terminate, FirmwareMode, StateChange, IOProc, Vendor, Enable, End };

const char* Name(Step step)
{
    static const char* const names[] = {"arrive",  "terminate", "firmware-mode", "state-change",
                                        "ioproc",  "vendor",    "enable",        "end"};
    return names[int(step)];
}

struct PlannedStep {
    Step step;
    uint32_t pick;  // which service or device
    uint32_t pause; // ms before the step
};

// One sequence, drawn from its seed.
struct Plan {
    int servicesAtStart = 0;
    bool held = false;
    std::vector<std::vector<PlannedStep>> actors;

    explicit Plan(uint32_t seed)
    {
        std::mt19937 rng(seed);
        servicesAtStart = int(rng() % 3);
        held = rng() % 2 == 0;
        const Step common[] = {Step::Arrive,      Step::Arrive, Step::Terminate, Step::Terminate, Step::FirmwareMode,
                               Step::StateChange, Step::IOProc, Step::Vendor};
        actors.resize(kActors);
        for (auto& steps : actors)
            for (int i = 0; i < kStepsPerActor; ++i)
                steps.push_back({common[rng() % std::size(common)], uint32_t(rng()), uint32_t(rng() % 30)});
        auto insert = [&](Step step, uint32_t longestPause) {
            auto& steps = actors[rng() % kActors];
            steps.insert(steps.begin() + long(rng() % (steps.size() + 1)), {step, 0, uint32_t(rng() % longestPause)});
        };
        if (held)
            insert(Step::Enable, 30);
        if (rng() % 2 == 0)
            insert(Step::End, kEndPause);
    }

    std::string describe() const
    {
        std::string text = "start " + std::to_string(servicesAtStart) + (held ? " held" : "");
        for (size_t a = 0; a < actors.size(); ++a) {
            text += " | actor " + std::to_string(a) + ":";
            for (const PlannedStep& s : actors[a])
                text += std::string(" ") + Name(s.step) + "/" + std::to_string(s.pause);
        }
        return text;
    }
};

OSStatus IdleProc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                  const AudioTimeStamp*, void*)
{
    return 0;
}

// A completion's callback: held a moment, and every other time it closes
// the transport from inside the check.
struct VendorCompletion {
    QvOSXDevice* device;
    uint32_t pause;
    bool close;
};

void Completed(void* context, void*, eJV_IO_RESULT, int)
{
    auto& c = *static_cast<VendorCompletion*>(context);
    platform::SleepMs(c.pause);
    if (c.close)
        (void)c.device->vendorAsyncClose(); // the sequence looks for races: any answer will do;
}

class DeviceLifeSequences : public DeviceLifeFixture {
protected:
    void RunSequence(uint32_t seed);

private:
    // Runs one planned step on the calling thread.
    void Run(const PlannedStep& step);
    // The manager's queued notifications, delivered on the calling thread.
    void Deliver();
    // A listed device with a reference, as the client API takes one; null
    // when there is none or the discovery has ended.
    QvOSXDevice* CopyDevice(uint32_t pick);
    int PickLive(uint32_t pick); // -1 when none
    void EndDiscovery();
    void Check(bool runningAtEnd);

    std::mt19937 mHolds;
    std::mutex mHoldLock;
    uint32_t Hold(uint32_t most)
    {
        std::lock_guard lock(mHoldLock);
        return uint32_t(mHolds() % most);
    }

    // Program calls on the manager and its end are serialised by this lock
    // (as the client API's calls are); deliveries by their own. The look at
    // the manager and the start of a delivery are one turn: under the
    // self-moving clock nobody else runs between them.
    platform::Mutex mProgram;
    platform::Mutex mDeliveries;
    OSXDeviceManager* mManager = nullptr;
    std::unique_ptr<HeldClient> mClient;
    // The services and what was done to them (under mWorld).
    platform::Mutex mWorld;
    std::vector<int> mServices;
    std::vector<int> mLive;
    std::set<int> mTerminated;
    std::set<int> mFirmwareMode;
    std::map<DeviceLedger::ID, int> mServiceOf; // from the arrival reports
};

void DeviceLifeSequences::Deliver()
{
    std::lock_guard deliveries(mDeliveries);
    IONotificationPortRef port = nullptr;
    {
        std::lock_guard program(mProgram);
        port = mManager ? mManager->getNotifyPort() : nullptr;
    }
    if (port)
        platform::iokit::test::DeliverPending(port);
}

QvOSXDevice* DeviceLifeSequences::CopyDevice(uint32_t pick)
{
    std::lock_guard program(mProgram);
    if (!mManager || mManager->getCountDevices() == 0)
        return nullptr;
    return static_cast<QvOSXDevice*>(mManager->copyDevice(int(pick % uint32_t(mManager->getCountDevices()))));
}

int DeviceLifeSequences::PickLive(uint32_t pick)
{
    return mLive.empty() ? -1 : mLive[pick % mLive.size()];
}

void DeviceLifeSequences::EndDiscovery()
{
    OSXDeviceManager* manager;
    {
        std::lock_guard program(mProgram);
        manager = mManager;
        mManager = nullptr;
    }
    delete manager; // outside the lock, as the client API's end
}

void DeviceLifeSequences::Run(const PlannedStep& planned)
{
    platform::SleepMs(planned.pause);
    switch (planned.step) {
    case Step::Arrive: {
        std::lock_guard world(mWorld);
        const int service = Publish();
        mServices.push_back(service);
        mLive.push_back(service);
        break;
    }
    case Step::Terminate: {
        std::lock_guard world(mWorld);
        const int service = PickLive(planned.pick);
        if (service < 0)
            return;
        mLive.erase(std::find(mLive.begin(), mLive.end(), service));
        mTerminated.insert(service);
        TerminateService(service);
        break;
    }
    case Step::FirmwareMode:
    case Step::StateChange: {
        std::lock_guard world(mWorld);
        const int service = PickLive(planned.pick);
        if (service < 0)
            return;
        if (planned.step == Step::FirmwareMode)
            mFirmwareMode.insert(service);
        Announce(service, planned.step == Step::FirmwareMode ? STC_FirmwareUpdateMode : STC_ChangeVolume, 2);
        break;
    }
    case Step::IOProc:
        if (QvOSXDevice* device = CopyDevice(planned.pick)) {
            DeviceLedger::instance().enter(device);
            if (device->addIOProc(IdleProc, nullptr)) {
                device->onDeviceStartProcOrID(reinterpret_cast<void*>(&IdleProc));
                platform::SleepMs(Hold(20)); // the IO thread attaches meanwhile
                device->onDeviceStopProcOrID(reinterpret_cast<void*>(&IdleProc));
                (void)device->removeIOProc(IdleProc); // the sequence looks for races: any answer will do
            }
            DeviceLedger::instance().leave(device);
            device->decReferences();
        }
        return;
    case Step::Vendor:
        if (QvOSXDevice* device = CopyDevice(planned.pick)) {
            DeviceLedger::instance().enter(device);
            if (device->vendorAsyncOpen() == 0) {
                // The kernel's side: its transfers run, and the next write completes.
                AsyncTransportData& area = static_cast<KeptDevice*>(device)->mVendorAreas[1];
                static_cast<KeptDevice*>(device)->mVendorAreas[0].mPending = 1;
                area.mPending = 1;
                const uint32_t block = area.mWriteIndex % AsyncTransportData::kBlockCount;
                const char data[4] = {1, 2, 3, 4};
                if (device->vendorAsyncWrite(data, sizeof data, nullptr) == QvOSXDevice::kAsyncQueued) {
                    area.mBlocks[block].mLength = sizeof data;
                    __atomic_store_n(&area.mBlocks[block].mState, AsyncTransportBlock::kCompleted, __ATOMIC_RELEASE);
                }
                VendorCompletion completion{device, Hold(20), planned.pick % 2 == 0};
                (void)device->vendorAsyncCheck(Completed, Completed, &completion); // the sequence looks for races: any answer will do;
                (void)device->vendorAsyncClose(); // the sequence looks for races: any answer will do;
            }
            DeviceLedger::instance().leave(device);
            device->decReferences();
        }
        return;
    case Step::Enable: {
        std::lock_guard program(mProgram);
        if (mManager)
            mManager->enableCallbacks();
        return;
    }
    case Step::End:
        EndDiscovery();
        return;
    }
    Deliver();
}

void DeviceLifeSequences::RunSequence(uint32_t seed)
{
    const Plan plan(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + plan.describe());
    mHolds.seed(seed);
    mClient = std::make_unique<HeldClient>();
    mClient->setHold([this](const std::string& what, OSXManagedDevice* device) {
        if (what == "added") {
            // Told of only while listed: never once its removal has begun.
            EXPECT_GE(static_cast<QvOSXDevice*>(device)->getOSXDeviceManager()->getDeviceIndex(device), 0)
                << "reported added after its removal began: " << device;
            // The device's service, by its state block.
            std::lock_guard world(mWorld);
            for (int service : mServices)
                if (static_cast<QvOSXDevice*>(device)->m_pDriverSM == StateBlock(service))
                    mServiceOf[device] = service;
        }
        platform::SleepMs(Hold(20));
    });
    for (int i = 0; i < plan.servicesAtStart; ++i) {
        const int service = Publish();
        mServices.push_back(service);
        mLive.push_back(service);
    }
    mManager = new OSXDeviceManager(nullptr, *mClient, plan.held, KeptDeviceFactory([this] {
                                        platform::SleepMs(Hold(20));
                                    }));
    std::vector<platform::Thread> actors;
    for (const auto& steps : plan.actors)
        actors.emplace_back([this, &steps] {
            for (const PlannedStep& step : steps)
                Run(step);
        });
    for (platform::Thread& actor : actors)
        actor.join();

    const bool running = mManager != nullptr;
    if (running) {
        // Everything still on its way arrives, and removals on IO threads end.
        Deliver();
        if (plan.held)
            mManager->enableCallbacks();
        platform::SleepMs(400);
        Deliver();
    }
    Check(running);
    EndDiscovery();
    ExpectEachReleasedOnce();

    RemoveAllServices();
    Pump();
    DeviceLedger::instance().clear();
    mClient.reset();
    mServices.clear();
    mLive.clear();
    mTerminated.clear();
    mFirmwareMode.clear();
    mServiceOf.clear();
}

void DeviceLifeSequences::Check(bool runningAtEnd)
{
    using Told = std::vector<std::string>;
    const Told added{"added"};
    const Told addedThenRemoved{"added", "removed"};
    for (DeviceLedger::ID device : DeviceLedger::instance().devices()) {
        const Told told = mClient->about(device);
        EXPECT_TRUE(told.empty() || told == added || told == addedThenRemoved) << device;
        if (told.empty())
            continue;
        ASSERT_EQ(mServiceOf.count(device), 1u) << device;
        const int service = mServiceOf[device];
        const bool terminated = mTerminated.count(service) > 0;
        const bool disturbed = terminated || mFirmwareMode.count(service) > 0;
        if (told == addedThenRemoved) {
            EXPECT_TRUE(disturbed) << "removed without cause: " << device;
        }
        if (!runningAtEnd)
            continue;
        if (terminated) {
            EXPECT_EQ(told, addedThenRemoved) << "a terminated device still listed: " << device;
        }
        if (!disturbed) {
            EXPECT_EQ(told, added) << device;
        }
        EXPECT_EQ(mManager->getDeviceIndex(const_cast<OSXManagedDevice*>(device)) >= 0, told == added) << device;
    }
    if (runningAtEnd) {
        // Nothing listed that the client was not told of.
        for (int i = 0; i < mManager->getCountDevices(); ++i)
            EXPECT_EQ(mClient->about(mManager->getDevice(i)), added);
    }
    // One device object per service at most, each its own.
    std::set<int> services;
    for (const auto& [device, service] : mServiceOf)
        EXPECT_TRUE(services.insert(service).second) << service;
}

TEST_F(DeviceLifeSequences, EachDeviceIsReleasedOnceAndTheClientHearsNothingAfterItsRemoval)
{
    for (uint32_t seed = 1; seed <= kSequences && !HasFatalFailure(); ++seed)
        RunSequence(seed);
}

} // namespace
