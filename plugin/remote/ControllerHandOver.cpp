#include "plugin/remote/ControllerHandOver.h"

uint64_t CControllerHandOver::pack(unsigned char value, int cable, uint32_t dropCount, uint16_t passedCount)
{
    return uint64_t(dropCount) << 32 | uint64_t(passedCount) << 16 | uint64_t(uint8_t(cable)) << 8 | value;
}

void CControllerHandOver::offer(int slot, int channel, unsigned char value, int cable)
{
    // The offer's number counts once the offer is done: a reader of the
    // count finds the value queued (or taken) for every offer it counts.
    const uint32_t number = mOffers.load(std::memory_order_relaxed) + 1;
    mNewest[slot].store(pack(value, cable, dropCount(channel), passedCount(slot)), std::memory_order_relaxed);
    // Publishes the value above: the taker clears the mark before it reads.
    if (mQueued[slot].exchange(true, std::memory_order_acq_rel)) {
        // Waits already, with the number of its first offer; the taker
        // reads the newest value.
        mOffers.store(number, std::memory_order_release);
        return;
    }
    mSince[slot] = number;
    const int write = mWrite.load(std::memory_order_relaxed);
    const int next = (write + 1) % kQueueCells;
    if (next == mRead.load(std::memory_order_acquire)) {
        // Cannot happen (a slot waits at most once); the value stays and the
        // slot is offered again by its next message.
        mQueued[slot].store(false, std::memory_order_release);
        mOffers.store(number, std::memory_order_release);
        return;
    }
    mQueue[write] = uint16_t(slot);
    mWrite.store(next, std::memory_order_release);
    mOffers.store(number, std::memory_order_release);
}

bool CControllerHandOver::take(int& slot, Value& value)
{
    const int read = mRead.load(std::memory_order_relaxed);
    if (read == mWrite.load(std::memory_order_acquire))
        return false;
    slot = mQueue[read];
    mRead.store((read + 1) % kQueueCells, std::memory_order_release);
    // The first offer's number, while the mark still stands (no offer
    // writes it then); the value read after the mark is cleared may be
    // newer, never older.
    value.since = mSince[slot];
    // Cleared before the value is read: a value offered after this read is
    // queued again.
    mQueued[slot].exchange(false, std::memory_order_acq_rel);
    const uint64_t packed = mNewest[slot].load(std::memory_order_relaxed);
    value.value = static_cast<unsigned char>(packed & 0xFF);
    value.cable = static_cast<int8_t>((packed >> 8) & 0xFF);
    value.dropCount = static_cast<uint32_t>(packed >> 32);
    value.passedCount = static_cast<uint16_t>((packed >> 16) & 0xFFFF);
    return true;
}

bool CControllerHandOver::waiting() const
{
    return mRead.load(std::memory_order_relaxed) != mWrite.load(std::memory_order_acquire);
}
