/*
 * Serialises callers with a held flag that the IOLock guards only briefly, so teardown bits
 * arriving during a hold can be noted in a mask and drained through the runner by unlock().
 */
#include "drivers/kernel/driver/DispatchLock.h"

#include "drivers/kernel/driver/DriverTestPoints.h"

TALVO_KERNEL_BEGIN

namespace {
constexpr uint32_t kLockPollMs = 20;
}

DispatchLock::DispatchLock(Runner runner, void* owner) : mState(IOLockAlloc()), mRunner(runner), mOwner(owner)
{
    if (!mState)
        IOLog("DispatchLock: no lock, requests run unserialised\n");
}

DispatchLock::~DispatchLock()
{
    if (mState)
        IOLockFree(mState);
}

void DispatchLock::lock()
{
    if (trylock())
        return;
    reachTestPoint(DriverTestPoint::DispatchLockBusy);
    while (!trylock())
        IOSleep(kLockPollMs);
}

bool DispatchLock::trylock()
{
    if (!mState)
        return true;
    IOLockLock(mState);
    const bool taken = !mHeld;
    // When the flag was already set this changes nothing; the old value decides the result.
    mHeld = true;
    IOLockUnlock(mState);
    return taken;
}

void DispatchLock::unlock()
{
    if (!mState)
        return;
    // Teardowns run with the IOLock dropped and the flag still set, so one left during run() is
    // met by the next round. The flag falls only when the mask is found empty.
    for (;;) {
        IOLockLock(mState);
        const uint32_t left = mLeft;
        mLeft = 0;
        if (!left)
            mHeld = false;
        IOLockUnlock(mState);
        if (!left)
            return;
        run(left);
    }
}

bool DispatchLock::runOrLeave(Teardown teardown)
{
    if (mState) {
        IOLockLock(mState);
        const bool held = mHeld;
        if (held)
            mLeft |= teardown;
        mHeld = true;
        IOLockUnlock(mState);
        if (held)
            return false;
    }
    run(teardown);
    unlock();
    return true;
}

void DispatchLock::run(uint32_t teardowns)
{
    for (Teardown t : {kSleep, kEnd})
        if (teardowns & t)
            mRunner(mOwner, t);
}

TALVO_KERNEL_END
