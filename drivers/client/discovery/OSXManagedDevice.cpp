/*
 * Owns a device's one interest notification, releasing it on replacement, request or destruction.
 */
#include "drivers/client/discovery/OSXManagedDevice.h"
#include "drivers/tools/IOObjectReferences.h"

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
        releaseIOObject(mInterestNotification);
        // Zeroed so the destructor, running after an earlier release, releases nothing twice.
        mInterestNotification = 0;
    }
}
