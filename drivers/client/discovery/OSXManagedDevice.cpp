#include "drivers/client/discovery/OSXManagedDevice.h"

OSXManagedDevice::~OSXManagedDevice()
{
    releaseInterestNotification();
}

void OSXManagedDevice::ServiceInterestCallback(void* refcon, io_service_t service, uint32_t messageType,
                                               void* messageArgument)
{
    if (refcon)
        static_cast<OSXManagedDevice*>(refcon)->onServiceInterest(service, messageType, messageArgument);
}

void OSXManagedDevice::setInterestNotification(io_object_t notification)
{
    releaseInterestNotification();
    mInterestNotification = notification;
}

void OSXManagedDevice::releaseInterestNotification()
{
    if (mInterestNotification) {
        IOObjectRelease(mInterestNotification);
        mInterestNotification = 0;
    }
}
