#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/tools/IOObjectReferences.h"

#include "drivers/tools/QvIOTrace.h"
#include "platform/system/Sleep.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// The live managers by their numbers. A number is never used again, so a
// refcon that outlives its manager names nothing. Never destroyed: a
// delivery may still come while the process exits.
class LiveManagers {
public:
    // Built in static storage and never destroyed, so a manager may end during
    // any module's static destruction; the table frees its heap once the last
    // manager is gone, so an unloaded bundle leaves nothing behind.
    static LiveManagers& instance()
    {
        alignas(LiveManagers) static unsigned char storage[sizeof(LiveManagers)];
        static auto* live = new (storage) LiveManagers;
        return *live;
    }
    uint64_t add(OSXDeviceManager* manager)
    {
        std::lock_guard lock(mLock);
        const uint64_t number = mNext++;
        mLive.emplace(number, manager);
        return number;
    }
    void remove(uint64_t number)
    {
        std::lock_guard lock(mLock);
        mLive.erase(number);
        if (mLive.empty())
            std::unordered_map<uint64_t, OSXDeviceManager*>().swap(mLive);
    }
    // The manager of that number if `enter` lets the caller in; `enter` runs
    // under the table's lock, so the manager cannot be removed meanwhile.
    template <class Enter>
    OSXDeviceManager* find(uint64_t number, Enter&& enter)
    {
        std::lock_guard lock(mLock);
        auto it = mLive.find(number);
        return it != mLive.end() && enter(*it->second) ? it->second : nullptr;
    }

private:
    std::mutex mLock;
    std::unordered_map<uint64_t, OSXDeviceManager*> mLive;
    uint64_t mNext = 1;
};

} // namespace


OSXDeviceManager::OSXDeviceManager(void* plugInInterface, DeviceManagerClient& client, bool holdCallbacks,
                                   OSXDeviceFactory createDevice)
    : mHoldCallbacks(holdCallbacks), mPlugInInterface(plugInInterface), mClient(&client),
      mCreateDevice(std::move(createDevice))
{
    QvIOTrace t("OSXDeviceManager::OSXDeviceManager", 0);
    mNumber = LiveManagers::instance().add(this);
    mRunLoop = CFRunLoopGetMain();
    if (mRunLoop)
        CFRetain(mRunLoop);

    mMatchingDict = IOServiceMatching(kDriverServiceClass);
    if (!mMatchingDict || IOMasterPort(bootstrap_port, &mMasterDevicePort) != kIOReturnSuccess) {
        t.trace("no matching dictionary or master port");
        return;
    }
    if (mRunLoop) {
        mNotifyPort = IONotificationPortCreate(mMasterDevicePort);
        mRunLoopSource = mNotifyPort ? IONotificationPortGetRunLoopSource(mNotifyPort) : nullptr;
        if (!mRunLoopSource) {
            t.trace("no notification port");
            return;
        }
        CFRunLoopAddSource(mRunLoop, mRunLoopSource, kCFRunLoopDefaultMode);
        // Each notification consumes one reference to the dictionary.
        CFRetain(mMatchingDict);
        if (IOServiceAddMatchingNotification(mNotifyPort, kIOPublishNotification, mMatchingDict,
                                             &ServicePublishCallback, refcon(), &mServicePublishIterator) !=
            kIOReturnSuccess) {
            t.trace("IOServiceAddMatchingNotification(publish) failed");
            return;
        }
        CFRetain(mMatchingDict);
        if (IOServiceAddMatchingNotification(mNotifyPort, kIOTerminatedNotification, mMatchingDict,
                                             &ServiceTerminateCallback, refcon(), &mServiceTerminateIterator) !=
            kIOReturnSuccess) {
            t.trace("IOServiceAddMatchingNotification(terminate) failed");
            return;
        }
        mArmNotifications = true;
    }
    scanServices();
}

OSXDeviceManager::~OSXDeviceManager()
{
    QvIOTrace t("OSXDeviceManager::~OSXDeviceManager", 0);
    {
        // From here on the client hears nothing; a report under way ends first.
        std::lock_guard report(mReportLock);
        mEnding = true;
    }
    // Arrivals being set up, removals (also those finishing on IO threads)
    // and interest messages run to their end; then no message finds the
    // manager any more.
    mGate.close();
    LiveManagers::instance().remove(mNumber);
    removeAllDevices();
    if (mRunLoop && mRunLoopSource) {
        t.trace("CFRunLoopRemoveSource");
        CFRunLoopRemoveSource(mRunLoop, mRunLoopSource, kCFRunLoopDefaultMode);
    }
    if (mServicePublishIterator) {
        t.trace("IOObjectRelease(mServicePublishIterator)");
        releaseIOObject(mServicePublishIterator);
    }
    if (mServiceTerminateIterator) {
        t.trace("IOObjectRelease(mServiceTerminateIterator)");
        releaseIOObject(mServiceTerminateIterator);
    }
    if (mNotifyPort) {
        t.trace("IONotificationPortDestroy(mNotifyPort)");
        IONotificationPortDestroy(mNotifyPort);
    }
    mMasterDevicePort = MACH_PORT_NULL; // the default main port is not ours to release
    if (mMatchingDict) {
        t.trace("CFRelease(mMatchingDict)");
        CFRelease(mMatchingDict);
    }
    if (mRunLoop) {
        t.trace("CFRelease(mRunLoop)");
        CFRelease(mRunLoop);
    }
}

void OSXDeviceManager::scanServices()
{
    if (mArmNotifications) {
        // Draining lists the services present and arms both notifications.
        mArmNotifications = false;
        servicesPublished(mServicePublishIterator);
        servicesTerminated(mServiceTerminateIterator);
        return;
    }
    // No run loop to hear on: list what is there once.
    io_iterator_t existing = 0;
    CFRetain(mMatchingDict); // consumed by the query
    if (IOServiceGetMatchingServices(mMasterDevicePort, mMatchingDict, &existing) == kIOReturnSuccess) {
        servicesPublished(existing);
        releaseIOObject(existing);
    }
}

void* OSXDeviceManager::refcon() const
{
    return reinterpret_cast<void*>(uintptr_t(mNumber));
}

OSXDeviceManager* OSXDeviceManager::enterByRefcon(void* refcon)
{
    return LiveManagers::instance().find(uint64_t(uintptr_t(refcon)),
                                         [](OSXDeviceManager& manager) { return manager.mGate.enter(); });
}

void OSXDeviceManager::ServicePublishCallback(void* refcon, io_iterator_t iterator)
{
    if (OSXDeviceManager* manager = enterByRefcon(refcon)) {
        manager->servicesPublished(iterator);
        manager->mGate.leave();
    }
}

void OSXDeviceManager::ServiceTerminateCallback(void* refcon, io_iterator_t iterator)
{
    if (OSXDeviceManager* manager = enterByRefcon(refcon)) {
        manager->servicesTerminated(iterator);
        manager->mGate.leave();
    }
}

void OSXDeviceManager::ServiceInterestCallback(void* refcon, io_service_t service, uint32_t messageType,
                                               void* messageArgument)
{
    if (OSXDeviceManager* manager = enterByRefcon(refcon)) {
        manager->deliverInterest(service, messageType, messageArgument);
        manager->mGate.leave();
    }
}

void OSXDeviceManager::servicesPublished(io_iterator_t iterator)
{
    QvIOTrace t("OSXDeviceManager::ServicesPublished", 0);
    platform::SleepFor(kPublishDelayNs);
    while (io_service_t service = IOIteratorNext(iterator)) {
        t.tracex("service", int(service));
        notifyNewDevice(service);
        releaseIOObject(service);
    }
}

void OSXDeviceManager::servicesTerminated(io_iterator_t iterator)
{
    QvIOTrace t("OSXDeviceManager::ServicesTerminated", 0);
    while (io_service_t service = IOIteratorNext(iterator)) {
        t.tracex("service", int(service));
        if (OSXManagedDevice* device = retainFromService(service))
            removeHeld(device);
        releaseIOObject(service);
    }
}

void OSXDeviceManager::deliverInterest(io_service_t service, uint32_t messageType, void* messageArgument)
{
    // A device no longer listed hears nothing: its removal has begun.
    if (OSXManagedDevice* device = retainFromService(service)) {
        device->onServiceInterest(service, messageType, messageArgument);
        device->decReferences(); // may delete it
    }
}

void OSXDeviceManager::notifyNewDevice(io_service_t service)
{
    QvIOTrace t("OSXDeviceManager::notifyNewDevice", 0);
    OSXManagedDevice* device = mCreateDevice ? mCreateDevice(mPlugInInterface, mClient, service, this) : nullptr;
    if (!device) {
        t.trace("device object allocation failed");
        return;
    }
    if (!device->init()) {
        t.trace("device init failed");
        delete device;
        return;
    }
    if (mEnding) {
        // Set up while the manager was ending: nobody is told of it.
        t.trace("manager ending, device dropped");
        delete device;
        return;
    }
    // The interest notification before the listing: a message for the
    // service before then finds no listed device, and a removal (which
    // needs the listing) always finds the notification to release.
    if (mNotifyPort) {
        io_object_t notification = 0;
        if (IOServiceAddInterestNotification(mNotifyPort, service, kIOGeneralInterest, &ServiceInterestCallback,
                                             refcon(), &notification) == kIOReturnSuccess)
            device->setInterestNotification(notification);
        else
            t.trace("IOServiceAddInterestNotification failed");
    }
    {
        std::lock_guard lock(mListLock);
        if (!mDevices.add(device)) {
            t.trace("device list full");
            delete device;
            return;
        }
    }
    if (!mHoldCallbacks)
        reportAdded(device);
}

void OSXDeviceManager::enableCallbacks()
{
    // Inside the gate: an end asked for meanwhile on another thread waits
    // for these reports (and makes the rest of them go unsaid).
    CallGate::Entry inside(mGate);
    if (!inside || !mHoldCallbacks.exchange(false))
        return;
    // Report a snapshot, each device held while its callback runs; one
    // removed meanwhile is not reported (reportAdded looks at the list).
    QvCollection listed;
    {
        std::lock_guard lock(mListLock);
        for (int i = 0; i < mDevices.count(); ++i)
            (void)listed.add(mDevices.atPos(i)); // a copy fits: both lists hold as many
    }
    for (int i = 0; i < listed.count(); ++i)
        reportAdded(static_cast<OSXManagedDevice*>(listed.atPos(i)));
}

void OSXDeviceManager::reportAdded(OSXManagedDevice* device)
{
    std::lock_guard report(mReportLock);
    if (mEnding || device->mReported != OSXManagedDevice::Reported::Nothing)
        return;
    {
        std::lock_guard lock(mListLock);
        if (mDevices.findSameIndex(device) < 0)
            return; // removed before it could be reported: nothing to tell
    }
    device->mReported = OSXManagedDevice::Reported::Added;
    mClient->deviceAdded(device);
}

void OSXDeviceManager::reportRemoved(OSXManagedDevice* device)
{
    std::lock_guard report(mReportLock);
    if (mEnding || device->mReported != OSXManagedDevice::Reported::Added)
        return;
    device->mReported = OSXManagedDevice::Reported::Removed;
    mClient->deviceRemoved(device);
}

int OSXDeviceManager::getCountDevices()
{
    if (mHoldCallbacks)
        return 0;
    std::lock_guard lock(mListLock);
    return mDevices.count();
}

OSXManagedDevice* OSXDeviceManager::getDevice(int index)
{
    if (mHoldCallbacks)
        return nullptr;
    std::lock_guard lock(mListLock);
    return static_cast<OSXManagedDevice*>(mDevices.atPos(index));
}

OSXManagedDevice* OSXDeviceManager::copyDevice(int index)
{
    if (mHoldCallbacks)
        return nullptr;
    std::lock_guard lock(mListLock);
    auto* device = static_cast<OSXManagedDevice*>(mDevices.atPos(index));
    if (device)
        device->incReferences();
    return device;
}

int OSXDeviceManager::getDeviceIndex(OSXManagedDevice* device)
{
    std::lock_guard lock(mListLock);
    return mDevices.findSameIndex(device);
}

OSXManagedDevice* OSXDeviceManager::getDeviceFromService(io_service_t service)
{
    std::lock_guard lock(mListLock);
    for (int i = 0; i < mDevices.count(); ++i) {
        auto* device = static_cast<OSXManagedDevice*>(mDevices.atPos(i));
        if (device->ioGetService() == service)
            return device;
    }
    return nullptr;
}

OSXManagedDevice* OSXDeviceManager::retainListed(OSXManagedDevice* device)
{
    std::lock_guard lock(mListLock);
    if (mDevices.findSameIndex(device) < 0)
        return nullptr;
    device->incReferences();
    return device;
}

OSXManagedDevice* OSXDeviceManager::retainFromService(io_service_t service)
{
    std::lock_guard lock(mListLock);
    for (int i = 0; i < mDevices.count(); ++i) {
        auto* device = static_cast<OSXManagedDevice*>(mDevices.atPos(i));
        if (device->ioGetService() == service) {
            device->incReferences();
            return device;
        }
    }
    return nullptr;
}

void OSXDeviceManager::removeDevice(OSXManagedDevice* device)
{
    CallGate::Entry inside(mGate);
    if (!inside)
        return;
    if (OSXManagedDevice* held = retainListed(device))
        removeHeld(held);
}

void OSXDeviceManager::removeHeld(OSXManagedDevice* device)
{
    DbgPrint("XRLIB: %s\n", "removeDevice - device found");
    // The first removal goes on; a later one (a terminate after the
    // firmware-update message, while the IO thread finishes that removal)
    // finds it claimed and leaves the device to it.
    if (!device->mRemovalClaimed.exchange(true))
        device->onRemoveEvent();
    device->decReferences(); // may delete it
}

void OSXDeviceManager::doRemoveDevice(OSXManagedDevice* device)
{
    // Unlisting is claimed under the lock, so of two calls for one device
    // only one goes on.
    {
        std::lock_guard lock(mListLock);
        if (mDevices.findSameIndex(device) < 0)
            return;
        device->incReferences();
        mDevices.remove(device);
    }
    // Closed before the client hears of the removal (the client API takes
    // the program's lock only then). Kept so: the close unmaps the rings
    // alone, their pointers taken away under the cycle's exclusion first;
    // the kernel's state block stays mapped until the device object goes
    // (DriverConnection's destructor), and a program call meanwhile holds
    // the device, so it reads the block or finds no rings, never unmapped
    // memory. Test: TalvoClientTest.UnplugClosesBeforeDetachWhileTheProgram-
    // KeepsCalling (calls that read the block across the removal).
    device->closeDevice(false);
    reportRemoved(device);
    device->decReferences();
}

void OSXDeviceManager::threadRemovalStarted(OSXManagedDevice* device)
{
    device->incReferences();
    mGate.extend();
}

void OSXDeviceManager::finishThreadRemoval(OSXManagedDevice* device)
{
    doRemoveDevice(device);
    device->decReferences(); // the IO thread's: may delete the device
    mGate.leave();           // the last touch: the manager may end now
}

void OSXDeviceManager::removeAllDevices()
{
    // Devices that outlive the manager (held elsewhere) hear nothing more
    // and forget it.
    QvCollection dropped;
    {
        std::lock_guard lock(mListLock);
        for (int i = 0; i < mDevices.count(); ++i)
            (void)dropped.add(mDevices.atPos(i)); // a copy fits: both lists hold as many
        mDevices.removeAll();
    }
    for (int i = 0; i < dropped.count(); ++i) {
        auto* device = static_cast<OSXManagedDevice*>(dropped.atPos(i));
        device->releaseInterestNotification();
        device->discoveryEnded();
    }
}
