#pragma once
// Small helpers of the property handlers: writing a value into the host's
// buffer (which need not be aligned) and the size checks.
#include "drivers/audioserver/Plug-In/JvASPlugInObject.h"
#include "platform/coreaudio/CAException.h"

#include <cstring>

namespace jv_property {

// Copies the value into the buffer and reports its size.
template <class T> void WriteValue(void* outData, UInt32& outDataSize, const T& value)
{
    std::memcpy(outData, &value, sizeof value);
    outDataSize = UInt32(sizeof value);
}

// The value in the buffer, whatever its alignment.
template <class T> T ReadValue(const void* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// "<reader>: not enough space for the return value of <what>", then '!siz'.
inline void RequireSpaceNamed(UInt32 size, UInt32 needed, const char* reader, const char* what)
{
    JvASPlugInObject::RequireSpace(size, needed, reader, what);
}

// '!siz' without a log line.
inline void RequireSpaceQuiet(UInt32 size, UInt32 needed)
{
    if (size < needed)
        throw CAException(kAudioHardwareBadPropertySizeError);
}

} // namespace jv_property
