/*
 * Records how device objects are created, used and destroyed, so that lifetime errors become test
 * failures. Devices from the factory log their construction and destruction in one process-wide
 * ledger, keyed by address, and the client double marks its held callbacks there with enter and
 * leave. A deletion compares itself with those marks. The fixture empties the ledger before a
 * test, checks it afterwards, and then frees the retained memory.
 */
#include "drivers/client/device/tests/DeviceLifeDoubles.h"

#include "drivers/common/testing/KernelServiceStub.h"

#include <gtest/gtest.h>

#include <new>

namespace lifetest {

namespace {
constexpr unsigned kVendorReadArea = 6;
constexpr unsigned kVendorWriteArea = 7;
} // namespace

DeviceLedger& DeviceLedger::instance()
{
    static DeviceLedger ledger;
    return ledger;
}

void DeviceLedger::created(ID device)
{
    std::lock_guard lock(mLock);
    // An address identifies one device until clear(), because memory of deleted devices is not
    // handed back to the allocator before then.
    mRecords[device] = {};
    mOrder.push_back(device);
}

void DeviceLedger::deleted(ID device, uint32_t threadState)
{
    std::lock_guard lock(mLock);
    Record& record = mRecords[device];
    ++record.deletions;
    // A snapshot: with callsInside at 1 this stays true even after the call has left.
    record.callInsideAtDeletion = record.callsInside > 0;
    record.threadStateAtDeletion = threadState;
    record.deletedOn = std::this_thread::get_id();
}

void DeviceLedger::keep(void* memory)
{
    std::lock_guard lock(mLock);
    mKept.push_back(memory);
}

void DeviceLedger::enter(ID device)
{
    std::lock_guard lock(mLock);
    ++mRecords[device].callsInside;
}

void DeviceLedger::leave(ID device)
{
    std::lock_guard lock(mLock);
    --mRecords[device].callsInside;
}

DeviceLedger::Record DeviceLedger::of(ID device)
{
    std::lock_guard lock(mLock);
    // An unknown device gets a zeroed record here, but is not added to mOrder, so devices() does
    // not list it.
    return mRecords[device];
}

std::vector<DeviceLedger::ID> DeviceLedger::devices()
{
    std::lock_guard lock(mLock);
    return mOrder;
}

void DeviceLedger::clear()
{
    std::lock_guard lock(mLock);
    // The destructors ran before the memory was kept, so the raw blocks are released without
    // running them again.
    for (void* memory : mKept)
        ::operator delete(memory);
    mKept.clear();
    mRecords.clear();
    mOrder.clear();
}

KeptDevice::KeptDevice(void* plugIn, DeviceManagerClient* client, io_service_t service, OSXDeviceManager* manager)
    : QvOSXDevice(plugIn, client, service, manager)
{
    // Cast to the base pointer that clients receive, so both sides use the same key.
    DeviceLedger::instance().created(static_cast<OSXManagedDevice*>(this));
}

KeptDevice::~KeptDevice()
{
    // This body runs before the base destructors, so the thread state is the one found when
    // deletion began.
    DeviceLedger::instance().deleted(static_cast<OSXManagedDevice*>(this), mThreadState.load());
}

void* KeptDevice::operator new(std::size_t size)
{
    return ::operator new(size);
}

void KeptDevice::operator delete(void* memory, std::size_t)
{
    DeviceLedger::instance().keep(memory);
}

void* KeptDevice::mapSharedMemory(unsigned type, unsigned size)
{
    // The two area numbers are consecutive: type 6 gives index 0 and type 7 gives index 1. A
    // differing size goes to the base class.
    if ((type == kVendorReadArea || type == kVendorWriteArea) && size == sizeof(AsyncTransportData))
        return &mVendorAreas[type - kVendorReadArea];
    return QvOSXDevice::mapSharedMemory(type, size);
}

bool KeptDevice::callDriver(uint32_t request)
{
    if (request != Req_StartAsyncWrite && request != Req_StartAsyncRead)
        return QvOSXDevice::callDriver(request);
    // A hook that waits here keeps the submission unfinished, since the caller has no answer yet.
    if (onVendorStart)
        onVendorStart();
    return true;
}

OSXDeviceFactory KeptDeviceFactory(std::function<void()> beforeMaking)
{
    return [beforeMaking](void* plugIn, DeviceManagerClient* client, io_service_t service,
                          OSXDeviceManager* manager) -> OSXManagedDevice* {
        // The device is not yet constructed, so the ledger does not list it while this waits.
        if (beforeMaking)
            beforeMaking();
        return new KeptDevice(plugIn, client, service, manager);
    };
}

void HeldClient::setHold(Hold hold)
{
    std::lock_guard lock(mLock);
    mHold = std::move(hold);
}

void HeldClient::call(const char* what, OSXManagedDevice* device)
{
    Hold held;
    {
        std::lock_guard lock(mLock);
        // Recorded before the hold, so a test can see the report while the callback is still
        // waiting.
        if (std::string(what) == "added" || std::string(what) == "removed")
            mReports.push_back({what, device, std::this_thread::get_id()});
        // Copied so that the hold runs without mLock; a waiting callback then does not block
        // reports(), about() or other callbacks.
        held = mHold;
    }
    if (!held)
        return;
    DeviceLedger::instance().enter(device);
    held(what, device);
    DeviceLedger::instance().leave(device);
}

std::vector<HeldClient::Report> HeldClient::reports()
{
    std::lock_guard lock(mLock);
    return mReports;
}

std::vector<std::string> HeldClient::about(const OSXManagedDevice* device)
{
    std::lock_guard lock(mLock);
    std::vector<std::string> told;
    for (const Report& report : mReports)
        if (report.device == device)
            told.push_back(report.what);
    return told;
}

void DeviceLifeFixture::SetUp()
{
    ServiceFixture::SetUp();
    DeviceLedger::instance().clear();
    platform::clock::SetAutoAdvance(true);
    mParticipant = std::make_unique<platform::clock::ScopedParticipant>();
}

void DeviceLifeFixture::TearDown()
{
    // Must precede clear(), which would leave no devices to check; the test's manager has to be
    // gone by now, or listed devices count 0 deletions.
    ExpectEachReleasedOnce();
    ServiceFixture::TearDown();
    mParticipant.reset();
    DeviceLedger::instance().clear();
}

int DeviceLifeFixture::Publish()
{
    kernelstub::ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    return kernelstub::PublishService(setup);
}

QvOSXDevice* DeviceLifeFixture::Made(size_t index)
{
    const std::vector<DeviceLedger::ID> made = DeviceLedger::instance().devices();
    // Deleted devices remain in the list, so a non-null result does not mean the device is alive.
    return index < made.size() ? static_cast<QvOSXDevice*>(const_cast<OSXManagedDevice*>(made[index])) : nullptr;
}

void DeviceLifeFixture::ExpectEachReleasedOnce()
{
    for (DeviceLedger::ID device : DeviceLedger::instance().devices()) {
        const DeviceLedger::Record record = DeviceLedger::instance().of(device);
        // Fails for a leaked device (0) as well as for a second deletion (2).
        EXPECT_EQ(record.deletions, 1) << device;
        EXPECT_FALSE(record.callInsideAtDeletion) << device;
        // A running IO thread is stopped and awaited by the destructor; one
        // finishing a removal (state 1) is not.
        EXPECT_NE(record.threadStateAtDeletion, 1u) << device;
    }
}

} // namespace lifetest
