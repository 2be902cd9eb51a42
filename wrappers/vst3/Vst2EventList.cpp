/*
 * Records stay in their slots in arrival order; reading the list sorts only an array of pointers
 * to them. Both add methods get their slot from slotToWrite, which alone advances the count and
 * tallies drops.
 */
#include "wrappers/vst3/Vst2EventList.h"

#include <cstdlib>
#include <cstring>
#include <new>

Vst2EventList::Vst2EventList(int32_t capacity)
    : mCapacity(capacity > 0 ? capacity : 1), mSlots(new Slot[size_t(mCapacity)]())
{
    // Block declares one event pointer, so the size is taken up to that array plus one pointer per
    // slot of capacity.
    const size_t blockBytes = offsetof(Block, events) + sizeof(VstEvent*) * size_t(mCapacity);
    mBlock = static_cast<Block*>(std::calloc(1, blockBytes));
    if (!mBlock)
        throw std::bad_alloc();
}

Vst2EventList::~Vst2EventList()
{
    std::free(mBlock);
}

// The next free record, cleared (bytes beyond a message stay zero, whatever
// the slot held before); null when the list is full.
Vst2EventList::Slot* Vst2EventList::slotToWrite()
{
    if (mCount >= mCapacity) {
        mDroppedFull.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // The slot counts as used from here on, so a caller must check its arguments first and then
    // fill the record.
    Slot* slot = &mSlots[size_t(mCount++)];
    std::memset(slot, 0, sizeof *slot);
    return slot;
}

bool Vst2EventList::addMidiEvent(const uint8_t* bytes, int32_t length, int32_t deltaFrames, int32_t flags,
                                 int8_t detune, int32_t noteLength)
{
    Slot* slot = slotToWrite();
    if (!slot)
        return false;
    VstMidiEvent& midi = slot->midi;
    midi.type = kVstMidiType;
    midi.byteSize = sizeof(VstMidiEvent);
    midi.deltaFrames = deltaFrames;
    midi.flags = flags;
    midi.noteLength = noteLength;
    midi.noteOffset = 0;
    if (bytes && length > 0)
        std::memcpy(midi.midiData, bytes, size_t(length < 4 ? length : 4));
    midi.detune = char(detune);
    midi.noteOffVelocity = 64;
    return true;
}

bool Vst2EventList::addSysexEvent(const uint8_t* bytes, int32_t size, int32_t deltaFrames)
{
    // Bad arguments return before a slot is taken, so they neither use up capacity nor raise the
    // drop count.
    if (size < 0 || (!bytes && size > 0))
        return false;
    Slot* slot = slotToWrite();
    if (!slot)
        return false;
    VstMidiSysexEvent& sysex = slot->sysex;
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof(VstMidiSysexEvent);
    sysex.deltaFrames = deltaFrames;
    sysex.flags = 0;
    sysex.dumpBytes = size;
    sysex.sysexDump = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    return true;
}

VstEvents* Vst2EventList::getVstEvents()
{
    for (int32_t i = 0; i < mCount; ++i) {
        VstEvent* event = &mSlots[size_t(i)].event;
        // Insertion: before every earlier event with more delta frames.
        int32_t at = i;
        // The strict comparison keeps equal offsets in arrival order: offsets 64, 0, 64 come out
        // as second, first, third record. Events already in order need one comparison each.
        while (at > 0 && event->deltaFrames < mBlock->events[at - 1]->deltaFrames) {
            mBlock->events[at] = mBlock->events[at - 1];
            --at;
        }
        mBlock->events[at] = event;
    }
    mBlock->numEvents = mCount;
    return reinterpret_cast<VstEvents*>(mBlock);
}
