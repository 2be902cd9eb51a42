#pragma once
// VST 2 events for the core's processEvents, filled and handed to the core
// within one process call on the audio thread (its only user): each add
// writes the next event record, the read sorts the records into the event
// block in delta-frame order, and the clear at the end of the call frees
// them all. At most capacity events fit: an add beyond that is dropped and
// counted. Records and block are made at construction, so adding, reading
// and clearing allocate nothing: a SysEx record points at the caller's
// bytes, which stay valid until the clear (the host's event data lives for
// the whole process call).
#include "platform/vst2/VstRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Vst2EventList {
public:
    explicit Vst2EventList(int32_t capacity);
    ~Vst2EventList();
    Vst2EventList(const Vst2EventList&) = delete;
    Vst2EventList& operator=(const Vst2EventList&) = delete;

    // A MIDI event of length bytes (at most 4); false when dropped.
    [[nodiscard]] bool addMidiEvent(const uint8_t* bytes, int32_t length, int32_t deltaFrames, int32_t flags, int8_t detune,
                      int32_t noteLength);
    // A SysEx event of size bytes, its record pointing at them (not copied:
    // they must outlive the next clear); false when dropped.
    [[nodiscard]] bool addSysexEvent(const uint8_t* bytes, int32_t size, int32_t deltaFrames);
    // The events added since the last clear, sorted by delta frames (equal
    // ones in arrival order); valid until the clear.
    VstEvents* getVstEvents();
    // Empties the list once the core is done with its block.
    void clear() { mCount = 0; }

    int32_t capacity() const { return mCapacity; }
    // Adds dropped because the list held capacity events (any thread may
    // read it: the main thread reports it).
    uint64_t droppedWhenFull() const { return mDroppedFull.load(std::memory_order_relaxed); }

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
    [[nodiscard]] Slot* slotToWrite();

    int32_t mCapacity;
    std::unique_ptr<Slot[]> mSlots;
    Block* mBlock = nullptr;
    int32_t mCount = 0;
    std::atomic<uint64_t> mDroppedFull{0};
};
