/*
 * Passes 32-bit events between two processes through a circular array whose indices live in shared
 * memory. Every operation after InitOnce first takes a checked snapshot of the header through Load
 * and then works on that copy. The writer stores an event before it publishes the write index, and
 * the reader fetches it before it frees the slot by moving the read index. Equal indices mean
 * empty, so one slot stays unused and a ring of capacity n holds n - 1 events.
 */
#include "plugin/midilink/RingBuffer.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {
enum : size_t { kRead = 0, kWrite = 1, kCapacity = 2, kHeaderWords = 3 };

std::atomic_ref<uint32_t> Field(uint32_t* words, size_t index) { return std::atomic_ref<uint32_t>(words[index]); }
} // namespace

// The limit comes from the mapping's size and is kept outside shared memory, so the other process
// cannot change it. 4096 bytes give 1024 - 3 = 1021 words; fewer than 12 give 0 instead of
// wrapping around, and Load then refuses the ring.
RingBuffer::RingBuffer(void* memory, size_t bytes)
    : mHeader(static_cast<uint32_t*>(memory)), mEvents(mHeader + kHeaderWords),
      mMaxCapacity(bytes >= kHeaderWords * 4 ? uint32_t(bytes / 4 - kHeaderWords) : 0)
{
}

void RingBuffer::InitOnce(size_t bytes)
{
    uint32_t capacity = bytes >= kHeaderWords * 4 ? uint32_t(bytes / 4 - kHeaderWords) : 0;
    if (capacity > mMaxCapacity)
        capacity = mMaxCapacity;
    Field(mHeader, kRead).store(0, std::memory_order_relaxed);
    Field(mHeader, kWrite).store(0, std::memory_order_relaxed);
    // Stored last with release order, so whoever acquires this capacity also sees the zeroed
    // indices.
    Field(mHeader, kCapacity).store(capacity, std::memory_order_release);
}

bool RingBuffer::Load(Indices& at) const
{
    at.capacity = Field(mHeader, kCapacity).load(std::memory_order_acquire);
    at.read = Field(mHeader, kRead).load(std::memory_order_acquire);
    at.write = Field(mHeader, kWrite).load(std::memory_order_acquire);
    // A nonzero capacity and indices below it are what the callers' modulo and array accesses rely
    // on.
    if (at.capacity != 0 && at.capacity <= mMaxCapacity && at.read < at.capacity && at.write < at.capacity) {
        mDamageLogged.store(false, std::memory_order_relaxed);
        return true;
    }
    if (!mDamageLogged.exchange(true, std::memory_order_relaxed))
        debug("MIDI ring damaged: read %u write %u capacity %u (room for %u)", at.read, at.write, at.capacity,
              mMaxCapacity);
    return false;
}

bool RingBuffer::Read(uint32_t& event)
{
    Indices at;
    if (!Load(at) || at.read == at.write)
        return false;
    event = Field(mEvents, at.read).load(std::memory_order_relaxed);
    // Releasing the slot before the event is fetched would let the writer overwrite it. The modulo
    // wraps the index: 1020 of 1021 goes on to 0.
    Field(mHeader, kRead).store((at.read + 1) % at.capacity, std::memory_order_release);
    return true;
}

bool RingBuffer::Write(uint32_t event)
{
    Indices at;
    if (!Load(at))
        return false;
    uint32_t next = (at.write + 1) % at.capacity;
    if (next == at.read)
        return false;
    Field(mEvents, at.write).store(event, std::memory_order_relaxed);
    // Release order makes the event visible before the index that announces it.
    Field(mHeader, kWrite).store(next, std::memory_order_release);
    return true;
}

bool RingBuffer::Empty() const
{
    Indices at;
    // A damaged ring counts as both empty and full, so neither side is told to go on.
    return !Load(at) || at.read == at.write;
}

bool RingBuffer::Full() const
{
    Indices at;
    return !Load(at) || (at.write + 1) % at.capacity == at.read;
}

bool RingBuffer::Count(uint32_t& events, uint32_t& capacity) const
{
    Indices at;
    if (!Load(at))
        return false;
    // Adding the capacity first avoids an unsigned wrap: write 2, read 1019 and capacity 1021 give
    // 1004 - 1000 = 4 events.
    events = (at.write + at.capacity - at.read) % at.capacity;
    capacity = at.capacity;
    return true;
}

void RingBuffer::StatusBytes(unsigned long& used, unsigned long& free) const
{
    uint32_t events, capacity;
    if (!Count(events, capacity))
        return;
    used = events * 4ul;
    free = (capacity - events) * 4ul;
}

uint32_t RingBuffer::FreeWords() const
{
    Indices at;
    if (!Load(at))
        return 0;
    // Equal indices would come out as 0, which reads as full, so the empty ring is handled apart.
    // Read 5, write 3 and capacity 8 give 10 % 8 = 2, one of which must stay empty.
    return at.read == at.write ? at.capacity : (at.read + at.capacity - at.write) % at.capacity;
}

bool RingBuffer::HoldsSysEx() const
{
    Indices at;
    if (!Load(at))
        return false;
    // Looks at the waiting packets without taking them, up to the write index of the snapshot.
    for (uint32_t i = at.read; i != at.write; i = (i + 1) % at.capacity) {
        const uint32_t event = Field(mEvents, i).load(std::memory_order_relaxed);
        uint8_t first;
        std::memcpy(&first, &event, 1); // the packet's first byte: cable and code index
        const uint8_t index = first & 0x0F;
        if (index >= 4 && index <= 7)
            return true;
    }
    return false;
}

void RingBuffer::Clear()
{
    Indices at;
    if (Load(at))
        Field(mHeader, kRead).store(at.write, std::memory_order_release);
}
