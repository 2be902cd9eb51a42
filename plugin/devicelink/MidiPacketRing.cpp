#include "plugin/devicelink/MidiPacketRing.h"

#include <algorithm>
#include <cstring>

size_t CMidiPacketRing::Waiting() const
{
    const size_t write = mWrite.load(std::memory_order_acquire);
    const size_t read = mRead.load(std::memory_order_acquire);
    return (write + kCapacity - read) % kCapacity;
}

bool CMidiPacketRing::Append(const uint8_t* packets, size_t count)
{
    const size_t length = count * 4;
    if (length > Free())
        return false;
    size_t write = mWrite.load(std::memory_order_relaxed);
    const size_t first = std::min(length, kCapacity - write);
    std::memcpy(mBytes + write, packets, first);
    std::memcpy(mBytes, packets + first, length - first);
    write = (write + length) % kCapacity;
    mWrite.store(write, std::memory_order_release);
    return true;
}

int CMidiPacketRing::Pieces(size_t limit, Piece pieces[2]) const
{
    const size_t read = ReadPosition();
    const size_t length = std::min(limit, Waiting());
    if (length == 0)
        return 0;
    const size_t first = std::min(length, kCapacity - read);
    pieces[0] = {mBytes + read, first};
    if (first == length)
        return 1;
    pieces[1] = {mBytes, length - first};
    return 2;
}

void CMidiPacketRing::Consume(size_t length)
{
    mRead.store((ReadPosition() + length) % kCapacity, std::memory_order_release);
}

void CMidiPacketRing::Reset()
{
    mWrite.store(0, std::memory_order_release);
    mRead.store(0, std::memory_order_release);
}

void CMidiPacketRing::Discard()
{
    mRead.store(mWrite.load(std::memory_order_acquire), std::memory_order_release);
}
