#include "plugin/devicelink/MidiPacketRing.h"

#include "plugin/devicelink/UsbMidiPacketizer.h"

#include <algorithm>
#include <cstring>

size_t CMidiPacketRing::Waiting() const
{
    // The read count first: the write count read after it is not behind it,
    // unless a reset came between (Reset zeroes the write count first):
    // nothing waits then.
    const uint64_t read = mRead.load(std::memory_order_acquire);
    const uint64_t write = mWrite.load(std::memory_order_acquire);
    return write >= read && write - read <= kCapacity ? size_t(write - read) : 0;
}

bool CMidiPacketRing::Append(const uint8_t* packets, size_t count)
{
    const size_t length = count * 4;
    if (length > Free())
        return false;
    const uint64_t write = mWrite.load(std::memory_order_relaxed);
    const size_t offset = size_t(write) & kMask;
    const size_t first = std::min(length, kCapacity - offset);
    std::memcpy(mBytes + offset, packets, first);
    std::memcpy(mBytes, packets + first, length - first);
    if (mSeam)
        mSeam(mSeamContext, Step::Appending);
    mWrite.store(write + length, std::memory_order_release);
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
    const uint64_t read = mRead.load(std::memory_order_relaxed);
    if (mSeam)
        mSeam(mSeamContext, Step::Consuming);
    mRead.store(read + length, std::memory_order_release);
}

void CMidiPacketRing::Reset()
{
    // The write count first (see Waiting).
    mWrite.store(0, std::memory_order_release);
    mRead.store(0, std::memory_order_release);
}

void CMidiPacketRing::Discard()
{
    mRead.store(mWrite.load(std::memory_order_acquire), std::memory_order_release);
}

bool CMidiPacketRing::InsideMessage() const
{
    if (Waiting() < 4)
        return false;
    const uint8_t packet[4] = {Peek(0), Peek(1), Peek(2), Peek(3)};
    return CUsbMidiPacketizer::ContinuesSysEx(packet);
}

std::vector<uint8_t> CMidiPacketRing::BegunMessage() const
{
    std::vector<uint8_t> rest;
    if (!InsideMessage())
        return rest;
    // A message's packets lie together: one holder of the MIDI role appends
    // all of them before anything is taken.
    const size_t waiting = Waiting();
    for (size_t at = 0; at + 4 <= waiting; at += 4) {
        const uint8_t packet[4] = {Peek(at), Peek(at + 1), Peek(at + 2), Peek(at + 3)};
        rest.insert(rest.end(), packet, packet + 4);
        if (CUsbMidiPacketizer::EndsSysEx(packet))
            break;
    }
    return rest;
}
