#pragma once
// The controller filter's hand-over from the thread that files messages (the
// host's audio thread) to the thread that sends them (the device link's MIDI
// service, on the audio thread or on idle): the newest value of each slot,
// and a queue of the slots that got a new value since the sender last
// looked. A slot waits in the queue at most once, so the queue, sized for
// every slot, never fills. Per channel a drop count tells the sender that a
// whole patch of the part passed, and per slot a count that a value went to
// the synthesizer past the filter (any thread may raise either).
//
// Lock-free and fixed in size: offering, dropping and taking allocate
// nothing and never wait. One thread offers at a time, one takes at a time.
#include <atomic>
#include <cstdint>

class CControllerHandOver {
public:
    static constexpr int kSlots = 5 * 16 * 128;
    static constexpr int kChannels = 16;

    struct Value {
        unsigned char value;
        int cable;
        // The channel's drop count when the value was offered.
        uint32_t dropCount;
        // The slot's count of values sent past the filter when it was offered.
        uint16_t passedCount;
        // The number of the oldest offer among those the value stands for
        // (the slot's offers since the taker last took it): the newest value
        // is sent for all of them.
        uint32_t since;
    };

    // Offering side: the slot's newest value, with the channel's drop count
    // as it stands now.
    void offer(int slot, int channel, unsigned char value, int cable);
    // Any thread: a whole patch of the channel passed.
    void drop(int channel) { mDropCounts[channel].fetch_add(1, std::memory_order_acq_rel); }
    // Any thread: a value of the slot went to the synthesizer past the
    // filter; the values offered before it are older.
    void passed(int slot) { mPassedCounts[slot].fetch_add(1, std::memory_order_acq_rel); }

    // Taking side: the next slot with a new value and that value; false
    // when none waits.
    [[nodiscard]] bool take(int& slot, Value& value);
    uint32_t dropCount(int channel) const { return mDropCounts[channel].load(std::memory_order_acquire); }
    uint16_t passedCount(int slot) const { return mPassedCounts[slot].load(std::memory_order_acquire); }
    bool waiting() const;
    // Any thread: the number of the last offer made (offers are numbered
    // from 1 in the order of the offering side; the count starts again
    // after 2^32). An offer that ended before this read has a number not
    // after the answer.
    uint32_t offers() const { return mOffers.load(std::memory_order_acquire); }

private:
    static constexpr int kQueueCells = kSlots + 1;

    static uint64_t pack(unsigned char value, int cable, uint32_t dropCount, uint16_t passedCount);

    std::atomic<uint64_t> mNewest[kSlots] = {};
    std::atomic<bool> mQueued[kSlots] = {};
    std::atomic<uint32_t> mDropCounts[kChannels] = {};
    std::atomic<uint16_t> mPassedCounts[kSlots] = {};
    // The number of the slot's first offer since the taker last took it:
    // written by the offering side only while the slot is not queued, read
    // by the taker before it clears the slot's mark.
    uint32_t mSince[kSlots] = {};
    std::atomic<uint32_t> mOffers {0};
    uint16_t mQueue[kQueueCells] = {};
    alignas(64) std::atomic<int> mWrite {0};
    alignas(64) std::atomic<int> mRead {0};
};
