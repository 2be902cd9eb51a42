/*
 * One message becomes one ring record, reserved, filled and published by Write.
 */
#include "plugin/devicelink/DeferredMidiBuffer.h"

#include <cstring>

bool CDeferredMidiBuffer::Append(const uint8_t* bytes, size_t size, long samplePos, int port)
{
    // Nothing to send counts as success and uses no record.
    if (size == 0)
        return true;
    if (size > kCapacity)
        return false;
    return mRing.Write(uint32_t(size), [&](Ring::Slot& record) {
        record.record = Sent{samplePos, port};
        std::memcpy(record.bytes, bytes, size);
    });
}
