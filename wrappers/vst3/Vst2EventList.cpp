#include "wrappers/vst3/Vst2EventList.h"

#include <cstdlib>
#include <cstring>
#include <new>

Vst2EventList::Vst2EventList(int32_t capacity)
    : mCapacity(capacity > 1 ? capacity : 2),
      mSlots(new Slot[size_t(mCapacity)]()),
      mDumps(new char*[size_t(mCapacity)]())
{
    const size_t blockBytes = offsetof(Block, events) + sizeof(VstEvent*) * size_t(mCapacity);
    for (Block*& block : mBlocks) {
        block = static_cast<Block*>(std::calloc(1, blockBytes));
        if (!block)
            throw std::bad_alloc();
    }
}

Vst2EventList::~Vst2EventList()
{
    for (int32_t i = 0; i < mCapacity; ++i)
        freeDump(i);
    for (Block* block : mBlocks)
        std::free(block);
}

void Vst2EventList::freeDump(int32_t index)
{
    delete[] mDumps[index];
    mDumps[index] = nullptr;
}

bool Vst2EventList::beginAdd()
{
    if (mBusy.test_and_set(std::memory_order_acquire)) {
        mDroppedBusy.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const int32_t write = mWriteIndex.load(std::memory_order_relaxed);
    const int32_t read = mReadIndex.load(std::memory_order_acquire);
    const int32_t pending = (write - read + mCapacity) % mCapacity;
    if (pending >= mCapacity - 1) {
        mDroppedFull.fetch_add(1, std::memory_order_relaxed);
        mBusy.clear(std::memory_order_release);
        return false;
    }
    return true;
}

Vst2EventList::Slot& Vst2EventList::slotToWrite(int32_t& index)
{
    index = mWriteIndex.load(std::memory_order_relaxed);
    // A slot's earlier SysEx copy goes when any later event takes the slot.
    freeDump(index);
    Slot& slot = mSlots[size_t(index)];
    std::memset(&slot, 0, sizeof slot);
    return slot;
}

void Vst2EventList::endAdd(int32_t written)
{
    mWriteIndex.store((written + 1) % mCapacity, std::memory_order_release);
    mBusy.clear(std::memory_order_release);
}

bool Vst2EventList::addMidiEvent(const uint8_t* bytes, int32_t length, int32_t deltaFrames, int32_t flags,
                                 int8_t detune, int32_t noteLength)
{
    if (!beginAdd())
        return false;
    int32_t index = 0;
    VstMidiEvent& midi = slotToWrite(index).midi;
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
    endAdd(index);
    return true;
}

bool Vst2EventList::addSysexEvent(const uint8_t* bytes, int32_t size, int32_t deltaFrames)
{
    if (size < 0 || (!bytes && size > 0) || !beginAdd())
        return false;
    int32_t index = 0;
    VstMidiSysexEvent& sysex = slotToWrite(index).sysex;
    char* copy = new (std::nothrow) char[size_t(size > 0 ? size : 1)];
    if (!copy) {
        mBusy.clear(std::memory_order_release);
        return false;
    }
    if (size > 0)
        std::memcpy(copy, bytes, size_t(size));
    mDumps[index] = copy;
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof(VstMidiSysexEvent);
    sysex.deltaFrames = deltaFrames;
    sysex.flags = 0;
    sysex.dumpBytes = size;
    sysex.sysexDump = copy;
    endAdd(index);
    return true;
}

VstEvents* Vst2EventList::getVstEvents()
{
    releaseVstEvents();
    Block* block = mBlocks[mCurrentBlock];
    int32_t count = 0;
    int32_t read = mNextRead;
    const int32_t write = mWriteIndex.load(std::memory_order_acquire);
    while (read != write) {
        VstEvent* event = &mSlots[size_t(read)].event;
        read = (read + 1) % mCapacity;
        // Insertion: before every earlier event with more delta frames.
        int32_t at = count;
        while (at > 0 && event->deltaFrames < block->events[at - 1]->deltaFrames) {
            block->events[at] = block->events[at - 1];
            --at;
        }
        block->events[at] = event;
        ++count;
    }
    mNextRead = read;
    block->numEvents = count;
    mCurrentBlock = 1 - mCurrentBlock;
    return reinterpret_cast<VstEvents*>(block);
}

void Vst2EventList::releaseVstEvents()
{
    mReadIndex.store(mNextRead, std::memory_order_release);
}
