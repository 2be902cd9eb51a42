#include "framework/threading/WindowThread.h"

namespace Morvex::Threading {

WindowThread::~WindowThread()
{
    StopTimer(0);
    Wait();
}

void WindowThread::TimerProc(EventLoopTimerRef, void* self) { static_cast<WindowThread*>(self)->OnTimer(0); }

void WindowThread::StartTimer(int, int milliseconds)
{
    StopTimer(0);
    InstallEventLoopTimer(GetCurrentEventLoop(), 0, milliseconds * 0.001, NewEventLoopTimerUPP(TimerProc), this,
                          &mTimer);
}

void WindowThread::StopTimer(int)
{
    if (mTimer) {
        RemoveEventLoopTimer(mTimer);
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
        SendEventToEventTarget(event, dispatcher);
        ReleaseEvent(event);
    }
    Terminate();
}

void WindowThread::PumpMessageLoop()
{
    EventTargetRef dispatcher = GetEventDispatcherTarget();
    EventRef event = nullptr;
    while (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr) {
        SendEventToEventTarget(event, dispatcher);
        ReleaseEvent(event);
    }
}

} // namespace Morvex::Threading
