/*
 * Reads an interface's HID descriptor into plain fields, clearing old values first so that a
 * refused descriptor leaves zeros.
 */
#include "drivers/kernel/usb/QvHIDDescriptor.h"

#include "drivers/kernel/usb/DescriptorCodes.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

void QvHIDDescriptor::clear()
{
    bcdHID = 0;
    bCountryCode = bNumDescriptors = bClassDescriptorType = 0;
    wClassDescriptorLength = 0;
}

bool QvHIDDescriptor::scan(USBByteBuffer& buffer)
{
    IOLog("USB: %s\n", "QvHIDDescriptor");
    clear();
    // Taken before the header is read, because the length counts from the descriptor's first byte.
    uint32_t start = buffer.mReadPos;
    uint8_t length = 0;
    if (!usbdesc::readHeader(buffer, usbdesc::kHID, length))
        return false;
    // Header and fields take 9 bytes; with a length of 12, three are left to step over.
    buffer >> bcdHID >> bCountryCode >> bNumDescriptors >> bClassDescriptorType >> wClassDescriptorLength;
    usbdesc::passDescriptor(buffer, start, length); // further class descriptors
    return true;
}

TALVO_KERNEL_END
