#pragma once
// Core Foundation run loops: one per thread, serving timers and signalled
// sources in named modes. A test pumps a loop with CFRunLoopRunInMode and a
// zero time-out, or runs it on a thread and drives its timers with virtual
// time.
#include "platform/corefoundation/CFDate.h"
#include "platform/corefoundation/CFString.h"

#include <functional>

extern "C" {

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

extern const CFRunLoopMode kCFRunLoopDefaultMode;
// Items added in the common modes serve every common mode (here: the
// default mode).
extern const CFRunLoopMode kCFRunLoopCommonModes;

typedef SInt32 CFRunLoopRunResult;
enum : SInt32 {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

CFTypeID CFRunLoopGetTypeID(void);
// The calling thread's run loop, made on first use (not retained for the
// caller). The main run loop belongs to the process's main thread.
CFRunLoopRef CFRunLoopGetCurrent(void);
CFRunLoopRef CFRunLoopGetMain(void);
// Runs the current thread's loop in the default mode until it is stopped or
// has nothing left to serve.
void CFRunLoopRun(void);
// Runs the current thread's loop for at most `seconds` (0: serve what is due
// and return).
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// Makes the loop's current (or next) run return kCFRunLoopRunStopped.
void CFRunLoopStop(CFRunLoopRef loop);
void CFRunLoopWakeUp(CFRunLoopRef loop);
Boolean CFRunLoopIsWaiting(CFRunLoopRef loop);
CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef loop);

// Timers.
struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

CFTypeID CFRunLoopTimerGetTypeID(void);
// First firing at `fireDate`, then every `interval` seconds (0: once).
[[nodiscard]] CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopRemoveTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
// Stops the timer for good and takes it off its loop.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);

// Sources: a signalled source has its perform callback called once by the
// loop it is in.
struct CFRunLoopSourceContext {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef loop, CFRunLoopMode mode);
    void (*cancel)(void* info, CFRunLoopRef loop, CFRunLoopMode mode);
    void (*perform)(void* info);
};

CFTypeID CFRunLoopSourceGetTypeID(void);
[[nodiscard]] CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Marks the source for its loop(s) and wakes them.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

} // extern "C"

namespace platform::cf {
// Blocks the calling thread until its loop has work in the default mode (a
// signalled source, a due timer, a wake-up or stop) or the host clock reaches
// `deadlineNs`; serves nothing. A test driving time pumps the loop after it.
void WaitForRunLoopWork(uint64_t deadlineNs);
// Runs `work` on a thread of its own (a host's audio thread, say) while the
// calling thread serves its run loop, and returns once the work has ended.
// The calling thread waits on the host clock meanwhile, so virtual time
// moves while the work waits for it.
void RunWhileServingRunLoop(const std::function<void()>& work);
// Serves what is due on the calling thread's loop in the default mode (its
// signalled sources and due timers) and returns without waiting: the way a
// plug-in's main-thread work runs in a host whose main thread drives no run
// loop, from the host's own calls on that thread. Nothing while the loop is
// already running on this thread (a call from inside its own timer).
void ServeDueRunLoopWork();
} // namespace platform::cf
