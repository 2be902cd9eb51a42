#include "drivers/client/discovery/OSXManagedDevice.h"

OSXManagedDevice::~OSXManagedDevice()
{
    releaseInterestNotification();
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
