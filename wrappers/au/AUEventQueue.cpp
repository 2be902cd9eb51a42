/*
 * Builds VST 2 event records from MIDI and SysEx directly in the ring's slots, then lends the
 * render call a block of pointers into those same slots. Take does not remove records; it
 * remembers how many it handed out, and Free releases exactly that many, so each successful Take
 * needs one Free, which Cycle provides.
 */
#include "wrappers/au/AUEventQueue.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

namespace wrappers::au {

bool CAUEventQueue::AppendMidi(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset, bool dualScheduling)
{
    const bool written = mRing.Write(0, [&](Ring::Slot& slot) {
        QueuedEvent& queued = slot.record;
        VstMidiEvent& event = queued.midi;
        std::memset(&event, 0, sizeof event);
        event.type = kVstMidiType;
        event.byteSize = 24;
        event.midiData[0] = char(status);
        event.midiData[1] = char(data1);
        event.midiData[2] = char(data2);
        event.noteOffVelocity = 64;
        // With dual scheduling, offset 0x01000040 gives delta 64 and no flag, while 0x00000040
        // gives delta 64 flagged real-time.
        event.deltaFrames = VstInt32(dualScheduling ? offset & 0x00FFFFFF : offset);
        if (dualScheduling && !(offset & 0x01000000))
            event.flags = kVstMidiEventIsRealtime;
        queued.dualScheduled = dualScheduling;
    });
    if (!written)
        Drop();
    return written;
}

void CAUEventQueue::AppendSysEx(const uint8_t* bytes, uint32_t length)
{
    // The length test comes first, so an oversized dump takes no slot but still reaches Drop
    // below.
    const bool written = length <= kLargestSysEx && mRing.Write(length, [&](Ring::Slot& slot) {
        QueuedEvent& queued = slot.record;
        VstMidiSysexEvent& event = queued.sysex;
        std::memset(&event, 0, sizeof event);
        event.type = kVstSysExType;
        event.byteSize = 24;
        event.dumpBytes = VstInt32(length);
        if (length)
            std::memcpy(slot.bytes, bytes, length);
        event.sysexDump = reinterpret_cast<char*>(slot.bytes);
        queued.dualScheduled = false;
    });
    if (!written)
        Drop();
}

// The render thread's: every event published so far, in order, up to the
// first one still being written.
VstEvents* CAUEventQueue::Take()
{
    // Acquire pairs with the release store in Free, so this call sees mTaken and mBlock as the
    // previous one left them.
    if (mRendering.exchange(true, std::memory_order_acquire))
        return nullptr;
    uint32_t count = 0;
    while (Ring::Slot* slot = mRing.Peek(count)) {
        QueuedEvent& queued = slot->record;
        if (queued.dualScheduled && count > 0) {
            const VstInt32 previous = mBlock.events[count - 1]->deltaFrames;
            // Deltas 10, 50, 30 become 10, 50, 50; the raised value is what the next event is
            // compared with.
            if (queued.header.deltaFrames < previous) {
                queued.header.deltaFrames = previous;
                debug(">>> Shifting event due non-increasing delta\n");
            }
        }
        mBlock.events[count++] = &queued.header;
    }
    mBlock.numEvents = VstInt32(count);
    mTaken = count;
    return reinterpret_cast<VstEvents*>(&mBlock);
}

void CAUEventQueue::Free()
{
    mBlock.numEvents = 0;
    // Must precede the store below: once the flag clears, another render call may overwrite
    // mTaken.
    mRing.Release(mTaken);
    mTaken = 0;
    mRendering.store(false, std::memory_order_release);
}

} // namespace wrappers::au
