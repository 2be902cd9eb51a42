/*
 * Passes MIDI messages from producers to a consumer: append puts a message and its order number
 * into one ring slot, peek lends out the oldest slot and pop frees it. allocate has to succeed
 * first; until then an appended message just counts as a drop and peek finds nothing. Producers
 * write no log text here: they count drops in an atomic, which peek and release turn into a
 * report.
 */
#include "plugin/model/IntermediateMidiQueue.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

CIntermediateMIDIQueue::~CIntermediateMIDIQueue()
{
    release();
}

void CIntermediateMIDIQueue::release()
{
    if (!mRing)
        return;
    reportDrops();
    if (mRing->Peek()) {
        debug("WARNING: Intermediate MIDI Queue was not empty, popping events!\n");
        while (mRing->Peek())
            mRing->Release();
        debug("queue is empty now!\n");
    }
    mRing.reset();
}

bool CIntermediateMIDIQueue::allocate(int count, unsigned long longMessageBytes)
{
    // The old ring goes before the sizes are checked, so a refused size leaves the queue without a
    // ring.
    release();
    if (count < 2)
        return debug("CIntermediateMIDIQueue::allocate(): %d entries cannot hold a message\n", count);
    if (longMessageBytes > Ring::kLargestArea)
        return debug("CIntermediateMIDIQueue::allocate(): a byte area of %lu bytes is too large\n", longMessageBytes);
    mRing = std::make_unique<Ring>(uint32_t(count), uint32_t(longMessageBytes));
    mRing->SetFillSeam(mFillSeam, mFillSeamContext);
    mDropped.store(0);
    return true;
}

void CIntermediateMIDIQueue::setFillSeam(FillSeam seam, void* context)
{
    mFillSeam = seam;
    mFillSeamContext = context;
    if (mRing)
        mRing->SetFillSeam(seam, context);
}

void CIntermediateMIDIQueue::SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable)
{
    append(bytes, length, cable, 0);
}

void CIntermediateMIDIQueue::append(const unsigned char* bytes, unsigned long length, int cable, uint64_t order)
{
    if (!mRing || (!bytes && length) || length > 0xFFFFFFFFu) {
        mDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool inlined = length <= kInlineBytes;
    // An inlined message asks for 0 area bytes, and peek tells the two kinds apart by that size: 3
    // bytes land in inlineBytes with inlineLength 3, 5 bytes land in slot.bytes with inlineLength
    // 0.
    const bool written = mRing->Write(inlined ? 0 : uint32_t(length), [&](Ring::Slot& slot) {
        Entry& entry = slot.record;
        entry.order = order;
        entry.cable = int16_t(cable);
        entry.inlineLength = uint8_t(inlined ? length : 0);
        if (length)
            std::memcpy(inlined ? entry.inlineBytes : slot.bytes, bytes, length);
    });
    if (!written)
        mDropped.fetch_add(1, std::memory_order_relaxed);
}

void CIntermediateMIDIQueue::reportDrops()
{
    // Reading and clearing in one step means a drop counted meanwhile by a producer shows up in
    // this report or the next, and is not lost between them.
    if (const uint32_t dropped = mDropped.exchange(0, std::memory_order_relaxed)) {
        debug("ERROR: INTERNAL OVERFLOW OF CInterMEdiateMIDIQueue!\n");
        debug("%u MIDI messages dropped\n", dropped);
    }
}

bool CIntermediateMIDIQueue::peek(Event& event)
{
    reportDrops();
    const Ring::Slot* slot = mRing ? mRing->Peek() : nullptr;
    // Null also while the oldest is reserved and its producer still writes it.
    if (!slot)
        return false;
    const Entry& entry = slot->record;
    event.bytes = slot->size > 0 ? slot->bytes : entry.inlineBytes;
    event.length = slot->size > 0 ? slot->size : entry.inlineLength;
    event.cable = entry.cable;
    event.order = entry.order;
    return true;
}

void CIntermediateMIDIQueue::pop()
{
    if (mRing)
        mRing->Release();
}
