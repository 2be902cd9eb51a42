#pragma once
// The wrapper's MIDI and SysEx events between two render calls. A host
// delivers them (MusicDeviceMIDIEvent, MusicDeviceSysEx) on its render
// thread, usually right before the render call, or on any other thread,
// several at once: each event goes into a multi-writer ring
// (plugin/util) of 1024 records, a SysEx dump's bytes into the ring's byte
// area, with no lock and no allocation. The render call takes the events
// published so far into one VST 2 event block for the core and frees their
// records when it ends; it never waits (an event still being written, and
// every event after it, comes with the next render call). An event that
// finds the ring or the byte area full, and a dump larger than the core
// takes, is dropped whole and counted.
#include "platform/vst2/VstRecords.h"
#include "plugin/util/MultiWriterRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wrappers::au {

constexpr int kRingSize = 1024;

// A VstEvents record with room for a whole ring's event pointers.
struct VstEventBlock {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[kRingSize];
};
static_assert(offsetof(VstEventBlock, numEvents) == offsetof(VstEvents, numEvents) &&
              offsetof(VstEventBlock, reserved) == offsetof(VstEvents, reserved) &&
              offsetof(VstEventBlock, events) == offsetof(VstEvents, events));

class CAUEventQueue {
public:
    // The largest SysEx dump kept: the largest message the core builds or
    // reads into its model (its message templates' limit); the synthesizer's
    // largest, a single dump, has 524 bytes.
    static constexpr uint32_t kLargestSysEx = 1024;
    // Dump bytes waiting for one render call: 128 of the largest, or a bank
    // of 128 single dumps (67,072 bytes) and more. The byte area is made so
    // that they fit wherever its end falls among them.
    static constexpr uint32_t kSysExBytes = 128 * kLargestSysEx;

    // One MIDI event. With dual scheduling the delta is the offset's low 24
    // bits, raised to the block's previous delta when below it, and an
    // offset without the scheduled bit (0x01000000) is flagged real-time.
    // False when the ring is full: dropped (and counted).
    [[nodiscard]] bool AppendMidi(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset, bool dualScheduling);
    // One SysEx event with its own copy of the bytes.
    void AppendSysEx(const uint8_t* bytes, uint32_t length);

    // One render call's events: the block for the core, whose records stay
    // untouched until the scope ends (however the render call ends) and are
    // freed then (the core copied what it keeps). Null when another render
    // call holds the events: this one takes none, and they wait.
    class Cycle {
    public:
        explicit Cycle(CAUEventQueue& queue) : mQueue(queue), mEvents(queue.Take()) {}
        ~Cycle()
        {
            if (mEvents)
                mQueue.Free();
        }
        Cycle(const Cycle&) = delete;
        Cycle& operator=(const Cycle&) = delete;
        VstEvents* Events() const { return mEvents; }

    private:
        CAUEventQueue& mQueue;
        VstEvents* mEvents;
    };

    // Events dropped since the last call (read off the audio thread).
    uint64_t TakeDropped() { return mDropped.exchange(0); }

private:
    struct QueuedEvent {
        union {
            VstEvent header;
            VstMidiEvent midi;
            VstMidiSysexEvent sysex;
        };
        bool dualScheduled = false; // its delta still to be raised to the previous one
    };
    using Ring = CMultiWriterRing<QueuedEvent>;

    VstEvents* Take();
    void Free();
    void Drop() { mDropped.fetch_add(1, std::memory_order_relaxed); }

    Ring mRing{kRingSize + 1, Ring::AreaFor(kSysExBytes, kLargestSysEx)};
    VstEventBlock mBlock{};         // the render call's
    uint32_t mTaken = 0;            // records the block points at
    std::atomic<bool> mRendering{false};
    std::atomic<uint64_t> mDropped{0};
};

} // namespace wrappers::au
