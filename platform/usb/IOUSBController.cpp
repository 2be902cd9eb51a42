/*
 * Forwards both queries to the attached bus; each loads the pointer once, so the null test and the
 * call see the same bus.
 */
#include "platform/usb/IOUSBController.h"

#include "platform/usb/Bus.h"

OSDefineMetaClassAndStructors(IOUSBController, IOService)
OSDefineMetaClassAndStructors(IOUSBControllerV2, IOUSBController)

UInt64 IOUSBController::GetFrameNumber()
{
    platform::usb::Bus* bus = mBus.load();
    return bus ? bus->GetFrameNumber() : ~UInt64(0);
}

UInt32 IOUSBController::GetBandwidthAvailable()
{
    platform::usb::Bus* bus = mBus.load();
    return bus ? bus->BandwidthAvailable() : 0;
}
