#pragma once
// A thread that runs its own event loop with one repeating timer.
#include "framework/threading/Thread.h"
#include "platform/carbon/CarbonEvents.h"

namespace Morvex::Threading {

class WindowThread : public Thread {
public:
    WindowThread() = default;
    WindowThread(void* parameter, int priority) : Thread(parameter, priority) {}
    // Removes a timer still installed, then joins.
    ~WindowThread() override;

    // One repeating timer on the calling thread's event loop: first tick at
    // once, then every `milliseconds`. Each tick calls OnTimer(0). A timer
    // started earlier is removed first.
    void StartTimer(int id, int milliseconds);
    // Removes the timer (the id is not used).
    void StopTimer(int id);

    virtual void OnTimer(int id);
    // Receives and dispatches this thread's events until a stop request is
    // seen, the loop is quit or receiving fails; then calls Terminate.
    virtual void RunMessageLoop();
    // Dispatches the events already queued, serving due timers and sources.
    virtual void PumpMessageLoop();

    // Set-up and tear-down hooks of a body; nothing to do on this platform.
    void InitWindowThread() {}
    void TermWindowThread() {}

private:
    static void TimerProc(EventLoopTimerRef timer, void* self);

    EventLoopTimerRef mTimer = nullptr;
};

} // namespace Morvex::Threading
