/*
 * Builds the event list the core gets with a block and tracks which keys and pedals sound there,
 * so that an end lost with a dropped event can be made up. Dropped records the debt as bits in
 * atomics, which other threads may set while a list is being built. Block and EndAll turn that
 * debt into end events through EndOwed, filtered by what sounds, and both finish in Finish, which
 * updates the sounding state from the final list. A list once returned has to be delivered,
 * because that state already counts it as heard.
 */
#include "wrappers/common/CoreEvents.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace wrappers {

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kHoldPedal = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr uint8_t kReleaseVelocity = 64;

// MIDI treats a note on at velocity 0 as a note off, so both forms count as an end; otherwise a
// dropped 90 3C 00 would leave key 60 sounding.
bool IsNoteEnd(uint8_t kind, uint8_t velocity)
{
    return kind == kNoteOff || (kind == kNoteOn && velocity == 0);
}

bool EndsChannel(uint8_t kind, uint8_t controller)
{
    return kind == kController && (controller == kAllNotesOff || controller == kAllSoundOff);
}

// A value of 63 releases the pedal, 64 holds it.
bool ReleasesPedal(uint8_t kind, uint8_t controller, uint8_t value)
{
    return kind == kController && controller == kHoldPedal && value < 64;
}

} // namespace

// Members are initialised in the order the header declares them, and the sizes and pointers here
// rely on it: mHostRoom before mBlockBytes, then mBlock and mList. One buffer holds the record and
// its pointers, with room for the most ends plus the host's limit: a limit of 100 gives 2064 + 100
// pointers.
CCoreEvents::CCoreEvents(int32_t hostRoom)
    : mHostRoom(std::max(hostRoom, 0)), mEnds(new VstMidiEvent[kMaxEnds]()),
      mBlockBytes(new uint8_t[offsetof(VstEvents, events) + sizeof(VstEvent*) * size_t(kMaxEnds + mHostRoom)]()),
      mBlock(reinterpret_cast<VstEvents*>(mBlockBytes.get())),
      // The record's list runs past the two pointers it declares.
      mList(reinterpret_cast<VstEvent**>(mBlockBytes.get() + offsetof(VstEvents, events)))
{
}

void CCoreEvents::Dropped(const VstEvent& event)
{
    if (event.type == kVstMidiType)
        Dropped(reinterpret_cast<const uint8_t*>(reinterpret_cast<const VstMidiEvent&>(event).midiData));
    else
        mDropped.fetch_add(1, std::memory_order_relaxed);
}

void CCoreEvents::Dropped(const uint8_t* midi, bool counted)
{
    if (counted)
        mDropped.fetch_add(1, std::memory_order_relaxed);
    const uint8_t kind = midi[0] & 0xF0;
    const uint8_t channel = midi[0] & 0x0F;
    // The key check keeps the index in range, since a data byte of 128 or more would reach past
    // the two words. Key 60 is bit 60 of word 0, key 64 is bit 0 of word 1. Dropping the same end
    // twice still owes one.
    if (IsNoteEnd(kind, midi[2]) && midi[1] < kKeys)
        mOwedKeys[channel][midi[1] >> 6].fetch_or(uint64_t(1) << (midi[1] & 63), std::memory_order_relaxed);
    else if (EndsChannel(kind, midi[1]))
        mOwedChannels.fetch_or(1u << channel, std::memory_order_relaxed);
    else if (ReleasesPedal(kind, midi[1], midi[2]))
        mOwedPedals.fetch_or(1u << channel, std::memory_order_relaxed);
}

void CCoreEvents::AddEnd(uint8_t status, uint8_t data1, uint8_t data2)
{
    // The index stays below kMaxEnds because EndOwed adds at most one end per key and one per
    // channel's pedal, and both callers set mEndCount to 0 first.
    VstMidiEvent& end = mEnds[size_t(mEndCount)];
    // Clears what an earlier block left in the record, deltaFrames included, which puts the end at
    // offset 0.
    end = VstMidiEvent{};
    end.type = kVstMidiType;
    end.byteSize = sizeof(VstMidiEvent);
    end.midiData[0] = char(status);
    end.midiData[1] = char(data1);
    end.midiData[2] = char(data2);
    end.noteOffVelocity = char(kReleaseVelocity);
    mList[mEndCount++] = reinterpret_cast<VstEvent*>(&end);
}

// The ends owed for what still sounds.
void CCoreEvents::EndOwed()
{
    // The exchange takes and clears the debt in one step, so a bit another thread sets meanwhile
    // is either taken now or kept for the next call.
    const uint32_t channels = mOwedChannels.exchange(0, std::memory_order_relaxed);
    const uint32_t pedals = mOwedPedals.exchange(0, std::memory_order_relaxed);
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int word = 0; word < 2; ++word) {
            uint64_t owed = mOwedKeys[channel][word].exchange(0, std::memory_order_relaxed);
            if (channels & (1u << channel))
                owed = ~uint64_t(0);
            // A debt for a key that is not sounding is discarded, not kept, so it cannot cut a
            // note started later.
            owed &= mSounding[channel].word[word];
            for (int bit = 0; owed; ++bit, owed >>= 1)
                if (owed & 1)
                    AddEnd(uint8_t(kNoteOff | channel), uint8_t(word * 64 + bit), kReleaseVelocity);
        }
        // All notes off leaves the pedal down: its notes sound on until the
        // pedal's own release.
        if (pedals & mPedalsDown & (1u << channel))
            AddEnd(uint8_t(kController | channel), kHoldPedal, 0);
    }
}

VstEvents* CCoreEvents::Block(VstEvent* const* host, int32_t count, int32_t frames)
{
    mEndCount = 0;
    EndOwed();
    const int32_t ends = mEndCount;
    int32_t n = ends;
    for (int32_t i = 0; i < std::max(count, 0); ++i) {
        VstEvent* event = host[i];
        if (!event)
            continue;
        // The limit applies to the index, null entries included, so the list cannot outgrow its
        // buffer. EndOwed has already run, so what an event dropped here would have ended waits
        // for the next call.
        if (i >= mHostRoom) {
            Dropped(*event);
            continue;
        }
        // In time order; equal offsets keep their arrival order.
        int32_t at = n++;
        // Stopping at `ends` keeps host events behind the owed ends, even those with a negative
        // offset. Offsets 5, 2, 5 become 2, 5, 5.
        while (at > ends && mList[at - 1]->deltaFrames > event->deltaFrames) {
            mList[at] = mList[at - 1];
            --at;
        }
        mList[at] = event;
    }
    // Inside the block: an offset before it plays at its start, one past it
    // at its last frame (the order stays).
    const int32_t last = std::max(frames - 1, 0);
    // Clamping before the sort would lose the real order: in a block of 64 frames, offsets 90 and
    // 70 both become 63, and the 70 must stay first.
    for (int32_t i = ends; i < n; ++i) {
        VstEvent* event = mList[i];
        if (event->deltaFrames < 0 || event->deltaFrames > last) {
            event->deltaFrames = std::clamp<VstInt32>(event->deltaFrames, 0, last);
            mMoved.fetch_add(1, std::memory_order_relaxed);
        }
    }
    mBlock->numEvents = n;
    return Finish();
}

// Marks every channel and pedal as owed, so that the filter in EndOwed leaves one end for each
// sounding key and held pedal.
VstEvents* CCoreEvents::EndAll()
{
    for (auto& channel : mOwedKeys)
        for (auto& word : channel)
            word.store(0, std::memory_order_relaxed);
    mOwedPedals.store((1u << kChannels) - 1, std::memory_order_relaxed);
    mOwedChannels.store((1u << kChannels) - 1, std::memory_order_relaxed);
    mEndCount = 0;
    EndOwed();
    mBlock->numEvents = mEndCount;
    return Finish();
}

VstEvents* CCoreEvents::Finish()
{
    mBlock->reserved = 0;
    // Follows list order, so a key that is ended by a debt and started again by the host in the
    // same block stays marked as sounding.
    for (int32_t i = 0; i < mBlock->numEvents; ++i)
        Heard(*mList[i]);
    return mBlock->numEvents > 0 ? mBlock : nullptr;
}

// What an event the core hears does to what sounds there.
void CCoreEvents::Heard(const VstEvent& event)
{
    if (event.type != kVstMidiType)
        return;
    const auto* midi = reinterpret_cast<const uint8_t*>(reinterpret_cast<const VstMidiEvent&>(event).midiData);
    const uint8_t kind = midi[0] & 0xF0;
    const uint8_t channel = midi[0] & 0x0F;
    if ((kind == kNoteOn || kind == kNoteOff) && midi[1] < kKeys) {
        uint64_t& word = mSounding[channel].word[midi[1] >> 6];
        const uint64_t bit = uint64_t(1) << (midi[1] & 63);
        word = IsNoteEnd(kind, midi[2]) ? word & ~bit : word | bit;
    } else if (EndsChannel(kind, midi[1])) {
        // The pedal's bit is left alone, so a pedal release dropped later still finds the pedal
        // down and gets its end.
        mSounding[channel] = Keys{};
    } else if (kind == kController && midi[1] == kHoldPedal) {
        mPedalsDown = ReleasesPedal(kind, midi[1], midi[2]) ? mPedalsDown & ~(1u << channel)
                                                            : mPedalsDown | (1u << channel);
    }
}

// Debt and sounding state are cleared together, since either would produce ends for notes the new
// core never heard. The moved and dropped counts are kept for their next reading.
void CCoreEvents::Reset()
{
    for (auto& channel : mOwedKeys)
        for (auto& word : channel)
            word.store(0, std::memory_order_relaxed);
    mOwedChannels.store(0, std::memory_order_relaxed);
    mOwedPedals.store(0, std::memory_order_relaxed);
    for (Keys& keys : mSounding)
        keys = Keys{};
    mPedalsDown = 0;
}

} // namespace wrappers
