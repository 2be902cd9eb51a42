#include "drivers/client/discovery/CallGate.h"

#include "platform/system/Sleep.h"

bool CallGate::enter()
{
    std::lock_guard lock(mLock);
    if (mClosed)
        return false;
    ++mInside;
    return true;
}

void CallGate::extend()
{
    std::lock_guard lock(mLock);
    ++mInside;
}

void CallGate::leave()
{
    // Notified under the lock: once it is released the closer may go on and
    // free the gate with its object.
    std::lock_guard lock(mLock);
    if (--mInside == 0)
        mEmpty.notify_all();
}

void CallGate::close()
{
    std::unique_lock lock(mLock);
    mClosed = true;
    platform::Wait(mEmpty, lock, [this] { return mInside == 0; });
}
