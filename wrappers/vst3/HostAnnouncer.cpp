/*
 * Collects flags from any thread in one atomic mask and hands them to the host from a repeating
 * timer, which then runs the owner's report. Flags the host cannot take yet go back into the mask.
 */
#include "wrappers/vst3/HostAnnouncer.h"

#include "platform/corefoundation/CFDate.h"

void HostAnnouncer::start()
{
    if (mTimer)
        return;
    // The timer holds a bare pointer to this object, so stop() must run before it dies; the
    // destructor sees to that.
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    mTimer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kIntervalSeconds,
                                  kIntervalSeconds, 0, 0, &HostAnnouncer::tick, &context);
    // The default mode only: a modal loop run from inside a host call (a
    // message box) does not serve it.
    if (mTimer)
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), mTimer, kCFRunLoopDefaultMode);
}

void HostAnnouncer::stop()
{
    if (!mTimer)
        return;
    CFRunLoopTimerInvalidate(mTimer);
    CFRelease(mTimer);
    mTimer = nullptr;
    mPending.store(0, std::memory_order_release);
}

void HostAnnouncer::tick(CFRunLoopTimerRef, void* info)
{
    auto* self = static_cast<HostAnnouncer*>(info);
    self->tellPending();
    if (self->mReport)
        self->mReport(self->mContext);
}

void HostAnnouncer::tellPending()
{
    // Emptying the mask in one step keeps flags requested during mTell for the next tick.
    const Steinberg::int32 flags = mPending.exchange(0, std::memory_order_acq_rel);
    if (flags != 0 && !mTell(mContext, flags))
        request(flags);
}
