#include "plugin/model/IntermediateMidiQueue.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

CIntermediateMIDIQueue::~CIntermediateMIDIQueue()
{
    release();
}

void CIntermediateMIDIQueue::release()
{
    if (!mEntries)
        return;
    reportDrops();
    Event event;
    if (peek(event)) {
        debug("WARNING: Intermediate MIDI Queue was not empty, popping events!\n");
        while (peek(event))
            pop();
        debug("queue is empty now!\n");
    }
    mEntries.reset();
    mBytes.reset();
    mSize = 0;
}

bool CIntermediateMIDIQueue::allocate(int count, unsigned long longMessageBytes)
{
    release();
    if (count < 2)
        return debug("CIntermediateMIDIQueue::allocate(): %d entries cannot hold a message\n", count);
    if (longMessageBytes > 0xFFFFFFFFu)
        return debug("CIntermediateMIDIQueue::allocate(): a byte area of %lu bytes is too large\n", longMessageBytes);
    mEntries.reset(new Entry[static_cast<size_t>(count)]());
    mSize = count;
    mRead.store(0);
    mWriteState.store(0);
    mDropped.store(0);
    mBytes.reset(longMessageBytes ? new unsigned char[longMessageBytes] : nullptr);
    mBytesSize = longMessageBytes;
    mBytesRead.store(0);
    return true;
}

bool CIntermediateMIDIQueue::reserveLongMessage(unsigned long length, uint64_t write, uint64_t& offset,
                                                 uint64_t& newWrite) const
{
    // Messages lie whole and in order in the byte area; one that does not fit
    // before the end starts again at 0. Write never catches up with read
    // from behind, so equal positions mean empty.
    const uint64_t read = mBytesRead.load(std::memory_order_acquire);
    if (write >= read) {
        if (write + length < mBytesSize || (write + length == mBytesSize && read != 0))
            offset = write;
        else if (length < read)
            offset = 0;
        else
            return false;
    } else if (write + length < read) {
        offset = write;
    } else {
        return false;
    }
    newWrite = offset + length == mBytesSize ? 0 : offset + length;
    return true;
}

void CIntermediateMIDIQueue::SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable)
{
    append(bytes, length, cable, 0);
}

void CIntermediateMIDIQueue::append(const unsigned char* bytes, unsigned long length, int cable, uint64_t order)
{
    if (!mEntries || (!bytes && length)) {
        mDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Reserve the entry and, for a long message, its bytes in one step.
    uint64_t state = mWriteState.load(std::memory_order_acquire);
    int write = 0;
    uint64_t offset = 0;
    for (;;) {
        write = writeIndex(state);
        if (next(write) == mRead.load(std::memory_order_acquire)) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        uint64_t bytesAfter = bytesWrite(state);
        if (length > kInlineBytes && !reserveLongMessage(length, bytesWrite(state), offset, bytesAfter)) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (mWriteState.compare_exchange_weak(state, pack(next(write), bytesAfter), std::memory_order_acq_rel,
                                              std::memory_order_acquire))
            break;
    }
    if (mFillSeam)
        mFillSeam(mFillSeamContext);
    Entry& entry = mEntries[static_cast<size_t>(write)];
    if (length <= kInlineBytes) {
        if (length)
            memcpy(entry.data, bytes, length);
    } else {
        memcpy(mBytes.get() + offset, bytes, length);
        memcpy(entry.data, &offset, sizeof(offset));
    }
    entry.length = length;
    entry.cable = cable;
    entry.order = order;
    entry.published.store(1, std::memory_order_release);
}

void CIntermediateMIDIQueue::reportDrops()
{
    if (const uint32_t dropped = mDropped.exchange(0, std::memory_order_relaxed)) {
        debug("ERROR: INTERNAL OVERFLOW OF CInterMEdiateMIDIQueue!\n");
        debug("%u MIDI messages dropped\n", dropped);
    }
}

bool CIntermediateMIDIQueue::peek(Event& event)
{
    reportDrops();
    if (!mEntries)
        return false;
    const int read = mRead.load(std::memory_order_relaxed);
    const Entry& entry = mEntries[static_cast<size_t>(read)];
    // Reserved but not yet filled: the producer is still writing it.
    if (!entry.published.load(std::memory_order_acquire))
        return false;
    event.length = static_cast<unsigned long>(entry.length);
    event.cable = entry.cable;
    event.order = entry.order;
    if (entry.length <= kInlineBytes) {
        event.bytes = entry.data;
    } else {
        uint64_t offset;
        memcpy(&offset, entry.data, sizeof(offset));
        event.bytes = mBytes.get() + offset;
    }
    return true;
}

void CIntermediateMIDIQueue::pop()
{
    if (!mEntries)
        return;
    const int read = mRead.load(std::memory_order_relaxed);
    Entry& entry = mEntries[static_cast<size_t>(read)];
    if (!entry.published.load(std::memory_order_acquire))
        return;
    if (entry.length > kInlineBytes) {
        uint64_t offset;
        memcpy(&offset, entry.data, sizeof(offset));
        mBytesRead.store(offset + entry.length == mBytesSize ? 0 : offset + entry.length, std::memory_order_release);
    }
    entry.published.store(0, std::memory_order_relaxed);
    mRead.store(next(read), std::memory_order_release);
}
