#include "plugin/model/DeferredHostValues.h"

#include <cstring>

CDeferredHostValues::CDeferredHostValues(int slots)
    : mSlots(slots > 0 ? slots : 0),
      mWords((mSlots + 63) / 64),
      mValues(new std::atomic<uint64_t>[size_t(mSlots)]()),
      mMarks(new std::atomic<uint64_t>[size_t(mWords)]())
{
}

void CDeferredHostValues::offer(int slot, float value, uint32_t setAt)
{
    if (slot < 0 || slot >= mSlots)
        return;
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    mValues[slot].store(uint64_t(setAt) << 32 | bits, std::memory_order_relaxed);
    // Publishes the value: the taker clears the mark before it reads, so a
    // value offered after that read is marked again.
    mMarks[slot / 64].fetch_or(uint64_t(1) << (slot % 64), std::memory_order_release);
    mAny.store(true, std::memory_order_release);
}

float CDeferredHostValues::valueOf(uint64_t word)
{
    const auto bits = uint32_t(word);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
