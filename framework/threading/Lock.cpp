#include "framework/threading/Lock.h"

#include "platform/system/Log.h"

#include <syslog.h>

namespace Morvex::Threading {

namespace {

void LogRefused(const char* step, OSStatus status)
{
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "Lock: %s refused (%d)", step, int(status));
}

} // namespace

Lock::Lock()
{
    // Fails only without memory: every use of the lock then logs its refusal.
    if (OSStatus status = MPCreateCriticalRegion(&mRegion); status != noErr)
        LogRefused("creating the region", status);
}

Lock::~Lock()
{
    if (OSStatus status = MPDeleteCriticalRegion(mRegion); status != noErr && mRegion)
        LogRefused("deleting the region", status);
}

void Lock::Acquire()
{
    if (OSStatus status = MPEnterCriticalRegion(mRegion, kDurationForever); status != noErr)
        LogRefused("entering", status);
    mHeld = true;
}

void Lock::Release()
{
    // Refused when the caller does not hold the lock (a release too many).
    if (OSStatus status = MPExitCriticalRegion(mRegion); status != noErr)
        LogRefused("leaving", status);
    mHeld = false;
}

} // namespace Morvex::Threading
