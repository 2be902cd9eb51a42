#include "plugin/model/DeferredHostValues.h"

#include <cstring>

CDeferredHostValues::CDeferredHostValues(int slots)
    : mSlots(slots > 0 ? slots : 0),
      mWords((mSlots + 63) / 64),
      mValues(new std::atomic<uint32_t>[size_t(mSlots)]()),
      mMarks(new std::atomic<uint64_t>[size_t(mWords)]())
{
}

void CDeferredHostValues::offer(int slot, float value)
{
    if (slot < 0 || slot >= mSlots)
        return;
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    mValues[slot].store(bits, std::memory_order_relaxed);
    // Publishes the value: the taker clears the mark before it reads, so a
    // value offered after that read is marked again.
    mMarks[slot / 64].fetch_or(uint64_t(1) << (slot % 64), std::memory_order_release);
    mAny.store(true, std::memory_order_release);
}

float CDeferredHostValues::valueOf(int slot) const
{
    const uint32_t bits = mValues[slot].load(std::memory_order_relaxed);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
