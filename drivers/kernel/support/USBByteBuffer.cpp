/*
 * Copies bytes between the caller's memory and a borrowed buffer through two independent
 * positions. The << operators reach write through put, and the >> operators reach read through
 * take. Both positions stay at or below mSize, which keeps the unsigned subtractions here from
 * wrapping. A transfer that would pass the end is cut short without an error.
 */
#include "drivers/kernel/support/USBByteBuffer.h"

#include <cstring>

TALVO_KERNEL_BEGIN

void USBByteBuffer::setBuffer(uint8_t* data, uint32_t size)
{
    mData = data;
    mSize = size;
    mReadPos = 0;
    mWritePos = 0;
}

void USBByteBuffer::rewind()
{
    mReadPos = 0;
    mWritePos = 0;
}

void USBByteBuffer::forward()
{
    mReadPos = mSize;
    mWritePos = mSize;
}

void USBByteBuffer::rewind(uint32_t n)
{
    mReadPos = n < mReadPos ? mReadPos - n : 0;
    mWritePos = n < mWritePos ? mWritePos - n : 0;
}

void USBByteBuffer::forward(uint32_t n)
{
    // Compared with the rest, not as a sum, which could wrap. With size 10, read position 4 and
    // write position 8, forward(3) gives 7 and 10.
    if (n <= mSize - mReadPos) {
        mReadPos += n;
        // The write position may stand elsewhere; it never passes the end.
        mWritePos = n <= mSize - mWritePos ? mWritePos + n : mSize;
    } else {
        mReadPos = mSize;
        mWritePos = mSize;
    }
}

uint8_t USBByteBuffer::peek(uint32_t offset) const
{
    return mData && offset < getRemaining() ? mData[mReadPos + offset] : 0;
}

void USBByteBuffer::poke(uint32_t offset, uint8_t value)
{
    if (mData && offset < getRemaining())
        mData[mReadPos + offset] = value;
}

USBByteBuffer& USBByteBuffer::read(void* destination, uint32_t n)
{
    if (!destination || !mData || n == 0 || mReadPos >= mSize)
        return *this;
    uint32_t count = n < mSize - mReadPos ? n : mSize - mReadPos;
    std::memcpy(destination, mData + mReadPos, count);
    mReadPos += count;
    return *this;
}

USBByteBuffer& USBByteBuffer::write(const void* source, uint32_t n)
{
    if (!source || !mData || n == 0 || mWritePos >= mSize)
        return *this;
    uint32_t count = n < mSize - mWritePos ? n : mSize - mWritePos;
    std::memcpy(mData + mWritePos, source, count);
    mWritePos += count;
    return *this;
}

USBByteBuffer& USBByteBuffer::put(uint32_t value, uint32_t bytes)
{
    // Split by shifts, so the byte order does not depend on the CPU. `bytes` must not exceed 4,
    // the size of this array.
    uint8_t le[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return write(le, bytes);
}

bool USBByteBuffer::take(uint32_t bytes, uint32_t& value)
{
    if (!mData || mReadPos >= mSize)
        return false;
    // The zeros stand for bytes that read cannot supply: a 4-byte take with only 0x34 0x12 left
    // gives 0x1234.
    uint8_t le[4] = {0, 0, 0, 0};
    read(le, bytes);
    value = uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24;
    return true;
}

USBByteBuffer& USBByteBuffer::operator>>(bool& v)
{
    uint32_t value = 0;
    if (take(1, value))
        v = value != 0;
    return *this;
}

TALVO_KERNEL_END
