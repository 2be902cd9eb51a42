#pragma once
// Host values that could not be applied when they came (the model's gate was
// taken): per slot the newest value and a mark, taken in slot order by the
// thread that next holds the gate. Any thread offers; one takes at a time
// (the gate's holder). Fixed in size: offering allocates nothing and never
// waits, and a slot waits at most once, so nothing is ever dropped.
#include <atomic>
#include <cstdint>
#include <memory>

class CDeferredHostValues {
public:
    explicit CDeferredHostValues(int slots);

    void offer(int slot, float value);
    bool any() const { return mAny.load(std::memory_order_acquire); }

    // Calls apply(slot, value) for every slot offered since the last take,
    // with its newest value.
    template <class Apply>
    void take(Apply&& apply)
    {
        if (!mAny.exchange(false, std::memory_order_acq_rel))
            return;
        for (int word = 0; word < mWords; ++word) {
            for (uint64_t marks = mMarks[word].exchange(0, std::memory_order_acquire); marks; marks &= marks - 1) {
                const int slot = word * 64 + __builtin_ctzll(marks);
                apply(slot, valueOf(slot));
            }
        }
    }

private:
    float valueOf(int slot) const;

    int mSlots;
    int mWords;
    std::unique_ptr<std::atomic<uint32_t>[]> mValues; // the float's bits
    std::unique_ptr<std::atomic<uint64_t>[]> mMarks;  // one bit per slot
    std::atomic<bool> mAny {false};
};
