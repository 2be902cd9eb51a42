#include "plugin/devicelink/DeferredMidiBuffer.h"

#include <cstring>

bool CDeferredMidiBuffer::Append(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return true;
    std::lock_guard lock(mWriterLock);
    const size_t length = RecordLength(size);
    size_t write = mWrite.load(std::memory_order_relaxed);
    const size_t read = mRead.load(std::memory_order_acquire);
    // The record and room for a following wrap marker must fit before the
    // end; else a marker sends the reader to the start. The writer never
    // reaches the reader (equal positions mean empty).
    if (write >= read) {
        if (write + length + 4 > kCapacity) {
            if (length >= read)
                return false;
            const int32_t wrap = -1;
            std::memcpy(mBytes + write, &wrap, 4);
            write = 0;
        }
    } else if (write + length >= read) {
        return false;
    }
    const int32_t recordSize = int32_t(size);
    std::memcpy(mBytes + write, &recordSize, 4);
    std::memcpy(mBytes + write + 4, bytes, size);
    mWrite.store(write + length, std::memory_order_release);
    return true;
}

size_t CDeferredMidiBuffer::Waiting() const
{
    const size_t write = mWrite.load(std::memory_order_acquire);
    const size_t read = mRead.load(std::memory_order_acquire);
    return (write + kCapacity - read) % kCapacity;
}

void CDeferredMidiBuffer::Clear()
{
    std::lock_guard lock(mWriterLock);
    mRead.store(mWrite.load(std::memory_order_relaxed), std::memory_order_release);
}
