/*
 * Opens a USB interface for a service and keeps a reference to it, so that close undoes one
 * successful open and otherwise does nothing.
 */
#include "drivers/kernel/driver/MidiInterfaceHold.h"

#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "platform/usb/IOUSBInterface.h"

TALVO_KERNEL_BEGIN

void MidiInterfaceHold::open(QvInterfaceDescriptor* interface, IOService* service)
{
    IOUSBInterface* usb = interface ? interface->getInterface() : nullptr;
    if (mOpened || !usb || usb->isOpen(service))
        return;
    const uint8_t alternate = interface->bAlternateSetting;
    // Alternate 0 opens plainly; alternate 1 adds the flag and passes the number 1 itself as the
    // pointer argument.
    if (usb->open(service, alternate ? kIOUSBInterfaceOpenAlt : 0, reinterpret_cast<void*>(uintptr_t(alternate)))) {
        mOpened = usb;
        mOpened->retain();
    }
}

void MidiInterfaceHold::close(IOService* service)
{
    if (IOUSBInterface* usb = mOpened) {
        mOpened = nullptr;
        usb->close(service);
        usb->release();
    }
}

TALVO_KERNEL_END
