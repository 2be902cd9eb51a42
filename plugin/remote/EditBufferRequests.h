#pragma once
// The edit-buffer requests that bank and program changes of a part start.
// A burst of changes of one part asks once, a while after the last; a
// change of another part meanwhile makes the waiting part's request go out
// at the next idle step without waiting out its delay (forced). Noting a change is lock-free and allocates nothing (the
// host's audio thread notes them); the idle step takes the requests and
// sends them on the main thread, the forced ones first.
#include "plugin/model/Parameter.h"

#include <atomic>
#include <cstdint>

class CEditBufferRequests {
public:
    static constexpr int kParts = CParameter::kParts;
    static_assert(kParts <= 32, "a part's forced request is one bit of a 32-bit word");

    // Any thread: the part's bank or patch changed at `now` (ms), in the
    // change numbered `order` (0: none).
    void note(int part, uint32_t now, uint64_t order)
    {
        if (part < 0 || part >= kParts)
            return;
        std::atomic<uint64_t>& newest = mOrders[part];
        for (uint64_t seen = newest.load(std::memory_order_relaxed);
             order > seen && !newest.compare_exchange_weak(seen, order, std::memory_order_relaxed);) {
        }
        const uint64_t before = mPending.exchange(pack(part, now), std::memory_order_acq_rel);
        if (before != 0 && partOf(before) != part)
            mForced.fetch_or(1u << partOf(before), std::memory_order_release);
    }
    // Main thread: the parts whose request must go out now, taken.
    uint32_t takeForced() { return mForced.exchange(0, std::memory_order_acquire); }
    // Main thread: the pending part once `delay` ms have passed since its
    // last change (taken), else -1.
    int takeDue(uint32_t now, uint32_t delay)
    {
        uint64_t pending = mPending.load(std::memory_order_acquire);
        if (pending == 0 || now - timeOf(pending) <= delay)
            return -1;
        // A change noted meanwhile replaced it: that one forces it instead.
        if (!mPending.compare_exchange_strong(pending, 0, std::memory_order_acq_rel))
            return -1;
        return partOf(pending);
    }
    // The number of the newest bank or patch change noted for the part:
    // what its request resets on the synthesizer's side happened there.
    uint64_t orderOf(int part) const
    {
        return part >= 0 && part < kParts ? mOrders[part].load(std::memory_order_relaxed) : 0;
    }

private:
    // The time in the high 32 bits, the part + 1 in the low ones; 0 none.
    static uint64_t pack(int part, uint32_t now) { return uint64_t(now) << 32 | uint64_t(part + 1); }
    static int partOf(uint64_t word) { return int(word & 0xFF) - 1; }
    static uint32_t timeOf(uint64_t word) { return uint32_t(word >> 32); }

    std::atomic<uint64_t> mPending {0};
    std::atomic<uint32_t> mForced {0};
    std::atomic<uint64_t> mOrders[kParts] {};
};
