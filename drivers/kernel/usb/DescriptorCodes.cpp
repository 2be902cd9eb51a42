/*
 * Checks a descriptor before its fields are taken in: whether its length fits the bytes left, and
 * whether it has the wanted type and at least 9 bytes.
 */
#include "drivers/kernel/usb/DescriptorCodes.h"

#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

bool usbdesc::isCutOff(USBByteBuffer& buffer)
{
    // A length of 9 with 9 bytes left passes, 10 with 9 left does not.
    if (buffer.peek(0) <= buffer.getRemaining())
        return false;
    IOLog("USB: %s %d %d\n", "ERROR descriptor runs past the end. Length/remaining", buffer.peek(0),
          int(buffer.getRemaining()));
    buffer.forward();
    return true;
}

bool usbdesc::readHeader(USBByteBuffer& buffer, uint8_t type, uint8_t& length)
{
    uint8_t found = 0;
    // A read at the end leaves its target as it was, so an empty buffer gives 0 and is refused.
    length = 0;
    buffer >> length;
    if (length <= 8) {
        IOLog("USB: %s 0x%X\n", "ERROR Buffer to small. Requested 0x09, Size is", length);
        return false;
    }
    buffer >> found;
    if (found != type) {
        IOLog("USB: %s 0x%X\n", "ERROR Wrong descriptor type ", found);
        return false;
    }
    return true;
}

TALVO_KERNEL_END
