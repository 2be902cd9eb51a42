#pragma once
// String helpers of the drivers. Appending and formatting are bounded by the
// destination's capacity and always leave it terminated; the array forms take
// the capacity from the array.
#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

// Appends source to destination (capacity bytes); returns destination.
char* jv_strcat(char* destination, size_t capacity, const char* source);
template <size_t N>
char* jv_strcat(char (&destination)[N], const char* source)
{
    return jv_strcat(destination, N, source);
}

// Formats like vsnprintf into destination (capacity bytes); returns what
// vsnprintf returns (the length the full text would have).
int jvSPrintf(char* destination, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
template <size_t N, class... Args>
int jvSPrintf(char (&destination)[N], const char* format, Args... args)
{
    return jvSPrintf(static_cast<char*>(destination), N, format, args...);
}

constexpr size_t kDeviceNameBytes = 256;

// Both buffers hold kDeviceNameBytes bytes. Empty names become "Unknown
// vendor" and "USB Device"; known devices of other makers get fixed names.
void driverOverwriteProductVendorStrings(char* vendorName, char* productName, uint16_t vendor, uint16_t product);

TALVO_COMMON_END
