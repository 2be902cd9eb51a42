#pragma once
// The wrapper's timer in a Linux host's run loop: a host whose main thread
// drives no Core Foundation run loop offers its own (Linux::IRunLoop) from
// its context, component handler or the view's frame; every 10 ms the
// timer serves what is due on the main thread's run loop (the core's idle
// timer and the editor's timers), on the host's main thread.
#include "platform/vst3/FObject.h"
#include "platform/vst3/IPlugView.h"

class HostRunLoopTimer : public Steinberg::FObject, public Steinberg::Linux::ITimerHandler {
public:
    static constexpr Steinberg::Linux::TimerInterval kIntervalMs = 10;

    // What an offer came to: a run loop holds the timer (this one or one
    // before), the host object answered no run loop (the usual case), or
    // its run loop refused the timer (`refusal`: registerTimer's answer).
    struct Offer {
        enum class Outcome { Holding, NoRunLoop, Refused } outcome;
        Steinberg::tresult refusal = Steinberg::kResultOk;
    };
    // Registers with the run loop the host object answers, unless a run
    // loop holds the timer already.
    [[nodiscard]] Offer offer(Steinberg::FUnknown* hostObject);
    // Takes the timer off its run loop and lets the run loop go.
    void stop();
    bool registered() const { return mRunLoop != nullptr; }

    void onTimer() override;

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }

private:
    ~HostRunLoopTimer() override;

    Steinberg::Linux::IRunLoop* mRunLoop = nullptr;
};
