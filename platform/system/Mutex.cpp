/*
 * Keeps each lock's state in plain fields guarded by mState, which is held just long enough to
 * read or change them; a blocked locker sleeps in Wait, which gives mState up meanwhile. Unlocking
 * notifies mFreed when someone waits, and a woken locker competes for the lock with newcomers.
 */
#include "platform/system/Mutex.h"
#include "platform/system/Sleep.h"

namespace platform {

void Mutex::lock()
{
    std::unique_lock state(mState);
    if (!mLocked) {
        mLocked = true;
        return;
    }
    ++mWaiters;
    Wait(mFreed, state, [this] { return !mLocked; });
    --mWaiters;
    mLocked = true;
}

bool Mutex::try_lock()
{
    std::lock_guard state(mState);
    if (mLocked)
        return false;
    mLocked = true;
    return true;
}

void Mutex::unlock()
{
    bool waiters;
    {
        std::lock_guard state(mState);
        mLocked = false;
        // Read under mState: a locker counts itself before Wait lets go of mState, so a sleeper
        // can't be missed here.
        waiters = mWaiters > 0;
    }
    if (waiters)
        mFreed.notify_one();
}

void RecursiveMutex::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock state(mState);
    if (mDepth > 0 && mOwner == self) {
        ++mDepth;
        return;
    }
    if (mDepth > 0) {
        ++mWaiters;
        Wait(mFreed, state, [this] { return mDepth == 0; });
        --mWaiters;
    }
    mOwner = self;
    mDepth = 1;
}

bool RecursiveMutex::try_lock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard state(mState);
    if (mDepth > 0 && mOwner != self)
        return false;
    // The lock is free or already ours here, so the depth goes from 0 to 1 or, say, from 2 to 3.
    mOwner = self;
    ++mDepth;
    return true;
}

void RecursiveMutex::unlock()
{
    bool waiters = false;
    {
        std::lock_guard state(mState);
        if (mDepth == 0)
            return;
        if (--mDepth == 0) {
            mOwner = std::thread::id();
            waiters = mWaiters > 0;
        }
    }
    if (waiters)
        mFreed.notify_one();
}

} // namespace platform
