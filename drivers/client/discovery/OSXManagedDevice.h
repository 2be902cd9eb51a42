#pragma once
// The device object as the device discovery sees it: reference-counted, a
// driver connection to its kernel service, set up by init, closed and removed
// on the manager's request, and the receiver of its service's interest
// messages. The library's device object derives from it.
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/tools/QvObject.h"

#include <functional>

class DeviceManagerClient;
class OSXDeviceManager;

class OSXManagedDevice : public QvObject, public DriverConnection {
public:
    explicit OSXManagedDevice(io_service_t service) : DriverConnection(service) {}
    OSXManagedDevice(io_service_t service, DriverLinkFields link) : DriverConnection(service, link) {}
    ~OSXManagedDevice() override;

    // Sets the device up; false when it cannot be used (it is then deleted).
    virtual bool init() = 0;
    virtual void closeDevice(bool stopThread) = 0;
    // The service went away: ends in the manager's doRemoveDevice, at once
    // or later from another thread. The object may be gone afterwards.
    virtual void onRemoveEvent() = 0;
    // One interest message of the service.
    virtual void onServiceInterest(io_service_t service, uint32_t messageType, void* messageArgument) = 0;

    // Entry of the service's interest notification; refcon = the device.
    static void ServiceInterestCallback(void* refcon, io_service_t service, uint32_t messageType,
                                        void* messageArgument);

    // The device keeps its interest notification and releases it on removal
    // or destruction.
    void setInterestNotification(io_object_t notification);
    void releaseInterestNotification();
    io_object_t interestNotification() const { return mInterestNotification; }

protected:
    io_object_t mInterestNotification = 0;
};

// What the manager asks for when a service is published: a new device object
// for (plug-in interface or null, client, service, manager), or null.
using OSXDeviceFactory = std::function<OSXManagedDevice*(void* plugInInterface, DeviceManagerClient* client,
                                                         io_service_t service, OSXDeviceManager* manager)>;
