/*
 * Sizes the ring and fills it; a slot is written before mTail is released, so a taker that sees
 * the new count also sees the whole note.
 */
#include "plugin/editor/KPendingViewUpdates.h"

KPendingViewUpdates::KPendingViewUpdates(size_t capacity)
    : mCapacity(capacity > 0 ? capacity : 1), mNotes(std::make_unique<Note[]>(mCapacity))
{
}

void KPendingViewUpdates::note(const Note& note)
{
    const size_t tail = mTail.load(std::memory_order_relaxed);
    if (tail - mHead.load(std::memory_order_acquire) >= mCapacity) {
        mEverything.store(true, std::memory_order_release);
        return;
    }
    mNotes[tail % mCapacity] = note;
    mTail.store(tail + 1, std::memory_order_release);
}
