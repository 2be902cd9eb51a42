/*
 * Wraps a Core Foundation timer on the main run loop around a C++ callback. The timer's context
 * holds a bare pointer to the NSTimer, so the destructor invalidates the timer before releasing
 * it.
 */
#include "platform/cocoa/NSTimer.h"
#include "platform/corefoundation/CFDate.h"

std::unique_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(double seconds, std::function<void(NSTimer*)> action,
                                                                 bool repeats)
{
    std::unique_ptr<NSTimer> timer(new NSTimer(std::move(action), repeats));
    CFRunLoopTimerContext context{};
    context.info = timer.get();
    // Interval 0 makes a one-shot timer. With 5 seconds, it fires at now + 5; when repeating,
    // again every 5 seconds after that.
    timer->mTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + seconds, repeats ? seconds : 0, 0, 0,
                                         &NSTimer::Fire, &context);
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer->mTimer, kCFRunLoopCommonModes);
    return timer;
}

NSTimer::~NSTimer()
{
    invalidate();
    if (mTimer)
        CFRelease(mTimer);
}

void NSTimer::invalidate()
{
    if (mTimer)
        CFRunLoopTimerInvalidate(mTimer);
}

bool NSTimer::isValid() const { return mTimer && CFRunLoopTimerIsValid(mTimer); }

void NSTimer::Fire(CFRunLoopTimerRef, void* info)
{
    auto* self = static_cast<NSTimer*>(info);
    // Invalidated before the action runs, so isValid() is already false inside a one-shot action.
    if (!self->mRepeats)
        self->invalidate();
    if (self->mAction)
        self->mAction(self);
}
