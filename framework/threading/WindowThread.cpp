#include "framework/threading/WindowThread.h"

#include "platform/system/Log.h"

#include <syslog.h>

namespace Morvex::Threading {

namespace {

// Sends a received event to the dispatcher and releases it. An event no
// handler takes is dropped, as the system's own event loop drops it.
void Dispatch(EventRef event, EventTargetRef dispatcher)
{
    (void)SendEventToEventTarget(event, dispatcher);
    ReleaseEvent(event);
}

} // namespace

WindowThread::~WindowThread()
{
    StopTimer(0);
    (void)Wait(); // false when no task ran: nothing to join
}

void WindowThread::TimerProc(EventLoopTimerRef, void* self) { static_cast<WindowThread*>(self)->OnTimer(0); }

void WindowThread::StartTimer(int, int milliseconds)
{
    StopTimer(0);
    if (OSStatus status = InstallEventLoopTimer(GetCurrentEventLoop(), 0, milliseconds * 0.001,
                                                NewEventLoopTimerUPP(TimerProc), this, &mTimer);
        status != noErr) {
        mTimer = nullptr;
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "WindowThread: timer refused (%d)", int(status));
    }
}

void WindowThread::StopTimer(int)
{
    if (mTimer) {
        (void)RemoveEventLoopTimer(mTimer); // the timer is ours and installed: nothing to undo
        mTimer = nullptr;
    }
}

void WindowThread::OnTimer(int) {}

void WindowThread::RunMessageLoop()
{
    EventTargetRef dispatcher = GetEventDispatcherTarget();
    while (!ShallTerminate()) {
        EventRef event = nullptr;
        if (ReceiveNextEvent(0, nullptr, kEventDurationForever, true, &event) != noErr)
            break;
        Dispatch(event, dispatcher);
    }
    Terminate();
}

void WindowThread::PumpMessageLoop()
{
    EventTargetRef dispatcher = GetEventDispatcherTarget();
    EventRef event = nullptr;
    while (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr) {
        Dispatch(event, dispatcher);
    }
}

} // namespace Morvex::Threading
