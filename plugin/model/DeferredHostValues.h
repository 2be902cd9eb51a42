#pragma once
// Host values that could not be applied when they came (the model's gate was
// taken): per slot the newest value with the moment the host set it (the low
// 32 bits of the host's moment, by which a copy of a report is judged: the
// taker widens them again), and a mark, taken in slot order by the thread
// that next holds the gate. Any thread offers; one takes at a time (the gate's
// holder). Fixed in size: offering allocates nothing and never waits, and a
// slot waits at most once, so nothing is ever dropped.
#include <atomic>
#include <cstdint>
#include <memory>

class CDeferredHostValues {
public:
    explicit CDeferredHostValues(int slots);

    void offer(int slot, float value, uint32_t setAt);
    bool any() const { return mAny.load(std::memory_order_acquire); }

    // Calls apply(slot, value, setAt) for every slot offered since the last
    // take, with its newest value.
    template <class Apply>
    void take(Apply&& apply)
    {
        if (!mAny.exchange(false, std::memory_order_acq_rel))
            return;
        for (int word = 0; word < mWords; ++word) {
            for (uint64_t marks = mMarks[word].exchange(0, std::memory_order_acquire); marks; marks &= marks - 1) {
                const int slot = word * 64 + __builtin_ctzll(marks);
                const uint64_t word = mValues[slot].load(std::memory_order_relaxed);
                apply(slot, valueOf(word), uint32_t(word >> 32));
            }
        }
    }

private:
    static float valueOf(uint64_t word);

    int mSlots;
    int mWords;
    // The moment in the high half, the float's bits in the low one: one
    // store, so a value never goes with another's moment.
    std::unique_ptr<std::atomic<uint64_t>[]> mValues;
    std::unique_ptr<std::atomic<uint64_t>[]> mMarks;  // one bit per slot
    std::atomic<bool> mAny {false};
};
