/*
 * Wraps one CFRunLoopTimer: start creates it on the main run loop, each firing reaches the target
 * through fired, and stop or the destructor ends it.
 */
#include "platform/vstgui/CVSTGUITimer.h"
#include "platform/system/Log.h"

#include "platform/corefoundation/CFRunLoop.h"

const char* const CVSTGUITimer::kMsgTimer = "timer fired";

CVSTGUITimer::CVSTGUITimer(CBaseObject* target, int fireTimeMs) : mTarget(target), mFireTime(fireTimeMs) {}

CVSTGUITimer::~CVSTGUITimer()
{
    platform::log::LogIfFailed(stop(), "stop");
}

bool CVSTGUITimer::start()
{
    if (mTimer || mFireTime <= 0)
        return false;
    // Milliseconds to seconds: 250 gives 0.25; dividing by an integer 1000 would give 0.
    const CFTimeInterval period = mFireTime / 1000.0;
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    mTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + period, period, 0, 0, fired, &context);
    if (!mTimer)
        return false;
    CFRunLoopAddTimer(CFRunLoopGetMain(), mTimer, kCFRunLoopCommonModes);
    return true;
}

bool CVSTGUITimer::stop()
{
    if (!mTimer)
        return false;
    // Invalidating takes the timer off the run loop; the release then gives up the reference from
    // the create call.
    CFRunLoopTimerInvalidate(mTimer);
    CFRelease(mTimer);
    mTimer = nullptr;
    return true;
}

void CVSTGUITimer::fired(CFRunLoopTimerRef, void* info)
{
    auto* timer = static_cast<CVSTGUITimer*>(info);
    if (timer->mTarget)
        timer->mTarget->notify(timer, kMsgTimer);
}
