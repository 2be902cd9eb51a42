/*
 * Lends the plug-in a timer on the host's own run loop. offer() queries a host object for that
 * loop and registers this object, whose onTimer() then serves due Core Foundation work until
 * stop(). At most one run loop is held at a time.
 */
#include "wrappers/vst3/HostRunLoopTimer.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Log.h"

using namespace Steinberg;

HostRunLoopTimer::~HostRunLoopTimer()
{
    stop();
}

HostRunLoopTimer::Offer HostRunLoopTimer::offer(FUnknown* hostObject)
{
    if (mRunLoop)
        return {Offer::Outcome::Holding};
    void* face = nullptr;
    if (!hostObject || hostObject->queryInterface(Linux::IRunLoop::iid, &face) != kResultOk || !face)
        return {Offer::Outcome::NoRunLoop};
    auto* runLoop = static_cast<Linux::IRunLoop*>(face);
    if (const tresult refusal = runLoop->registerTimer(this, kIntervalMs); refusal != kResultOk) {
        runLoop->release();
        return {Offer::Outcome::Refused, refusal};
    }
    // The reference queryInterface gave is kept here and released in stop().
    mRunLoop = runLoop;
    return {Offer::Outcome::Holding};
}

void HostRunLoopTimer::stop()
{
    if (!mRunLoop)
        return;
    Linux::IRunLoop* runLoop = mRunLoop;
    // Cleared before calling out, so a nested stop() finds nothing left to undo.
    mRunLoop = nullptr;
    platform::log::LogIfRefused(runLoop->unregisterTimer(this), "unregisterTimer");
    runLoop->release();
}

void HostRunLoopTimer::onTimer()
{
    platform::cf::ServeDueRunLoopWork();
}

tresult HostRunLoopTimer::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<Linux::ITimerHandler>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}
