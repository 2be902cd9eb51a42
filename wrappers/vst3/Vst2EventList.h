#pragma once
// VST 2 events collected for the core's processEvents: a ring of event
// records filled by adds, and two event blocks that alternate, filled by
// the audio thread's read in delta-frame order. The wrapper adds on the
// audio thread only (the block's own events, and the main thread's latest
// MIDI parameter values taken at the block's start), since an add from
// another thread can make the audio thread's adds drop.
//
// One add writes at a time: a second add while one is in progress is
// dropped (the busy flag is an atomic test-and-set). An add publishes its
// record by advancing writeIndex with release after the record is complete;
// the reader takes writeIndex with acquire and no flag. The slots of a block
// handed to the core stay taken until it is released, so an add never
// overwrites a record the core reads. At most capacity - 1 events can be
// pending: an add beyond that is dropped and counted. Records
// and blocks are made at construction; only a SysEx add allocates (its
// copy of the dump).
#include "platform/vst2/VstRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Vst2EventList {
public:
    explicit Vst2EventList(int32_t capacity);
    virtual ~Vst2EventList();
    Vst2EventList(const Vst2EventList&) = delete;
    Vst2EventList& operator=(const Vst2EventList&) = delete;

    // A MIDI event of length bytes (at most 4); false when dropped.
    virtual bool addMidiEvent(const uint8_t* bytes, int32_t length, int32_t deltaFrames, int32_t flags,
                              int8_t detune, int32_t noteLength);
    // A SysEx event with a copy of size bytes; false when dropped.
    virtual bool addSysexEvent(const uint8_t* bytes, int32_t size, int32_t deltaFrames);
    // The pending events, sorted by delta frames (equal ones in arrival
    // order), in the block not handed out by the call before.
    virtual VstEvents* getVstEvents();
    // The slots of the block handed out last are free for adds again (the
    // core is done with it); the next getVstEvents does this too.
    void releaseVstEvents();

    int32_t capacity() const { return mCapacity; }
    // Adds dropped because the ring held capacity - 1 events.
    uint64_t droppedWhenFull() const { return mDroppedFull.load(std::memory_order_relaxed); }
    // Adds dropped because another add was in progress.
    uint64_t droppedWhenBusy() const { return mDroppedBusy.load(std::memory_order_relaxed); }

private:
    union Slot {
        VstEvent event;
        VstMidiEvent midi;
        VstMidiSysexEvent sysex;
    };
    struct Block {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[1];  // capacity pointers in the allocation
    };
    bool beginAdd();
    void endAdd(int32_t written);
    Slot& slotToWrite(int32_t& index);
    void freeDump(int32_t index);

    int32_t mCapacity;
    std::unique_ptr<Slot[]> mSlots;
    std::unique_ptr<char*[]> mDumps;  // the SysEx copy each slot owns
    Block* mBlocks[2] = {};
    int32_t mCurrentBlock = 0;
    std::atomic<int32_t> mWriteIndex{0};
    std::atomic<int32_t> mReadIndex{0};  // first slot still held (pending or handed out)
    int32_t mNextRead = 0;                // first slot not yet handed out
    std::atomic_flag mBusy = ATOMIC_FLAG_INIT;
    std::atomic<uint64_t> mDroppedFull{0};
    std::atomic<uint64_t> mDroppedBusy{0};
};
