#pragma once
// The HID descriptor of an interface (first class descriptor only).
#include "drivers/kernel/support/QvSimpleArray.h"
#include "drivers/kernel/support/USBByteBuffer.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class QvHIDDescriptor : public QvSimpleObject {
public:
    [[nodiscard]] virtual bool scan(USBByteBuffer& buffer);
    void clear();

    uint16_t bcdHID = 0;
    uint8_t bCountryCode = 0;
    uint8_t bNumDescriptors = 0;
    uint8_t bClassDescriptorType = 0;
    uint16_t wClassDescriptorLength = 0;
};

TALVO_KERNEL_END
