#include "drivers/kernel/usb/QvHIDDescriptor.h"

#include "drivers/kernel/usb/DescriptorCodes.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

bool usbdesc::isCutOff(USBByteBuffer& buffer)
{
    if (buffer.peek(0) <= buffer.getRemaining())
        return false;
    IOLog("USB: %s %d %d\n", "ERROR descriptor runs past the end. Length/remaining", buffer.peek(0),
          int(buffer.getRemaining()));
    buffer.forward();
    return true;
}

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
    uint32_t start = buffer.mReadPos;
    uint8_t length = 0, type = 0;
    buffer >> length;
    if (length <= 8) {
        IOLog("USB: %s 0x%X\n", "ERROR Buffer to small. Requested 0x09, Size is", length);
        return false;
    }
    buffer >> type;
    if (type != usbdesc::kHID) {
        IOLog("USB: %s 0x%X\n", "ERROR Wrong descriptor type ", type);
        return false;
    }
    buffer >> bcdHID >> bCountryCode >> bNumDescriptors >> bClassDescriptorType >> wClassDescriptorLength;
    usbdesc::passDescriptor(buffer, start, length); // further class descriptors
    return true;
}

TALVO_KERNEL_END
