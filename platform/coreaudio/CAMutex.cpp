/*
 * Tracks the holding thread, so relocking is refused and an unlock by another thread is ignored.
 */
#include "platform/coreaudio/CAMutex.h"

#include <atomic>

// Keeps the pointer, so the string must outlive the mutex.
CAMutex::CAMutex(const char* name) : mName(name ? name : "") {}

CAMutex::~CAMutex() = default;

bool CAMutex::Lock()
{
    if (IsOwnedByCurrentThread())
        return false;
    mMutex.lock();
    __atomic_store_n(&mOwner, pthread_self(), __ATOMIC_RELAXED);
    __atomic_store_n(&mOwned, true, __ATOMIC_RELAXED);
    return true;
}

void CAMutex::Unlock()
{
    if (!IsOwnedByCurrentThread())
        return;
    // Cleared before unlocking. Afterwards, it could wipe the next owner's flag.
    __atomic_store_n(&mOwned, false, __ATOMIC_RELAXED);
    mMutex.unlock();
}

bool CAMutex::IsOwnedByCurrentThread() const
{
    // Only the owner itself can see its own thread here with the flag set.
    return __atomic_load_n(&mOwned, __ATOMIC_RELAXED) &&
           pthread_equal(__atomic_load_n(&mOwner, __ATOMIC_RELAXED), pthread_self());
}
