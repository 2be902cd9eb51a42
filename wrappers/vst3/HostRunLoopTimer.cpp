#include "wrappers/vst3/HostRunLoopTimer.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Log.h"

using namespace Steinberg;

HostRunLoopTimer::~HostRunLoopTimer()
{
    stop();
}

bool HostRunLoopTimer::offer(FUnknown* hostObject)
{
    if (mRunLoop || !hostObject)
        return mRunLoop != nullptr;
    void* face = nullptr;
    if (hostObject->queryInterface(Linux::IRunLoop::iid, &face) != kResultOk || !face)
        return false;
    auto* runLoop = static_cast<Linux::IRunLoop*>(face);
    if (runLoop->registerTimer(this, kIntervalMs) != kResultOk) {
        runLoop->release();
        return false;
    }
    mRunLoop = runLoop;
    return true;
}

void HostRunLoopTimer::stop()
{
    if (!mRunLoop)
        return;
    Linux::IRunLoop* runLoop = mRunLoop;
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
