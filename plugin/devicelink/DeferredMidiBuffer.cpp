#include "plugin/devicelink/DeferredMidiBuffer.h"

#include <cstring>

bool CDeferredMidiBuffer::Append(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return true;
    if (size > kCapacity)
        return false;
    return mRing.Write(uint32_t(size), [&](Ring::Slot& record) { std::memcpy(record.bytes, bytes, size); });
}
