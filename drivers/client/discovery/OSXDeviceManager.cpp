#include "drivers/client/discovery/OSXDeviceManager.h"

#include "drivers/tools/QvIOTrace.h"
#include "platform/system/Sleep.h"


OSXDeviceManager::OSXDeviceManager(void* plugInInterface, DeviceManagerClient& client, bool holdCallbacks,
                                   OSXDeviceFactory createDevice)
    : mHoldCallbacks(holdCallbacks), mPlugInInterface(plugInInterface), mClient(&client),
      mCreateDevice(std::move(createDevice))
{
    QvIOTrace t("OSXDeviceManager::OSXDeviceManager", 0);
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
                                             &ServicePublishCallback, this, &mServicePublishIterator) !=
            kIOReturnSuccess) {
            t.trace("IOServiceAddMatchingNotification(publish) failed");
            return;
        }
        CFRetain(mMatchingDict);
        if (IOServiceAddMatchingNotification(mNotifyPort, kIOTerminatedNotification, mMatchingDict,
                                             &ServiceTerminateCallback, this, &mServiceTerminateIterator) !=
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
        // An IO thread finishing a removal still calls this manager and the
        // client: both outlive it.
        std::unique_lock lock(mRemovalLock);
        platform::Wait(mRemovalsDone, lock, [this] { return mRemovalsInFlight == 0; });
    }
    removeAllDevices();
    if (mRunLoop && mRunLoopSource) {
        t.trace("CFRunLoopRemoveSource");
        CFRunLoopRemoveSource(mRunLoop, mRunLoopSource, kCFRunLoopDefaultMode);
    }
    if (mServicePublishIterator) {
        t.trace("IOObjectRelease(mServicePublishIterator)");
        IOObjectRelease(mServicePublishIterator);
    }
    if (mServiceTerminateIterator) {
        t.trace("IOObjectRelease(mServiceTerminateIterator)");
        IOObjectRelease(mServiceTerminateIterator);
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
        IOObjectRelease(existing);
    }
}

void OSXDeviceManager::ServicePublishCallback(void* refcon, io_iterator_t iterator)
{
    if (refcon)
        static_cast<OSXDeviceManager*>(refcon)->servicesPublished(iterator);
}

void OSXDeviceManager::ServiceTerminateCallback(void* refcon, io_iterator_t iterator)
{
    if (refcon)
        static_cast<OSXDeviceManager*>(refcon)->servicesTerminated(iterator);
}

void OSXDeviceManager::servicesPublished(io_iterator_t iterator)
{
    QvIOTrace t("OSXDeviceManager::ServicesPublished", 0);
    platform::SleepFor(kPublishDelayNs);
    while (io_service_t service = IOIteratorNext(iterator)) {
        t.tracex("service", int(service));
        notifyNewDevice(service);
        IOObjectRelease(service);
    }
}

void OSXDeviceManager::servicesTerminated(io_iterator_t iterator)
{
    QvIOTrace t("OSXDeviceManager::ServicesTerminated", 0);
    while (io_service_t service = IOIteratorNext(iterator)) {
        t.tracex("service", int(service));
        if (OSXManagedDevice* device = getDeviceFromService(service))
            removeDevice(device);
        IOObjectRelease(service);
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
    {
        std::lock_guard lock(mListLock);
        if (!mDevices.add(device)) {
            t.trace("device list full");
            delete device;
            return;
        }
    }
    if (mNotifyPort) {
        io_object_t notification = 0;
        if (IOServiceAddInterestNotification(mNotifyPort, service, kIOGeneralInterest,
                                             &OSXManagedDevice::ServiceInterestCallback, device,
                                             &notification) == kIOReturnSuccess)
            device->setInterestNotification(notification);
        else
            t.trace("IOServiceAddInterestNotification failed");
    }
    if (!mHoldCallbacks)
        mClient->deviceAdded(device);
}

void OSXDeviceManager::enableCallbacks()
{
    if (!mHoldCallbacks.exchange(false))
        return;
    // Report a snapshot, each device held while its callback runs.
    QvCollection listed;
    {
        std::lock_guard lock(mListLock);
        for (int i = 0; i < mDevices.count(); ++i)
            listed.add(mDevices.atPos(i));
    }
    for (int i = 0; i < listed.count(); ++i)
        mClient->deviceAdded(static_cast<OSXManagedDevice*>(listed.atPos(i)));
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

void OSXDeviceManager::removeDevice(OSXManagedDevice* device)
{
    if (getDeviceIndex(device) < 0)
        return;
    DbgPrint("XRLIB: %s\n", "removeDevice - device found");
    device->onRemoveEvent();
}

void OSXDeviceManager::doRemoveDevice(OSXManagedDevice* device)
{
    // Unlisting is claimed under the lock, so of two removals of one device
    // (main run loop and ending IO thread) only one goes on.
    {
        std::lock_guard lock(mListLock);
        if (mDevices.findSameIndex(device) < 0)
            return;
        device->incReferences();
        mDevices.remove(device);
    }
    device->closeDevice(false);
    if (!mHoldCallbacks)
        mClient->deviceRemoved(device);
    device->decReferences();
}

void OSXDeviceManager::threadRemovalStarted()
{
    std::lock_guard lock(mRemovalLock);
    ++mRemovalsInFlight;
}

void OSXDeviceManager::finishThreadRemoval(OSXManagedDevice* device)
{
    doRemoveDevice(device); // may delete the device
    std::lock_guard lock(mRemovalLock);
    --mRemovalsInFlight;
    mRemovalsDone.notify_all();
}

void OSXDeviceManager::removeAllDevices()
{
    std::lock_guard lock(mListLock);
    mDevices.removeAll();
}
