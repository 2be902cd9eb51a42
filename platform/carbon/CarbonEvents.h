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
    eventParameterNotFoundErr = -9870,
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
[[nodiscard]] OSStatus QuitEventLoop(EventLoopRef loop);
// Serves the current loop's timers and sources until the time-out passes or
// the loop is quit; events stay queued.
[[nodiscard]] OSStatus RunCurrentEventLoop(EventTimeout timeout);

// Timers: first firing after `fireDelay`, then every `interval` (0: once).
[[nodiscard]] OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer);
[[nodiscard]] OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);
[[nodiscard]] OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire);

// Events.
[[nodiscard]] OSStatus CreateEvent(CFAllocatorRef allocator, OSType eventClass, UInt32 eventKind, EventTime when,
                     EventAttributes flags, EventRef* outEvent);
EventRef RetainEvent(EventRef event);
void ReleaseEvent(EventRef event);
OSType GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);

EventQueueRef GetCurrentEventQueue(void);
EventQueueRef GetMainEventQueue(void);
// The queue keeps its own reference; wakes the queue's loop.
[[nodiscard]] OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority);
ItemCount GetNumEventsInQueue(EventQueueRef queue);
// Removes (and releases) every queued event the comparator answers true for;
// the comparator runs with the queue held and must not post or receive.
typedef Boolean (*EventComparatorProcPtr)(EventRef event, void* compareData);
typedef EventComparatorProcPtr EventComparatorUPP;
[[nodiscard]] OSStatus FlushSpecificEventsFromQueue(EventQueueRef queue, EventComparatorUPP comparator, void* compareData);

// Waits for the first queued event of one of the types (any type when
// numTypes is 0) on the current thread's queue, serving the loop's timers
// and sources meanwhile. A pulled event belongs to the caller (ReleaseEvent).
[[nodiscard]] OSStatus ReceiveNextEvent(ItemCount numTypes, const EventTypeSpec* list, EventTimeout timeout, Boolean pullEvent,
                          EventRef* outEvent);

// Event parameters: typed values stored under a name, copied in and out.
typedef OSType EventParamName;
typedef OSType EventParamType;
enum : OSType {
    kEventParamDirectObject = 0x2D2D2D2D, // '----'
    kEventParamPostTarget = 0x70747267,   // 'ptrg': where the event loop sends a queued event
    kEventParamKeyModifiers = 0x6B6D6F64, // 'kmod'
    kEventParamMouseLocation = 0x6D6C6F63, // 'mloc'
    kEventParamKeyMacCharCodes = 0x6B636872, // 'kchr'
    kEventParamKeyCode = 0x6B636F64,      // 'kcod'
    typeWildCard = 0x2A2A2A2A,            // '****': GetEventParameter takes any type
    typeHICommand = 0x68636D64,           // 'hcmd'
    typeEventTargetRef = 0x65747267,      // 'etrg'
    typeUInt32 = 0x6D61676E,              // 'magn'
    typeHIPoint = 0x68697074,             // 'hipt'
    typeChar = 0x54455854,                // 'TEXT'
};
enum : OSStatus { errAECoercionFail = -1700 };
// A target (typeEventTargetRef) is held by the event until the event goes.
[[nodiscard]] OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, ByteCount size,
                           const void* data);
// Copies at most bufferSize bytes; the actual type and size may be null.
[[nodiscard]] OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize,
                           void* outData);

// The event classes and kinds the application's windows handle.
enum : OSType {
    kEventClassCommand = 0x636D6473,  // 'cmds'
    kEventClassMenu = 0x6D656E75,     // 'menu'
    kEventClassWindow = 0x77696E64,   // 'wind'
    kEventClassMouse = 0x6D6F7573,    // 'mous'
    kEventClassKeyboard = 0x6B657962, // 'keyb'
    kEventClassControl = 0x636E746C,  // 'cntl'
    kEventClassTextField = 0x74786666, // 'txff'
    kEventClassTextInput = 0x74657874, // 'text'
};
enum : UInt32 {
    kEventCommandProcess = 1,
    kEventCommandUpdateStatus = 2,
    kEventMenuClosed = 5,
    kEventMenuEnableItems = 8,
    kEventWindowActivated = 5,
    kEventWindowClose = 72,
    kEventMouseDown = 1,
    kEventMouseUp = 2,
    kEventMouseMoved = 5,
    kEventMouseDragged = 6,
    kEventRawKeyDown = 1,
    kEventRawKeyModifiersChanged = 4,
    kEventHotKeyPressed = 5,
    kEventControlDragEnter = 138,
    kEventControlDragLeave = 140,
    kEventControlDragReceive = 141,
    kEventTextAccepted = 1,
    kEventTextInputFilterText = 14,
};
// Modifier key bits of kEventParamKeyModifiers.
enum : UInt32 {
    cmdKey = 1u << 8,
    shiftKey = 1u << 9,
    alphaLock = 1u << 10,
    optionKey = 1u << 11,
    controlKey = 1u << 12,
};

struct HIPoint {
    double x;
    double y;
};

typedef struct OpaqueMenuRef* MenuRef;
typedef UInt16 MenuItemIndex;
typedef UInt32 MenuCommand;
struct HICommand {
    UInt32 attributes;
    UInt32 commandID;
    struct {
        MenuRef menuRef;
        MenuItemIndex menuItemIndex;
    } menu;
};
enum : UInt32 {
    kHICommandOK = 0x6F6B2020,     // 'ok  '
    kHICommandCancel = 0x6E6F7421, // 'not!'
    kHICommandQuit = 0x71756974,   // 'quit'
    kHICommandAbout = 0x61626F75,  // 'abou'
};

// Targets and handlers.
EventTargetRef GetEventDispatcherTarget(void);
[[nodiscard]] OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
[[nodiscard]] OSStatus RemoveEventHandler(EventHandlerRef handler);
// The handler stops receiving those event types.
[[nodiscard]] OSStatus RemoveEventTypesFromHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list);
// Passes the event on to the handlers installed before the calling one;
// their result (eventNotHandledErr when none takes it).
[[nodiscard]] OSStatus CallNextEventHandler(EventHandlerCallRef next, EventRef event);
// Calls the target's handlers for the event, newest first, until one
// handles it; eventNotHandledErr when none does. A handler that passed the
// event on with CallNextEventHandler ends the chain with its own result. An
// event the dispatcher's handlers leave goes on to its post target. An event
// whose post target was disposed (its window released) before its turn is
// dropped unseen, logged, with eventNotHandledErr; a handler that disposes
// its own target ends the pass.
[[nodiscard]] OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);

} // extern "C"

namespace platform::carbon {

// Event targets of objects the stand-in makes (windows, controls).
[[nodiscard]] EventTargetRef NewEventTarget();
// Drops the target's handlers and its maker's reference: the maker must not
// use it afterwards; events that name it keep it until they go.
void DisposeEventTarget(EventTargetRef target);

} // namespace platform::carbon
