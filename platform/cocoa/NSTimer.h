#pragma once
// A timer on the main thread's run loop (host clock): it performs its action
// (the target's method, bound by the caller) once or every interval while
// the main loop runs.
#include "platform/cocoa/NSObject.h"
#include "platform/corefoundation/CFRunLoop.h"

#include <functional>
#include <memory>

class NSTimer : public NSObject {
public:
    // Scheduled on the main run loop; the first firing after one interval.
    static std::unique_ptr<NSTimer> scheduledTimerWithTimeInterval(double seconds,
                                                                   std::function<void(NSTimer*)> action, bool repeats);
    ~NSTimer() override;
    // Takes the timer off the run loop; it does not fire again.
    void invalidate();
    bool isValid() const;

private:
    NSTimer(std::function<void(NSTimer*)> action, bool repeats) : mAction(std::move(action)), mRepeats(repeats) {}
    static void Fire(CFRunLoopTimerRef timer, void* info);

    std::function<void(NSTimer*)> mAction;
    bool mRepeats;
    CFRunLoopTimerRef mTimer = nullptr;
};
