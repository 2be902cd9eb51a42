#pragma once
// For each slot of the controller filter (a parameter message's page,
// channel and number; controllers with page C, polyphonic pressure with page
// D), the newest value that went to the synthesizer in a message the model
// decodes or sends itself (the host's MIDI, the model's own parameter
// messages; not the recall's), with its arrival number. The recall sends a
// loaded state's parameter message as loaded, not rebuilt from the model:
// a message of its slot that arrived after the load is newer, and the model
// holds it, so the recall sends that value instead of the loaded one, which
// would leave the older value on the synthesizer.
//
// The rule: `note` keeps, per slot, the value of the highest arrival number
// noted; `since` answers it when that number is above the one asked.
// Any thread, lock-free; fixed in size, nothing allocates or waits.
#include "plugin/remote/ControllerFilter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class CLastSentValues {
public:
    // The message's value byte: a parameter message's byte 9, a channel
    // message's byte 2.
    static unsigned long valueByte(unsigned long length) { return length == 3 ? 2 : 9; }

    void note(const unsigned char* bytes, unsigned long length, uint64_t order)
    {
        const int slot = CControllerFilter::slotOf(bytes, length);
        if (slot < 0 || order == 0)
            return;
        const uint64_t word = order << 8 | bytes[valueByte(length)];
        std::atomic<uint64_t>& kept = mWords[slot];
        uint64_t seen = kept.load(std::memory_order_relaxed);
        while (seen >> 8 < order && !kept.compare_exchange_weak(seen, word, std::memory_order_relaxed)) {
        }
    }

    // The value of the message's slot that went to the synthesizer after
    // arrival number `order`, if one did.
    std::optional<unsigned char> since(const unsigned char* bytes, unsigned long length, uint64_t order) const
    {
        const int slot = CControllerFilter::slotOf(bytes, length);
        if (slot < 0)
            return std::nullopt;
        const uint64_t word = mWords[slot].load(std::memory_order_relaxed);
        if (word >> 8 <= order)
            return std::nullopt;
        return static_cast<unsigned char>(word & 0xFF);
    }

private:
    // Read and written by the host's audio thread too: never a lock.
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    // The arrival number above the value (arrival numbers stay far below
    // 2^56).
    std::unique_ptr<std::atomic<uint64_t>[]> mWords {new std::atomic<uint64_t>[CControllerFilter::kSlots]()};
};
