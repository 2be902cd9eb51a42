#pragma once
// What the core gets of the host's MIDI, block by block, in every wrapper.
//
// The rule: every MIDI event of the host reaches the core in the block it
// came with, or is dropped with the notes it leaves sounding ended. A block
// the core does not hear (its wrapper bypassed, re-initialising, a queue
// full) drops its events; what a dropped event would have ended (a note, a
// channel's notes, a held pedal) is owed, and the next block the core gets
// begins with those ends, for what sounds there. A core about to stop
// hearing the host (bypass on) gets the ends of everything sounding first.
// Nothing of a dropped block reaches the core later: no burst of old notes.
//
// Where each event ends up (the wrappers' tables beside their process calls
// name the host states that lead here):
//
// | the host's event                            | the core gets                                         |
// |---------------------------------------------|-------------------------------------------------------|
// | in a block the core hears (Block)           | it, in that block, at its offset held inside the block |
// |                                             | (0 to frames - 1), in time order                      |
// | dropped (Dropped): a note's end, a channel's | nothing of it; the end of what it ended, at offset 0  |
// | all notes or sound off (its notes, not its  | of the next block it hears, if that still sounds      |
// | held pedal), a hold pedal's release         |                                                       |
// | dropped: anything else (a note's start, a   | nothing of it                                         |
// | controller, SysEx)                          |                                                       |
// | sounding when the core stops hearing the    | its end, in the block EndAll gives (before the core's |
// | host (EndAll)                               | suspend)                                              |
//
// Tests: wrappers_common_tests CoreEvents.* (every row), and each wrapper's
// generated host sequences (every block checked against this rule).
//
// Threads: Dropped on any thread (lock-free); Block, EndAll and Reset on the
// thread that hands blocks to the core, one at a time. Nothing here
// allocates or waits after construction.
#include "platform/vst2/VstRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace wrappers {

class CCoreEvents {
public:
    static constexpr int kChannels = 16;
    static constexpr int kKeys = 128;
    // Every note of every channel and every channel's hold pedal.
    static constexpr int kMaxEnds = kChannels * kKeys + kChannels;

    // `hostRoom`: the most host events one block brings (the wrapper's own
    // limit); more are dropped.
    explicit CCoreEvents(int32_t hostRoom);
    CCoreEvents(const CCoreEvents&) = delete;
    CCoreEvents& operator=(const CCoreEvents&) = delete;

    // A host event the core will not get (any thread): what it ends is owed.
    // `counted`: it counts among the drops the wrapper logs (not a drop the
    // host asked for, as its bypass).
    void Dropped(const uint8_t* midi, bool counted = true);
    void Dropped(const VstEvent& event);

    // The block for the core's processEvents, counted as delivered: the
    // ends owed (offset 0), then the host's `count` events, their offsets
    // held inside the block (0 to frames - 1; all at 0 for a block of no
    // frames) and in time order (equal offsets in arrival order). The host's
    // records are changed in place (their offsets). Null when it holds
    // nothing; valid until the next call.
    [[nodiscard]] VstEvents* Block(VstEvent* const* host, int32_t count, int32_t frames);
    // The ends of everything sounding at the core, counted as delivered;
    // null when nothing sounds. Valid until the next call.
    [[nodiscard]] VstEvents* EndAll();
    // A new core: nothing sounds, nothing is owed.
    void Reset();

    // Host events whose offset lay outside their block, since the last call.
    uint64_t TakeMoved() { return mMoved.exchange(0, std::memory_order_relaxed); }
    // Host events dropped, since the last call.
    uint64_t TakeDropped() { return mDropped.exchange(0, std::memory_order_relaxed); }

private:
    struct Keys {
        uint64_t word[2];
    };
    void Heard(const VstEvent& event);
    void AddEnd(uint8_t status, uint8_t data1, uint8_t data2);
    void EndOwed();
    VstEvents* Finish();

    const int32_t mHostRoom;
    // Owed ends, set by any thread: per channel its keys, the channels all
    // of whose notes are owed an end, the channels whose pedal is.
    std::atomic<uint64_t> mOwedKeys[kChannels][2] = {};
    std::atomic<uint32_t> mOwedChannels{0};
    std::atomic<uint32_t> mOwedPedals{0};
    // What sounds at the core (the delivering thread's).
    Keys mSounding[kChannels] = {};
    uint32_t mPedalsDown = 0;
    // The block handed out: the ends' records, then pointers to them and to
    // the host's events.
    std::unique_ptr<VstMidiEvent[]> mEnds;
    int32_t mEndCount = 0;
    std::unique_ptr<uint8_t[]> mBlockBytes;
    VstEvents* mBlock = nullptr;
    VstEvent** mList = nullptr;
    std::atomic<uint64_t> mMoved{0};
    std::atomic<uint64_t> mDropped{0};
};

} // namespace wrappers
