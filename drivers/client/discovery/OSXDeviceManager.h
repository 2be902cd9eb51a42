#pragma once
// Finds every kernel service of the synthesizer's driver, keeps one device
// object per service and tells one DeviceManagerClient of arrivals and
// removals. Services present at construction are listed by the constructor;
// later arrivals and removals come through matching notifications on the
// process's main run loop.
#include "drivers/client/discovery/DeviceManagerClient.h"
#include "drivers/client/discovery/OSXManagedDevice.h"
#include "drivers/tools/QvCollection.h"
#include "platform/iokit/user/IOKitLib.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include "platform/system/Condition.h"

#include <condition_variable>
#include <mutex>

class OSXDeviceManager {
public:
    // A published service waits this long before it is set up, so the
    // kernel driver can finish starting it.
    static constexpr uint64_t kPublishDelayNs = 100'000'000;

    // With holdCallbacks the client hears of nothing, and the list looks
    // empty, until enableCallbacks. `createDevice` makes the device objects.
    OSXDeviceManager(void* plugInInterface, DeviceManagerClient& client, bool holdCallbacks,
                     OSXDeviceFactory createDevice);
    virtual ~OSXDeviceManager();
    OSXDeviceManager(const OSXDeviceManager&) = delete;
    OSXDeviceManager& operator=(const OSXDeviceManager&) = delete;

    void enableCallbacks();
    int getCountDevices();
    OSXManagedDevice* getDevice(int index);
    // As getDevice, with one reference taken for the caller before the list
    // lock is left, so a removal on another thread cannot delete the device
    // under the caller. The caller drops it with decReferences.
    OSXManagedDevice* copyDevice(int index);
    int getDeviceIndex(OSXManagedDevice* device);
    OSXManagedDevice* getDeviceFromService(io_service_t service);

    // The service of a listed device went away: the device's onRemoveEvent.
    void removeDevice(OSXManagedDevice* device);
    // Closes, unlists and reports a listed device; nothing for any other.
    void doRemoveDevice(OSXManagedDevice* device);
    // A device hands its removal to its ending IO thread, which finishes it
    // with finishThreadRemoval; the manager is not deleted in between.
    void threadRemovalStarted();
    void finishThreadRemoval(OSXManagedDevice* device);

    IONotificationPortRef getNotifyPort() const { return mNotifyPort; }

    static void ServicePublishCallback(void* refcon, io_iterator_t iterator);
    static void ServiceTerminateCallback(void* refcon, io_iterator_t iterator);

private:
    void scanServices();
    void servicesPublished(io_iterator_t iterator);
    void servicesTerminated(io_iterator_t iterator);
    void notifyNewDevice(io_service_t service);
    void removeAllDevices();

    std::atomic<bool> mHoldCallbacks;
    void* mPlugInInterface;
    QvCollection mDevices;
    DeviceManagerClient* mClient;
    CFRunLoopRef mRunLoop = nullptr;
    CFRunLoopSourceRef mRunLoopSource = nullptr;
    mach_port_t mMasterDevicePort = MACH_PORT_NULL;
    IONotificationPortRef mNotifyPort = nullptr;
    io_iterator_t mServicePublishIterator = 0;
    io_iterator_t mServiceTerminateIterator = 0;
    bool mArmNotifications = false;
    CFMutableDictionaryRef mMatchingDict = nullptr;

    OSXDeviceFactory mCreateDevice;
    // Guards mDevices: it is read on the program's thread and changed on the
    // main run loop's thread and on a device's ending IO thread. Never held
    // while a device or the client is called.
    platform::RecursiveMutex mListLock;
    // Removals running on devices' IO threads; the destructor waits for them.
    std::mutex mRemovalLock;
    platform::Condition mRemovalsDone;
    int mRemovalsInFlight = 0;
};
