#pragma once
// The wrapper's MIDI and SysEx events between two render calls: two VST 2
// event blocks (one collecting, one handed to the core), fed from two rings
// of 1024 records. Appends take one recursive mutex; the render call only
// tries it and never waits (events appended meanwhile go to the next render
// call). Nothing here allocates except the copy of a SysEx dump. A ring
// record stays untouched while a block points at it: the collecting block,
// and the cycle's block until its render call ends. Only more events than
// the ring holds between two render calls are dropped (and counted).
#include "platform/vst2/VstRecords.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace wrappers::au {

constexpr int kRingSize = 1024;
constexpr int kBlockPointers = kRingSize + 2;

// A VstEvents record with room for 1026 event pointers.
struct VstEventBlock {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[kBlockPointers];
};
static_assert(offsetof(VstEventBlock, numEvents) == offsetof(VstEvents, numEvents) &&
              offsetof(VstEventBlock, reserved) == offsetof(VstEvents, reserved) &&
              offsetof(VstEventBlock, events) == offsetof(VstEvents, events));

class CAUEventQueue {
public:
    CAUEventQueue();
    ~CAUEventQueue();
    CAUEventQueue(const CAUEventQueue&) = delete;
    CAUEventQueue& operator=(const CAUEventQueue&) = delete;

    // One MIDI event. With dual scheduling the delta is the offset's low 24
    // bits, raised to the block's last delta when below it, and an offset
    // without the scheduled bit (0x01000000) is flagged real-time.
    void AppendMidi(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset, bool dualScheduling);
    // One SysEx event with its own copy of the bytes.
    void AppendSysEx(const uint8_t* bytes, uint32_t length);
    // The render call's swap: the block that collected events becomes this
    // cycle's, the other one (emptied) collects from now on. Null, without
    // waiting, while an append holds the mutex: the cycle takes no events
    // and the collecting block keeps them for the next render call.
    VstEvents* Swap();
    // The end of the render call: the cycle's block is empty and its ring
    // records are free again (the core copied what it keeps). While an
    // append holds the mutex the next swap empties it instead.
    void Rendered(VstEvents* block);
    // Events dropped since the last call (read off the audio thread).
    uint64_t TakeDropped() { return mDropped.exchange(0); }
    int FillIndex();

private:
    struct Block {
        VstEventBlock events{};
        int midi = 0;  // ring records the block points at
        int sysex = 0;
    };
    bool Room(int inUse, int held) const { return inUse + held < kRingSize; }
    static void Empty(Block& block);

    pthread_mutex_t mMutex;
    Block mBlocks[2];
    int64_t mFillIndex = 0;
    VstMidiEvent mMidiEvents[kRingSize]{};
    int64_t mMidiEventIndex = 0;
    VstMidiSysexEvent mSysexEvents[kRingSize]{};
    int64_t mSysexEventIndex = 0;
    std::atomic<uint64_t> mDropped{0};
};

} // namespace wrappers::au
