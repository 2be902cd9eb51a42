/*
 * Three flags behind one recursive mutex decide whether a host resume may run now or has to wait
 * until open has finished. A resume that comes too early only leaves a mark, which finishOpen
 * reports to its caller.
 */
#include "plugin/shell/OpenResumeGate.h"

#include "plugin/util/DebugLog.h"

void COpenResumeGate::beginOpen()
{
    std::lock_guard<platform::RecursiveMutex> hold(mMutex);
    mOpenDone = false;
}

bool COpenResumeGate::finishOpen()
{
    std::lock_guard<platform::RecursiveMutex> hold(mMutex);
    mOpenDone = true;
    // The mark is read but not cleared here; it goes only when resume() finds open done, so the
    // caller's deferred run has to pass through resume() again.
    if (!mResumeDeferred) {
        return false;
    }
    debug("calling resume() due deferred call");
    return true;
}

bool COpenResumeGate::resume()
{
    std::lock_guard<platform::RecursiveMutex> hold(mMutex);
    mSoundOffPending = false;
    if (!mOpenDone) {
        debug("deferring resume() call\n");
        mResumeDeferred = true;
        return false;
    }
    mResumeDeferred = false;
    return true;
}

void COpenResumeGate::requestSoundOff()
{
    std::lock_guard<platform::RecursiveMutex> hold(mMutex);
    mSoundOffPending = true;
}

bool COpenResumeGate::takeSoundOff()
{
    // The audio thread must not wait: a busy mutex leaves the request for the
    // next block.
    std::unique_lock<platform::RecursiveMutex> hold(mMutex, std::try_to_lock);
    if (!hold.owns_lock() || !mSoundOffPending) {
        return false;
    }
    mSoundOffPending = false;
    return true;
}
