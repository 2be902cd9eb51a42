/*
 * Manages the buffer and lifetime of one transfer block and moves MIDI bytes between it and two
 * ports. place serves both queue types through the held and take overloads, and getMidiData hands
 * the same two 4-byte slots of an input packet to the rings. Blocks delete themselves, so they
 * must be created with new and not be touched after a call that may have destroyed them.
 */
#include "drivers/kernel/driver/MidiRequestBlock.h"

#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {
constexpr uint32_t kPortBytes = 4;
constexpr uint32_t kTrailerOffset = 8;
constexpr uint32_t kTrailerBytes = 4;
static_assert(kTrailerOffset + kTrailerBytes == MidiRB::kWritePacketBytes);
constexpr uint8_t kTrailer = 0x55;

uint32_t held(MidiQueue& q)
{
    int used = 0, room = 0;
    q.getLength(used, room);
    return used > 0 ? uint32_t(used) : 0;
}
uint32_t held(Queue64K& q) { return q.held(); }
uint32_t take(MidiQueue& q, uint8_t* dst, uint32_t n) { return uint32_t(q.get(reinterpret_cast<char*>(dst), int(n))); }
uint32_t take(Queue64K& q, uint8_t* dst, uint32_t n) { return q.get(reinterpret_cast<char*>(dst), n); }
} // namespace

MidiRB::MidiRB(uint16_t length)
{
    mMemory = IOBufferMemoryDescriptor::withOptions(0, length, 4096);
    // If the allocation fails, the bytes stay null and the length 0, which the fill and copy
    // methods test.
    if (mMemory) {
        mBytes = static_cast<uint8_t*>(mMemory->getBytesNoCopy());
        mLength = length;
    }
}

MidiRB::~MidiRB()
{
    if (mMemory)
        mMemory->release();
}

void MidiRB::setUsed(bool used)
{
    mInUse.store(used ? 1 : 0, std::memory_order_release);
    if (used)
        return;
    mCancel.store(0, std::memory_order_release);
    if (isAutoDelete()) {
        IOLog("USB: %s 0x%X\n", "AUTODELETE MidiRB ", unsigned(uintptr_t(this)));
        delete this;
    }
}

void MidiRB::setAutoDeleteOnCompletion(bool value)
{
    mDeleteOnCompletion.store(value ? 1 : 0, std::memory_order_release);
    // Writing the current state back makes setUsed run its delete check, so a free block marked
    // here is destroyed at once.
    setUsed(isUsed());
}

void MidiRB::release()
{
    QvIOTrace t("MidiRB::release", this);
    if (!isUsed()) {
        t.trace("delete");
        delete this;
        return;
    }
    t.trace("set auto delete");
    mDeleteOnCompletion.store(1, std::memory_order_release);
}

void MidiRB::initReadMidi()
{
    if (mBytes)
        std::memset(mBytes, kMidiFiller, mLength);
}

void MidiRB::initWriteMidi()
{
    if (!mBytes || mLength < kTrailerOffset + kTrailerBytes)
        return;
    std::memset(mBytes, kMidiFiller, kTrailerOffset);
    std::memset(mBytes + kTrailerOffset, kTrailer, kTrailerBytes);
}

template <class Queue> uint32_t MidiRB::place(USBMidiPattern& pattern, Queue& port0, Queue& port1)
{
    const uint32_t before = held(port0) + held(port1);
    if (before == 0)
        return 0;
    // The budget holds for each port separately: 9 is cut to 4, so a packet takes at most 4 bytes
    // from each.
    uint32_t budget = pattern.nextBudget();
    if (budget > kPortBytes)
        budget = kPortBytes;
    // Nothing has been taken yet, so the total from before still holds.
    if (budget == 0 || !mBytes || mLength < 2 * kPortBytes)
        return before;
    // Only bytes actually taken overwrite the slot, so the filler must already be there: with a
    // budget of 4 and 3 bytes in a Queue64K, byte 3 keeps its old value.
    take(port0, mBytes, budget);
    take(port1, mBytes + kPortBytes, budget);
    return held(port0) + held(port1);
}

uint32_t MidiRB::placeMidiData(USBMidiPattern& pattern, MidiQueue& port0, MidiQueue& port1)
{
    return place(pattern, port0, port1);
}

uint32_t MidiRB::placeMidiData(USBMidiPattern& pattern, Queue64K& port0, Queue64K& port1)
{
    return place(pattern, port0, port1);
}

uint32_t MidiRB::getMidiData(MidiIO& port0, MidiIO& port1)
{
    if (!mBytes || mLength < 2 * kPortBytes)
        return 0;
    return port0.putFrame(mBytes, int(kPortBytes)) + port1.putFrame(mBytes + kPortBytes, int(kPortBytes));
}

TALVO_KERNEL_END
