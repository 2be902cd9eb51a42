#pragma once
// The device object as the device discovery sees it: reference-counted, a
// driver connection to its kernel service, set up by init, closed and removed
// on the manager's request, and the receiver of its service's interest
// messages. The library's device object derives from it.
//
// A device ID is the object's address, as the client API defines it: it is
// valid from the device's arrival report to its removal report. A later
// object may be built at the same address, so an ID kept past the removal
// report may name that new device; it never names freed memory, since every
// look-up by ID searches the listed devices and takes a reference. The
// client API's programs and the registry drop an ID at its removal report.
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/tools/QvObject.h"

#include <atomic>
#include <cstdint>
#include <functional>

class DeviceManagerClient;
class OSXDeviceManager;

class OSXManagedDevice : public QvObject, public DriverConnection {
public:
    explicit OSXManagedDevice(io_service_t service) : DriverConnection(service) {}
    OSXManagedDevice(io_service_t service, DriverLinkFields link) : DriverConnection(service, link) {}
    ~OSXManagedDevice() override;

    // Sets the device up; false when it cannot be used (it is then deleted).
    [[nodiscard]] virtual bool init() = 0;
    virtual void closeDevice(bool stopThread) = 0;
    // The service went away: ends in the manager's doRemoveDevice, at once
    // or later from another thread. The manager calls it once per device,
    // holding a reference across the call.
    virtual void onRemoveEvent() = 0;
    // One interest message of the service (the manager holds a reference
    // across the call).
    virtual void onServiceInterest(io_service_t service, uint32_t messageType, void* messageArgument) = 0;

    // The discovery ended while the device was listed and still held
    // elsewhere: the device must not call it any more.
    virtual void discoveryEnded() {}

    // The device keeps its interest notification and releases it on removal
    // or destruction.
    void setInterestNotification(io_object_t notification);
    void releaseInterestNotification();
    io_object_t interestNotification() const { return mInterestNotification; }

protected:
    io_object_t mInterestNotification = 0;

private:
    friend class OSXDeviceManager;
    // The manager's bookkeeping of this device: its removal was claimed
    // (onRemoveEvent runs once), and what the client was told of it
    // (guarded by the manager's report lock).
    enum class Reported : uint8_t { Nothing, Added, Removed };
    std::atomic<bool> mRemovalClaimed{false};
    Reported mReported = Reported::Nothing;
};

// What the manager asks for when a service is published: a new device object
// for (plug-in interface or null, client, service, manager), or null.
using OSXDeviceFactory = std::function<OSXManagedDevice*(void* plugInInterface, DeviceManagerClient* client,
                                                         io_service_t service, OSXDeviceManager* manager)>;
