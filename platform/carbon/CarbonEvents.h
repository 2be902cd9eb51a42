#pragma once
// Carbon events over the Core Foundation run loop: each thread's event loop
// is its CF run loop plus an event queue, so event-loop timers, run-loop
// timers and run-loop sources are served by the same wait.
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/MacTypes.h"

extern "C" {

typedef struct OpaqueEventLoopRef* EventLoopRef;
typedef struct OpaqueEventQueueRef* EventQueueRef;
typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventLoopTimerRef* EventLoopTimerRef;

// Seconds.
typedef double EventTime;
typedef EventTime EventTimeout;
typedef EventTime EventTimerInterval;
#define kEventDurationSecond 1.0
#define kEventDurationMillisecond (kEventDurationSecond / 1000)
#define kEventDurationNoWait 0.0
#define kEventDurationForever (-1.0)

typedef SInt16 EventPriority;
enum : SInt16 {
    kEventPriorityLow = 0,
    kEventPriorityStandard = 1,
    kEventPriorityHigh = 2,
};

typedef UInt32 EventAttributes;
enum : UInt32 { kEventAttributeNone = 0 };

enum : OSStatus {
    eventNotHandledErr = -9874,
    eventLoopTimedOutErr = -9875,
    eventLoopQuitErr = -9876,
    eventNotInQueueErr = -9877,
};

struct EventTypeSpec {
    OSType eventClass;
    UInt32 eventKind;
};

typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef timer, void* userData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef next, EventRef event, void* userData);
typedef EventHandlerProcPtr EventHandlerUPP;

inline EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc) { return proc; }
inline void DisposeEventLoopTimerUPP(EventLoopTimerUPP) {}
inline EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }
inline void DisposeEventHandlerUPP(EventHandlerUPP) {}

// Event loops: one per thread (the main thread's is the main loop).
EventLoopRef GetCurrentEventLoop(void);
EventLoopRef GetMainEventLoop(void);
CFRunLoopRef GetCFRunLoopFromEventLoop(EventLoopRef loop);
// Makes the loop's current (or next) receive or run return eventLoopQuitErr.
OSStatus QuitEventLoop(EventLoopRef loop);
// Serves the current loop's timers and sources until the time-out passes or
// the loop is quit; events stay queued.
OSStatus RunCurrentEventLoop(EventTimeout timeout);

// Timers: first firing after `fireDelay`, then every `interval` (0: once).
OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer);
OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire);

// Events.
OSStatus CreateEvent(CFAllocatorRef allocator, OSType eventClass, UInt32 eventKind, EventTime when,
                     EventAttributes flags, EventRef* outEvent);
EventRef RetainEvent(EventRef event);
void ReleaseEvent(EventRef event);
OSType GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);

EventQueueRef GetCurrentEventQueue(void);
EventQueueRef GetMainEventQueue(void);
// The queue keeps its own reference; wakes the queue's loop.
OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority);
ItemCount GetNumEventsInQueue(EventQueueRef queue);

// Waits for the first queued event of one of the types (any type when
// numTypes is 0) on the current thread's queue, serving the loop's timers
// and sources meanwhile. A pulled event belongs to the caller (ReleaseEvent).
OSStatus ReceiveNextEvent(ItemCount numTypes, const EventTypeSpec* list, EventTimeout timeout, Boolean pullEvent,
                          EventRef* outEvent);

// Targets and handlers.
EventTargetRef GetEventDispatcherTarget(void);
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);
// Calls the target's handlers for the event, newest first, until one
// handles it; eventNotHandledErr when none does.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);

} // extern "C"
