/*
 * Builds Carbon events on CFRunLoop: event loops with a queue and timers, and targets whose
 * handlers are asked newest first. Posting puts an event in a loop's queue and signals the loop's
 * source; ReceiveNextEvent finds it there on the loop's thread, and SendEventToEventTarget walks
 * the handlers, going on from the dispatcher to the event's post target. Each queue has its own
 * mutex and one more guards all handler lists; that one is free while handlers run. Events and
 * targets are reference counted, so a disposed target stays in memory while an event names it.
 */
#include "platform/carbon/CarbonEvents.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <syslog.h>
#include <vector>

struct OpaqueEventRef {
    ~OpaqueEventRef();
    std::atomic<int> refs{1};
    OSType eventClass = 0;
    UInt32 eventKind = 0;
    EventTime when = 0;
    struct Value {
        EventParamType type;
        std::vector<uint8_t> bytes;
    };
    // Set before the event is shared; a target among them (its post target)
    // is held with a reference until the event goes.
    std::map<EventParamName, Value> parameters;
};

struct OpaqueEventQueueRef {
    std::mutex mutex;
    std::deque<EventRef> events; // each holds one reference
    // Leads back from the queue to its loop, so that a post, which is given only the queue, can
    // wake the right thread.
    EventLoopRef loop = nullptr;
};

struct OpaqueEventLoopRef {
    explicit OpaqueEventLoopRef(CFRunLoopRef cfLoop);
    ~OpaqueEventLoopRef();
    void Wake()
    {
        // The signal comes first. A wake-up alone would not end a CFRunLoopRunInMode call, but a
        // handled source does, and the waiting function then looks at its queue and quit flag
        // again.
        CFRunLoopSourceSignal(wake);
        CFRunLoopWakeUp(runLoop);
    }

    CFRunLoopRef runLoop;     // retained
    CFRunLoopSourceRef wake;  // signalled by posts and quits; performs nothing
    OpaqueEventQueueRef queue;
    // Stays set until a run or receive call on this loop consumes it, so a quit asked for before
    // the loop runs is not lost.
    std::atomic<bool> quit{false};
};

struct OpaqueEventLoopTimerRef {
    CFRunLoopTimerRef timer = nullptr;
    EventLoopTimerUPP proc = nullptr;
    void* userData = nullptr;
};

struct OpaqueEventHandlerRef {
    EventTargetRef target;
    EventHandlerUPP proc;
    std::vector<EventTypeSpec> types;
    bool anyType; // installed for every type
    void* userData;
};

// One pass of an event along a target's handlers, newest first.
struct OpaqueEventHandlerCallRef {
    EventTargetRef target; // held by the send for the pass
    // Shared pointers, so a handler removed or dropped during the pass stays in memory until the
    // pass is over.
    std::vector<std::shared_ptr<OpaqueEventHandlerRef>> handlers;
    size_t next = 0;       // the first handler not yet asked
    bool passedOn = false; // the current handler called CallNextEventHandler
};

// Counted: its maker holds one reference (given up by DisposeEventTarget),
// every event naming it as a parameter one more, and a send one for its
// pass. Disposed, it keeps no handler and an event for it is dropped.
struct OpaqueEventTargetRef {
    std::atomic<int> refs{1};
    std::atomic<bool> disposed{false};
    std::vector<std::shared_ptr<OpaqueEventHandlerRef>> handlers; // guarded by HandlerMutex
};

namespace {

void NothingToPerform(void*) {}

std::mutex& HandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Events and targets are counted alike; the last release deletes.
template <class Counted>
Counted* Retain(Counted* object)
{
    // Relaxed order is enough because the caller already has a reference that keeps the object
    // alive. The release below needs the stronger order, so that the deleting thread sees what the
    // others wrote.
    if (object)
        object->refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

template <class Counted>
void Release(Counted* object)
{
    if (object && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

// The target a parameter holds, or null for a value of another type.
EventTargetRef TargetIn(const OpaqueEventRef::Value& value)
{
    EventTargetRef target = nullptr;
    // Both type and size are checked before the bytes are taken as a pointer; the event's
    // reference counting rests on this test.
    if (value.type == typeEventTargetRef && value.bytes.size() == sizeof target)
        std::memcpy(&target, value.bytes.data(), sizeof target);
    return target;
}

bool Matches(EventRef event, ItemCount numTypes, const EventTypeSpec* list)
{
    // An empty list matches every event, which lets ReceiveNextEvent take whatever comes.
    if (numTypes == 0 || !list)
        return true;
    for (ItemCount i = 0; i < numTypes; ++i)
        if (list[i].eventClass == event->eventClass && list[i].eventKind == event->eventKind)
            return true;
    return false;
}

struct ThreadLoop {
    std::unique_ptr<OpaqueEventLoopRef> loop;
};

uint64_t DeadlineOf(EventTimeout timeout)
{
    // The clock counts nanoseconds: a timeout of 0.5 gives now + 500000000. A negative timeout or
    // one of 1e9 seconds and more means no deadline, marked by UINT64_MAX; the upper bound also
    // keeps the conversion to 64 bits from overflowing.
    uint64_t now = platform::clock::Now();
    if (timeout < 0 || timeout >= 1e9)
        return UINT64_MAX;
    return now + uint64_t(timeout * 1e9);
}

double SecondsUntil(uint64_t deadline)
{
    // No deadline becomes a wait of 1e10 seconds, more than 300 years.
    if (deadline == UINT64_MAX)
        return 1e10;
    uint64_t now = platform::clock::Now();
    // Compared first, because the unsigned difference would wrap to a huge wait once the deadline
    // has passed.
    return deadline > now ? double(deadline - now) / 1e9 : 0.0;
}

bool Wants(const OpaqueEventHandlerRef& h, EventRef event)
{
    // The flag is kept apart from the type list because RemoveEventTypesFromHandler can empty that
    // list. Such a handler must then get nothing, whereas Matches would take an empty list for
    // every type.
    if (h.anyType)
        return true;
    return !h.types.empty() && Matches(event, ItemCount(h.types.size()), h.types.data());
}

// A handler that disposed its own target (released its window) ends the
// pass: the target's older handlers are not called.
[[nodiscard]] OSStatus RunChain(OpaqueEventHandlerCallRef& call, EventRef event)
{
    while (call.next < call.handlers.size() && !call.target->disposed) {
        auto& h = call.handlers[call.next++];
        if (!Wants(*h, event))
            continue;
        // The handler gets its own view of the chain, starting at the next older handler, for
        // CallNextEventHandler to go on from.
        OpaqueEventHandlerCallRef rest{call.target, call.handlers, call.next, false};
        OSStatus status = h->proc(&rest, event, h->userData);
        // A handler that passed the event on has already had the older ones run. With handlers A,
        // B and C, if A calls on and then returns eventNotHandledErr, going round again would ask
        // B and C twice.
        if (status != eventNotHandledErr || rest.passedOn)
            return status;
    }
    return eventNotHandledErr;
}

void TimerCallout(CFRunLoopTimerRef, void* info)
{
    auto* t = static_cast<OpaqueEventLoopTimerRef*>(info);
    // The timer is not touched after this call, since the callback may remove it and so delete it.
    if (t->proc)
        t->proc(t, t->userData);
}

} // namespace

OpaqueEventRef::~OpaqueEventRef()
{
    // Gives back the references SetEventParameter took; for a disposed target this may be the last
    // one, which deletes it.
    for (auto& [name, value] : parameters)
        Release(TargetIn(value));
}

OpaqueEventLoopRef::OpaqueEventLoopRef(CFRunLoopRef cfLoop)
    : runLoop(static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(cfLoop))))
{
    CFRunLoopSourceContext context{};
    context.perform = NothingToPerform;
    wake = CFRunLoopSourceCreate(nullptr, 0, &context);
    // In the common modes the wake-up also reaches a run loop that is running in another of those
    // modes, not just the default one.
    CFRunLoopAddSource(runLoop, wake, kCFRunLoopCommonModes);
    queue.loop = this;
}

OpaqueEventLoopRef::~OpaqueEventLoopRef()
{
    // Invalidated before it is released, so the run loop drops the source. Events still queued
    // then lose the queue's reference.
    CFRunLoopSourceInvalidate(wake);
    CFRelease(wake);
    CFRelease(runLoop);
    for (EventRef e : queue.events)
        ReleaseEvent(e);
}

extern "C" {

EventLoopRef GetMainEventLoop(void)
{
    static EventLoopRef main = new OpaqueEventLoopRef(CFRunLoopGetMain()); // lives as long as the process
    return main;
}

EventLoopRef GetCurrentEventLoop(void)
{
    // The main thread must get the shared main loop, or it would wait on a queue that posts to
    // GetMainEventQueue never reach. Any other thread makes its loop on first use and destroys it
    // when the thread ends.
    if (CFRunLoopGetCurrent() == CFRunLoopGetMain())
        return GetMainEventLoop();
    thread_local ThreadLoop current;
    if (!current.loop)
        current.loop = std::make_unique<OpaqueEventLoopRef>(CFRunLoopGetCurrent());
    return current.loop.get();
}

CFRunLoopRef GetCFRunLoopFromEventLoop(EventLoopRef loop) { return loop ? loop->runLoop : nullptr; }

OSStatus QuitEventLoop(EventLoopRef loop)
{
    if (!loop)
        return paramErr;
    // The flag is set before the wake-up, so the woken thread is sure to find it.
    loop->quit = true;
    loop->Wake();
    return noErr;
}

OSStatus RunCurrentEventLoop(EventTimeout timeout)
{
    EventLoopRef loop = GetCurrentEventLoop();
    uint64_t deadline = DeadlineOf(timeout);
    for (;;) {
        if (loop->quit.exchange(false))
            return eventLoopQuitErr;
        // The last argument ends the call after one handled source, so a quit is noticed between
        // sources.
        CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, SecondsUntil(deadline), true);
        // After a handled source the loop goes round again even past the deadline. On a timeout
        // the quit flag is read once more, so a quit that came during the last wait wins.
        if (r != kCFRunLoopRunHandledSource && platform::clock::Now() >= deadline)
            return loop->quit.exchange(false) ? eventLoopQuitErr : eventLoopTimedOutErr;
    }
}

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer)
{
    if (!loop || !proc)
        return paramErr;
    // The timer object belongs to the caller until RemoveEventLoopTimer; the context has no retain
    // or release callbacks that would keep it alive.
    auto* t = new OpaqueEventLoopTimerRef{nullptr, proc, userData};
    CFRunLoopTimerContext context{0, t, nullptr, nullptr, nullptr};
    // Negative times count as 0. An interval of 0 makes a timer that fires once.
    t->timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + std::max(0.0, fireDelay),
                                    std::max(0.0, interval), 0, 0, TimerCallout, &context);
    CFRunLoopAddTimer(loop->runLoop, t->timer, kCFRunLoopCommonModes);
    if (outTimer)
        *outTimer = t;
    return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer)
{
    if (!timer)
        return paramErr;
    // Invalidated before the delete, so that the run loop makes no later callout with a dangling
    // pointer.
    CFRunLoopTimerInvalidate(timer->timer);
    CFRelease(timer->timer);
    delete timer;
    return noErr;
}

OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire)
{
    if (!timer)
        return paramErr;
    CFRunLoopTimerSetNextFireDate(timer->timer, CFAbsoluteTimeGetCurrent() + std::max(0.0, nextFire));
    return noErr;
}

OSStatus CreateEvent(CFAllocatorRef, OSType eventClass, UInt32 eventKind, EventTime when, EventAttributes,
                     EventRef* outEvent)
{
    if (!outEvent)
        return paramErr;
    auto* e = new OpaqueEventRef();
    e->eventClass = eventClass;
    e->eventKind = eventKind;
    e->when = when;
    *outEvent = e;
    return noErr;
}

EventRef RetainEvent(EventRef event) { return Retain(event); }

void ReleaseEvent(EventRef event) { Release(event); }

OSType GetEventClass(EventRef event) { return event ? event->eventClass : 0; }
UInt32 GetEventKind(EventRef event) { return event ? event->eventKind : 0; }

EventQueueRef GetCurrentEventQueue(void) { return &GetCurrentEventLoop()->queue; }
EventQueueRef GetMainEventQueue(void) { return &GetMainEventLoop()->queue; }

OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority)
{
    if (!queue || !event)
        return paramErr;
    {
        std::lock_guard lock(queue->mutex);
        // An event may be in a queue only once. The search and the insertion share one lock, so
        // two threads posting the same event cannot both succeed.
        if (std::find(queue->events.begin(), queue->events.end(), event) != queue->events.end())
            return -9860; // eventAlreadyPostedErr
        RetainEvent(event);
        // High priority goes ahead of everything queued; the other priorities share one order of
        // arrival.
        if (priority == kEventPriorityHigh)
            queue->events.push_front(event);
        else
            queue->events.push_back(event);
    }
    // Done after unlocking, so the woken thread does not run straight into the queue's mutex.
    queue->loop->Wake();
    return noErr;
}

ItemCount GetNumEventsInQueue(EventQueueRef queue)
{
    if (!queue)
        return 0;
    std::lock_guard lock(queue->mutex);
    return ItemCount(queue->events.size());
}

OSStatus FlushSpecificEventsFromQueue(EventQueueRef queue, EventComparatorUPP comparator, void* compareData)
{
    if (!queue || !comparator)
        return paramErr;
    std::vector<EventRef> flushed;
    {
        std::lock_guard lock(queue->mutex);
        auto& events = queue->events;
        for (auto it = events.begin(); it != events.end();) {
            // The comparator runs with the queue locked, so it must not call functions that lock
            // the same queue.
            if (comparator(*it, compareData)) {
                flushed.push_back(*it);
                it = events.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (EventRef event : flushed)
        ReleaseEvent(event); // the queue's reference; the last one may release a target
    return noErr;
}

OSStatus ReceiveNextEvent(ItemCount numTypes, const EventTypeSpec* list, EventTimeout timeout, Boolean pullEvent,
                          EventRef* outEvent)
{
    EventLoopRef loop = GetCurrentEventLoop();
    uint64_t deadline = DeadlineOf(timeout);
    bool served = false;
    for (;;) {
        // A quit comes before events that are already queued; they stay there for a later call.
        if (loop->quit.exchange(false))
            return eventLoopQuitErr;
        {
            std::lock_guard lock(loop->queue.mutex);
            auto& events = loop->queue.events;
            auto it = std::find_if(events.begin(), events.end(), [&](EventRef e) { return Matches(e, numTypes, list); });
            if (it != events.end()) {
                EventRef event = *it;
                // Without pulling, the event stays queued and the caller gets a pointer but no
                // reference of its own.
                if (pullEvent)
                    events.erase(it); // the queue's reference passes to the caller
                if (outEvent)
                    *outEvent = event;
                else if (pullEvent)
                    ReleaseEvent(event);
                return noErr;
            }
        }
        // Serve timers and sources at least once, even without waiting.
        if (served && platform::clock::Now() >= deadline)
            return eventLoopTimedOutErr;
        // Returns as soon as a source is handled, such as the one a post signals, and the queue is
        // searched again. With timeout 0 the queue is searched, the run loop served once, and the
        // queue searched a second time before timing out.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, SecondsUntil(deadline), true);
        served = true;
    }
}

EventTargetRef GetEventDispatcherTarget(void)
{
    static auto* dispatcher = new OpaqueEventTargetRef(); // lives as long as the process
    return dispatcher;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef)
{
    if (!target || !handler || (numTypes && !list))
        return paramErr;
    auto h = std::make_shared<OpaqueEventHandlerRef>();
    h->target = target;
    h->proc = handler;
    h->types.assign(list, list + numTypes);
    h->anyType = numTypes == 0;
    h->userData = userData;
    std::lock_guard lock(HandlerMutex());
    // Added at the end; a send copies the list backwards, which is what makes the newest handler
    // the first to be asked.
    target->handlers.push_back(h);
    if (outRef)
        *outRef = h.get();
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler)
{
    if (!handler)
        return paramErr;
    std::lock_guard lock(HandlerMutex());
    auto& list = handler->target->handlers;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& h) { return h.get() == handler; });
    if (it == list.end())
        return paramErr;
    // A handler may remove itself from inside its own call: the running pass still has a reference
    // to it.
    list.erase(it);
    return noErr;
}

OSStatus RemoveEventTypesFromHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list)
{
    if (!handler || (numTypes && !list))
        return paramErr;
    std::lock_guard lock(HandlerMutex());
    auto& types = handler->types;
    // A handler left with no types stays installed but is asked for nothing. One installed for
    // every type has an empty list, so this does not narrow it.
    for (ItemCount i = 0; i < numTypes; ++i)
        types.erase(std::remove_if(types.begin(), types.end(),
                                   [&](const EventTypeSpec& t) {
                                       return t.eventClass == list[i].eventClass && t.eventKind == list[i].eventKind;
                                   }),
                    types.end());
    return noErr;
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target)
{
    if (!event || !target)
        return paramErr;
    // The event holds its post target: one whose window was released before
    // the event's turn is still there to be asked, and the event is dropped
    // before any handler, the dispatcher's included, sees it.
    EventTargetRef postTarget = nullptr;
    // This copies the pointer without taking a reference; the one the event has keeps the target
    // alive, so the caller must keep the event during the send.
    if (GetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, nullptr, sizeof postTarget, nullptr,
                          &postTarget) != noErr)
        postTarget = nullptr;
    const bool toDispatcher = target == GetEventDispatcherTarget();
    if (target->disposed || (toDispatcher && postTarget && postTarget->disposed)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_NOTICE,
                              "Carbon events: an event (class 0x%08X, kind %u) for a released target is dropped\n",
                              unsigned(event->eventClass), unsigned(event->eventKind));
        return eventNotHandledErr;
    }
    // Retained because a handler may dispose the target, and RunChain reads its disposed flag
    // after each handler.
    OpaqueEventHandlerCallRef call{Retain(target), {}, 0, false};
    {
        // Only the copying is locked. Handlers run afterwards and may install or remove handlers,
        // which takes the same mutex.
        std::lock_guard lock(HandlerMutex());
        call.handlers.assign(target->handlers.rbegin(), target->handlers.rend());
    }
    OSStatus status = RunChain(call, event);
    Release(target);
    // What the dispatcher's own handlers leave goes to the event's post target.
    if (status == eventNotHandledErr && toDispatcher && postTarget && postTarget != target)
        status = SendEventToEventTarget(event, postTarget);
    return status;
}

OSStatus CallNextEventHandler(EventHandlerCallRef next, EventRef event)
{
    if (!next || !event)
        return paramErr;
    next->passedOn = true;
    // Starts at the first handler after the calling one and leaves the caller's position as it
    // was. The reference passed in lives on RunChain's stack, so it is valid only while the
    // handler that received it is running.
    OpaqueEventHandlerCallRef rest{next->target, next->handlers, next->next, false};
    return RunChain(rest, event);
}

OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, ByteCount size, const void* data)
{
    if (!event || (size && !data))
        return paramErr;
    auto& value = event->parameters[name];
    EventTargetRef replaced = TargetIn(value);
    value.type = type;
    value.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // The new target is retained before the old one is released. If both are the same and this
    // event has the last reference, the other order would delete the target and then store a
    // dangling pointer.
    Retain(TargetIn(value));
    Release(replaced);
    return noErr;
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize,
                           void* outData)
{
    if (!event)
        return paramErr;
    auto it = event->parameters.find(name);
    if (it == event->parameters.end())
        return eventParameterNotFoundErr;
    // Values are not converted: the type asked for must be the stored one or the wild card.
    if (desiredType != typeWildCard && desiredType != it->second.type)
        return errAECoercionFail;
    if (outActualType)
        *outActualType = it->second.type;
    if (outActualSize)
        *outActualSize = ByteCount(it->second.bytes.size());
    // Copies no more than fits, while the size reported above is the full one: an 8-byte value
    // read into 4 bytes copies 4 and reports 8. Passing no buffer just asks for type and size.
    if (outData)
        std::memcpy(outData, it->second.bytes.data(), std::min<size_t>(bufferSize, it->second.bytes.size()));
    return noErr;
}

} // extern "C"

namespace platform::carbon {

EventTargetRef NewEventTarget() { return new OpaqueEventTargetRef(); }

void DisposeEventTarget(EventTargetRef target)
{
    if (!target)
        return;
    std::vector<std::shared_ptr<OpaqueEventHandlerRef>> dropped; // handlers still running keep their own references
    {
        std::lock_guard lock(HandlerMutex());
        // A pass already under way on this target reads the flag before each handler and stops
        // there, although its own copy of the list is still full.
        target->disposed = true;
        dropped.swap(target->handlers);
    }
    Release(target); // events still naming it keep it until they go
}

} // namespace platform::carbon
