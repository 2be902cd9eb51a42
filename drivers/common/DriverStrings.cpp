/*
 * Joins and formats text within fixed capacities and settles the vendor and product names shown
 * for a USB device. The name routine first repairs the two buffers it is given, then fills empty
 * names, and lets a table of known devices have the last word.
 */
#include "drivers/common/DriverStrings.h"

#include "drivers/common/DeviceIdentities.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

char* jv_strcat(char* destination, size_t capacity, const char* source)
{
    // A zero capacity leaves no byte even for a terminator, so nothing is touched.
    if (capacity == 0 || source == nullptr)
        return destination;
    const size_t used = strnlen(destination, capacity);
    if (used >= capacity) { // not terminated: cut at the last byte
        destination[capacity - 1] = '\0';
        return destination;
    }
    // One byte stays reserved for the terminator: with capacity 8 and "abcde" present, room is 2,
    // and appending "xyz" gives "abcdexy".
    const size_t room = capacity - 1 - used;
    const size_t length = strnlen(source, room);
    std::memcpy(destination + used, source, length);
    destination[used + length] = '\0';
    return destination;
}

int jvSPrintf(char* destination, size_t capacity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = std::vsnprintf(destination, capacity, format, args);
    va_end(args);
    return result;
}

namespace {
void setName(char* name, const char* text)
{
    std::snprintf(name, kDeviceNameBytes, "%s", text);
}
} // namespace

void driverOverwriteProductVendorStrings(char* vendorName, char* productName, uint16_t vendor, uint16_t product)
{
    // The names come from the device: make sure each ends inside its buffer.
    vendorName[kDeviceNameBytes - 1] = '\0';
    productName[kDeviceNameBytes - 1] = '\0';
    if (vendorName[0] == '\0')
        setName(vendorName, "Unknown vendor");
    if (productName[0] == '\0')
        setName(productName, "USB Device");
    // The first matching entry wins. One without a vendor name leaves the reported or fallback
    // vendor in place.
    for (const RenamedDevice& device : kRenamedDevices) {
        if (device.idVendor != vendor || device.idProduct != product)
            continue;
        setName(productName, device.productName);
        if (device.vendorName)
            setName(vendorName, device.vendorName);
        return;
    }
}

TALVO_COMMON_END
