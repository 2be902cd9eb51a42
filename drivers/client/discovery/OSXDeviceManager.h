#pragma once
// Finds every kernel service of the synthesizer's driver, keeps one device
// object per service and tells one DeviceManagerClient of arrivals and
// removals. Services present at construction are listed by the constructor;
// later arrivals and removals come through matching notifications on the
// process's main run loop.
//
// The rule of a device's life here:
// - a device is released exactly once, after the last call, IO thread and
//   notification running in it has returned: every path that calls into a
//   device holds a reference across the call (look-ups, removals,
//   interest messages; an IO thread finishing a removal holds one until it
//   is done);
// - its removal is claimed once (onRemoveEvent runs once, whatever number
//   of terminate and firmware-update messages come);
// - the client hears of it at most once as added and then at most once as
//   removed, and nothing after its removal: both reports are made under
//   one report lock, an arrival only while the device is listed;
// - a device at a port is a new object each time its service is published;
// - the manager ends only when nothing runs inside it: its calls (arrivals,
//   the release of held callbacks, removals, interest messages, removals
//   finishing on IO threads) pass a
//   gate that the destructor closes and waits on, and nothing is reported
//   once the end has begun. The notifications name the manager by a number
//   that is never used again, so a message delivered after the end finds
//   nothing; a device that outlives the manager (held elsewhere) is told
//   to forget it (discoveryEnded).
// The manager must not be ended from inside its own callbacks.
#include "drivers/client/discovery/CallGate.h"
#include "drivers/client/discovery/DeviceManagerClient.h"
#include "drivers/client/discovery/OSXManagedDevice.h"
#include "drivers/tools/QvCollection.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>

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
    [[nodiscard]] OSXManagedDevice* copyDevice(int index);
    int getDeviceIndex(OSXManagedDevice* device);
    OSXManagedDevice* getDeviceFromService(io_service_t service);

    // The service of a listed device went away: the device's onRemoveEvent,
    // the first time only.
    void removeDevice(OSXManagedDevice* device);
    // Closes, unlists and reports a listed device; nothing for any other.
    // Called by the device from inside its removal (or by the thread the
    // removal was handed to), while the manager lives.
    void doRemoveDevice(OSXManagedDevice* device);
    // From inside its onRemoveEvent a device hands its removal to its IO
    // thread: the device and the manager are held until that thread calls
    // finishThreadRemoval, which removes the device and drops the hold (the
    // device may be deleted by it).
    void threadRemovalStarted(OSXManagedDevice* device);
    void finishThreadRemoval(OSXManagedDevice* device);

    IONotificationPortRef getNotifyPort() const { return mNotifyPort; }

    // Notification entries; refcon = the manager's number (see above).
    static void ServicePublishCallback(void* refcon, io_iterator_t iterator);
    static void ServiceTerminateCallback(void* refcon, io_iterator_t iterator);
    static void ServiceInterestCallback(void* refcon, io_service_t service, uint32_t messageType,
                                        void* messageArgument);

private:
    // The manager a notification's refcon names, entered into its gate; null
    // when it has ended or is ending. The caller leaves the gate.
    static OSXDeviceManager* enterByRefcon(void* refcon);
    void* refcon() const;

    void scanServices();
    void servicesPublished(io_iterator_t iterator);
    void servicesTerminated(io_iterator_t iterator);
    void notifyNewDevice(io_service_t service);
    void deliverInterest(io_service_t service, uint32_t messageType, void* messageArgument);
    // The listed device (that object, or the one of the service) with a
    // reference for the caller; null when not listed.
    OSXManagedDevice* retainListed(OSXManagedDevice* device);
    OSXManagedDevice* retainFromService(io_service_t service);
    // Removes a device the caller holds a reference on, and drops that reference.
    void removeHeld(OSXManagedDevice* device);
    void reportAdded(OSXManagedDevice* device);
    void reportRemoved(OSXManagedDevice* device);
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
    // while a device or the client is called; taken inside mReportLock.
    platform::RecursiveMutex mListLock;
    // Held around each report to the client (and so across the client's
    // callback), with the device's report state and mEnding: a device's
    // removal report waits for its arrival report to return.
    platform::RecursiveMutex mReportLock;
    std::atomic<bool> mEnding{false};
    // The calls running inside the manager; the destructor waits for them.
    CallGate mGate;
    uint64_t mNumber = 0;
};
