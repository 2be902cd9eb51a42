/*
 * Implements the atomic word operations behind offering, reading back and taking host values. Each
 * update is a compare-and-exchange on one slot's word, so a change by another thread is noticed
 * and either retried or left standing. Slots out of range are ignored, or read as 0.5.
 */
#include "plugin/model/DeferredHostValues.h"

#include <bit>

CDeferredHostValues::CDeferredHostValues(int slots)
    : mSlots(slots > 0 ? slots : 0),
      mWords((mSlots + 63) / 64),
      mWaiting(new std::atomic<uint64_t>[size_t(mSlots)]()),
      mReadBack(new std::atomic<uint64_t>[size_t(mSlots)]()),
      mMarks(new std::atomic<uint64_t>[size_t(mWords)]())
{
    for (int slot = 0; slot < mSlots; ++slot) {
        // Starts as claimed, meaning there is no value to apply; an offer's store clears that bit.
        mWaiting[slot].store(kClaimed, std::memory_order_relaxed);
        mReadBack[slot].store(readBackWord(0.5f, 0), std::memory_order_relaxed);
    }
}

uint32_t CDeferredHostValues::bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

float CDeferredHostValues::floatOf(uint32_t bits) { return std::bit_cast<float>(bits); }

uint64_t CDeferredHostValues::waitingWord(float value, uint64_t setAt)
{
    constexpr uint64_t kMoment = (uint64_t(1) << kMomentBits) - 1;
    // Bit 0 stays clear, so the stored word counts as unclaimed.
    return (setAt & kMoment) << 33 | uint64_t(bitsOf(value)) << 1;
}

void CDeferredHostValues::markWaiting(int slot)
{
    std::atomic<uint64_t>& readBack = mReadBack[slot];
    uint64_t seen = readBack.load(std::memory_order_seq_cst);
    // The mask keeps the count from carrying into the float's bits when it wraps. Low bits 0
    // become 3, and a second offer makes them 5.
    while (!readBack.compare_exchange_weak(seen, ((seen & ~kCount) | ((seen + kOffer) & kCount)) | kWaits,
                                           std::memory_order_seq_cst)) {
    }
}

float CDeferredHostValues::readBack(int slot) const
{
    if (!valid(slot))
        return 0.5f;
    const uint64_t word = mReadBack[slot].load(std::memory_order_seq_cst);
    // While a value waits, the one stored last is what will be applied.
    if ((word & kWaits) != 0)
        return valueOf(mWaiting[slot].load(std::memory_order_seq_cst));
    return floatOf(uint32_t(word >> 32));
}

void CDeferredHostValues::set(int slot, float value)
{
    if (!valid(slot))
        return;
    std::atomic<uint64_t>& readBack = mReadBack[slot];
    uint64_t seen = readBack.load(std::memory_order_seq_cst);
    while (!readBack.compare_exchange_weak(seen, readBackWord(value, seen), std::memory_order_seq_cst)) {
    }
}

void CDeferredHostValues::found(int slot, float value)
{
    if (!valid(slot))
        return;
    std::atomic<uint64_t>& readBack = mReadBack[slot];
    uint64_t seen = readBack.load(std::memory_order_seq_cst);
    // A failed exchange reloads `seen`, so a wait that began meanwhile ends the loop with the word
    // untouched.
    while ((seen & kWaits) == 0 &&
           !readBack.compare_exchange_weak(seen, readBackWord(value, seen), std::memory_order_seq_cst)) {
    }
}

void CDeferredHostValues::applied(int slot, uint64_t before, float value)
{
    if (!valid(slot) || (before & kWaits) != 0)
        return; // the value waiting is applied after this one, and settles it
    // Tried once only: a mismatch means the word has changed since `before`, and the newer state
    // stays.
    mReadBack[slot].compare_exchange_strong(before, readBackWord(value, before), std::memory_order_seq_cst);
}

bool CDeferredHostValues::claim(int slot, uint64_t& waiting)
{
    std::atomic<uint64_t>& word = mWaiting[slot];
    waiting = word.load(std::memory_order_seq_cst);
    // An offer landing during the loop replaces the word, and the retry claims that newer value.
    // `waiting` keeps the word as it was before the claim bit was set.
    while ((waiting & kClaimed) == 0 &&
           !word.compare_exchange_weak(waiting, waiting | kClaimed, std::memory_order_seq_cst)) {
    }
    return (waiting & kClaimed) == 0;
}

void CDeferredHostValues::settle(int slot, uint64_t seen, std::optional<float> held)
{
    // An offer that marked the read-back since the taker read it changed the
    // count: it stays waiting for the next take.
    if (held)
        mReadBack[slot].compare_exchange_strong(seen, readBackWord(*held, seen), std::memory_order_seq_cst);
}
