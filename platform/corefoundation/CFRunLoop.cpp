/*
 * Runs event loops that serve signalled sources and due timers, with one loop per thread and an
 * immortal one for the main thread. Run is the core: it performs sources, fires timers, then
 * sleeps on the loop's condition until the deadline, the next fire time, a signal, a wake or a
 * stop. The exported functions change loops, timers and sources under the shared mutex and wake a
 * sleeping loop so that it looks again. A loop holds a reference to each item in it, and
 * references taken off are collected and released once the mutex is free. Times are kept as
 * nanoseconds of the platform clock.
 */
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <set>
#include <unistd.h>
#include <vector>

using platform::cf::Object;

// Every loop, timer and source shares one lock: the structures are small and
// a timer or source moves between loops and threads, so one lock keeps the
// ordering simple. Callbacks always run with it released.
namespace {

// Not recursive: code holding it must not call an exported function that locks it again, nor run a
// callback or a final release.
std::mutex& LoopMutex()
{
    static std::mutex mutex;
    return mutex;
}

CFTypeID LoopType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFRunLoop");
    return type;
}
CFTypeID TimerType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFRunLoopTimer");
    return type;
}
CFTypeID SourceType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFRunLoopSource");
    return type;
}

// Modes are compared as UTF-8 text, so these two must stay equal to the exported CFSTR constants
// below.
const std::string kDefault = "kCFRunLoopDefaultMode";
const std::string kCommon = "kCFRunLoopCommonModes";

// An item added under the common modes is also served by a run in the default mode, but not by a
// run in some other named mode. The reverse does not hold: an item added under the default mode
// alone is not served by a run in the common modes.
bool Serves(const std::set<std::string>& modes, const std::string& mode)
{
    return modes.count(mode) || (mode == kDefault && modes.count(kCommon));
}

// References dropped only after the lock is released: a release may run a
// destructor that calls back into the loop.
using Deferred = std::vector<CFTypeRef>;
void ReleaseAll(const Deferred& refs)
{
    for (CFTypeRef r : refs)
        CFRelease(r);
}

} // namespace

struct __CFRunLoopTimer final : Object {
    __CFRunLoopTimer() : Object(TimerType()) {}
    // Balances the retain made when the timer was created. This is foreign code, which is why the
    // last reference must not be dropped with the mutex held.
    ~__CFRunLoopTimer() override
    {
        if (context.release && context.info)
            context.release(context.info);
    }
    // Next fire time; Run moves it forward before it calls the timer.
    uint64_t fireNs = 0;
    // Zero marks a timer that fires once. Set at creation and not changed afterwards.
    uint64_t intervalNs = 0;
    CFIndex order = 0;
    CFRunLoopTimerCallBack callout = nullptr;
    CFRunLoopTimerContext context{};
    bool valid = true;
    CFRunLoopRef loop = nullptr; // the loop holding it (a timer is in one loop at most)
};

struct __CFRunLoopSource final : Object {
    __CFRunLoopSource() : Object(SourceType()) {}
    ~__CFRunLoopSource() override
    {
        if (context.release && context.info)
            context.release(context.info);
    }
    CFIndex order = 0;
    CFRunLoopSourceContext context{};
    bool valid = true;
    // A flag and not a count: several signals before the source is served lead to one call.
    bool signalled = false;
    // Unlike a timer, a source may be in several loops. Each loop is listed once and must match an
    // entry in that loop's sources.
    std::vector<CFRunLoopRef> loops; // loops holding it
};

struct __CFRunLoop final : Object {
    __CFRunLoop() : Object(LoopType()) {}
    ~__CFRunLoop() override;

    struct TimerEntry {
        CFRunLoopTimerRef timer;
        std::set<std::string> modes;
    };
    struct SourceEntry {
        CFRunLoopSourceRef source;
        std::set<std::string> modes;
    };
    platform::Condition cv;
    std::vector<TimerEntry> timers;
    std::vector<SourceEntry> sources;
    // Modes of the runs in progress, innermost last; a callback that runs the loop again adds a
    // second one.
    std::vector<std::string> modeStack;
    // Stays set until a run consumes it, so a stop requested while the loop is idle ends the next
    // run.
    bool stopRequested = false;
    // Remembers a wake that comes while the loop is not asleep, which a bare notification would
    // lose.
    bool wakeRequested = false;
    int waiting = 0;

    void Wake()
    {
        wakeRequested = true;
        cv.notify_all();
    }
    TimerEntry* FindTimer(CFRunLoopTimerRef t)
    {
        for (auto& e : timers)
            if (e.timer == t)
                return &e;
        return nullptr;
    }
    SourceEntry* FindSource(CFRunLoopSourceRef s)
    {
        for (auto& e : sources)
            if (e.source == s)
                return &e;
        return nullptr;
    }
    // Takes a timer off this loop (lock held); its reference goes to `out`.
    void DropTimer(CFRunLoopTimerRef t, Deferred& out)
    {
        auto it = std::find_if(timers.begin(), timers.end(), [&](auto& e) { return e.timer == t; });
        if (it == timers.end())
            return;
        t->loop = nullptr;
        out.push_back(t);
        timers.erase(it);
    }
    // Lock held. Unlinks both sides, the loop's entry and the source's list, and hands the loop's
    // reference to `out` for release after unlocking.
    void DropSource(CFRunLoopSourceRef s, Deferred& out)
    {
        auto it = std::find_if(sources.begin(), sources.end(), [&](auto& e) { return e.source == s; });
        if (it == sources.end())
            return;
        std::erase(s->loops, this);
        out.push_back(s);
        sources.erase(it);
    }
    bool HasItems(const std::string& mode) const
    {
        for (auto& e : timers)
            if (Serves(e.modes, mode))
                return true;
        for (auto& e : sources)
            if (Serves(e.modes, mode))
                return true;
        return false;
    }
    // The lowest order wins, and the strict comparison gives a tie to the source added first.
    CFRunLoopSourceRef NextSignalled(const std::string& mode) const
    {
        CFRunLoopSourceRef best = nullptr;
        for (auto& e : sources)
            if (e.source->signalled && e.source->valid && Serves(e.modes, mode) &&
                (!best || e.source->order < best->order))
                best = e.source;
        return best;
    }
    // The earliest fire time wins, then the lowest order, then the timer added first. With now at
    // 300, a timer due at 100 with order 5 comes before one due at 200 with order 0.
    CFRunLoopTimerRef NextDue(const std::string& mode, uint64_t now) const
    {
        CFRunLoopTimerRef best = nullptr;
        for (auto& e : timers)
            if (e.timer->valid && Serves(e.modes, mode) && e.timer->fireNs <= now &&
                (!best || e.timer->fireNs < best->fireNs ||
                 (e.timer->fireNs == best->fireNs && e.timer->order < best->order)))
                best = e.timer;
        return best;
    }
    // UINT64_MAX when no timer serves the mode, so taking the minimum with a deadline leaves the
    // deadline.
    uint64_t NextFire(const std::string& mode) const
    {
        uint64_t next = UINT64_MAX;
        for (auto& e : timers)
            if (e.timer->valid && Serves(e.modes, mode))
                next = std::min(next, e.timer->fireNs);
        return next;
    }

    CFRunLoopRunResult Run(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled);
    void WaitForWork(const std::string& mode, uint64_t deadlineNs);
};

// Takes the mutex itself, so the last reference to a loop must be dropped without it. The items
// may outlive the loop, so their pointers back to it are cleared before they are released.
__CFRunLoop::~__CFRunLoop()
{
    Deferred drop;
    {
        std::lock_guard lock(LoopMutex());
        while (!timers.empty())
            DropTimer(timers.front().timer, drop);
        while (!sources.empty())
            DropSource(sources.front().source, drop);
    }
    ReleaseAll(drop);
}

CFRunLoopRunResult __CFRunLoop::Run(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled)
{
    using platform::clock::Now;
    uint64_t start = Now();
    uint64_t deadline;
    // Written as a negation so that NaN counts as no waiting time, like zero and negative values.
    // From 1e9 seconds on there is no deadline, which also keeps the conversion in range: 1e10
    // seconds would be 1e19 ns, too much for llround's signed 64-bit result. 0.25 seconds becomes
    // 250,000,000 ns.
    if (!(seconds > 0))
        deadline = start;
    else if (seconds >= 1e9)
        deadline = UINT64_MAX;
    else
        deadline = start + uint64_t(std::llround(seconds * 1e9));

    std::unique_lock lock(LoopMutex());
    modeStack.push_back(mode);
    CFRunLoopRunResult result;
    for (;;) {
        // The innermost run consumes the request, so one stop ends one run and an outer run goes
        // on.
        if (stopRequested) {
            stopRequested = false;
            result = kCFRunLoopRunStopped;
            break;
        }
        bool handled = false;
        while (CFRunLoopSourceRef s = NextSignalled(mode)) {
            // Cleared before the callback, so a signal sent while it runs counts as a new one. The
            // extra reference keeps the source alive if the callback removes or invalidates it.
            s->signalled = false;
            s->Retain();
            lock.unlock();
            if (s->context.perform)
                s->context.perform(s->context.info);
            CFRelease(s);
            lock.lock();
            handled = true;
            // At most one source is performed in such a run; others stay signalled for the next.
            if (returnAfterSourceHandled)
                break;
        }
        // Due timers fire in the same pass, so a run that returns after a
        // source still serves them.
        uint64_t now = Now();
        while (CFRunLoopTimerRef t = NextDue(mode, now)) {
            Deferred drop;
            if (t->intervalNs > 0) {
                // Skips missed periods and keeps the original rhythm. With fireNs 100, an interval
                // of 50 and now at 230, periods is 130 / 50 + 1 = 3, so the next fire time is 250
                // and the timer is called once. The result is later than now, which keeps this
                // timer from being picked again in the same pass.
                uint64_t periods = (now - t->fireNs) / t->intervalNs + 1;
                t->fireNs += periods * t->intervalNs;
            } else {
                // A one-shot timer is invalid and off the loop before its callback runs.
                t->valid = false;
                DropTimer(t, drop);
            }
            // Holds the timer through its own callback, in which it may be invalidated; ReleaseAll
            // gives this reference back along with the one taken from the loop.
            t->Retain();
            drop.push_back(t);
            lock.unlock();
            if (t->callout)
                t->callout(t, t->context.info);
            ReleaseAll(drop);
            lock.lock();
        }
        if (handled && returnAfterSourceHandled) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
        // Checked before the deadline: a run in a mode without items returns finished at once,
        // whatever time was allowed.
        if (!HasItems(mode)) {
            result = kCFRunLoopRunFinished;
            break;
        }
        // Callbacks ran without the mutex, so a stop or a new signal may have come in and must be
        // served before the timeout is considered.
        if (stopRequested || NextSignalled(mode))
            continue;
        now = Now();
        if (now >= deadline) {
            result = kCFRunLoopRunTimedOut;
            break;
        }
        uint64_t wake = std::min(deadline, NextFire(mode));
        // The deadline was found to be ahead, so a wake time already reached means a timer has
        // become due.
        if (wake <= now)
            continue;
        // A wake since the last wait buys one more pass instead of a sleep, since the items may
        // have changed. A run with zero seconds times out before this point and leaves the flag
        // set, which RunWhileServingRunLoop relies on.
        if (wakeRequested) {
            wakeRequested = false;
            continue;
        }
        ++waiting;
        platform::WaitUntil(cv, lock, wake,
                            [&] { return wakeRequested || stopRequested || NextSignalled(mode) != nullptr; });
        --waiting;
        // Nothing is lost by clearing this: signals and stops have their own flags, and fire times
        // are read afresh in the next pass.
        wakeRequested = false;
    }
    modeStack.pop_back();
    return result;
}

// Sleeps like Run but calls nothing. A pending signal or stop ends the wait and stays pending for
// the next run; only the wake flag is consumed.
void __CFRunLoop::WaitForWork(const std::string& mode, uint64_t deadlineNs)
{
    std::unique_lock lock(LoopMutex());
    const uint64_t wake = std::min(deadlineNs, NextFire(mode));
    ++waiting;
    platform::WaitUntil(cv, lock, wake,
                        [&] { return wakeRequested || stopRequested || NextSignalled(mode) != nullptr; });
    --waiting;
    wakeRequested = false;
}

namespace {

// The main thread's loop lives as long as the process, a constant.
CFRunLoopRef& MainLoop()
{
    static CFRunLoopRef loop = [] {
        auto* made = new __CFRunLoop();
        made->MakeImmortal();
        return made;
    }();
    return loop;
}

// Whether the calling thread is the process's first. Asked on every run-loop
// call, so each thread keeps its answer instead of two system calls each
// time; a fork starts a new generation (the child's thread is its process's
// first, whatever it was in the parent).
std::atomic<unsigned> gForkGeneration{0};
[[maybe_unused]] const int kForkGenerationHook =
    ::pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1, std::memory_order_relaxed); });

bool IsMainThread()
{
    struct Answer {
        // Differs from the first generation, 0, so a thread's first call works out the answer.
        unsigned generation = ~0u;
        bool main = false;
    };
    thread_local Answer answer;
    const unsigned generation = gForkGeneration.load(std::memory_order_relaxed);
    if (answer.generation != generation) {
        answer.generation = generation;
        answer.main = ::gettid() == ::getpid();
    }
    return answer.main;
}

// Owns a secondary thread's loop and releases it when the thread ends.
struct CurrentLoop {
    CFRunLoopRef loop = nullptr;
    ~CurrentLoop()
    {
        if (loop)
            CFRelease(loop);
    }
};

__CFRunLoop* AsLoop(CFRunLoopRef l) { return platform::cf::Cast<__CFRunLoop>(l, LoopType()); }
__CFRunLoopTimer* AsTimer(CFRunLoopTimerRef t) { return platform::cf::Cast<__CFRunLoopTimer>(t, TimerType()); }
__CFRunLoopSource* AsSource(CFRunLoopSourceRef s) { return platform::cf::Cast<__CFRunLoopSource>(s, SourceType()); }

} // namespace

namespace platform::cf {
// Times of zero or less become 0, which is already due. 1.5 becomes 1,500,000,000.
uint64_t HostNanos(CFAbsoluteTime time) { return time > 0 ? uint64_t(std::llround(time * 1e9)) : 0; }
CFAbsoluteTime AbsoluteTime(uint64_t hostNanos) { return double(hostNanos) / 1e9; }
} // namespace platform::cf

extern "C" {

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

// The same clock that Run compares fire times with, so a timer set to this value plus 2 is due two
// seconds later.
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) { return platform::cf::AbsoluteTime(platform::clock::Now()); }

CFTypeID CFRunLoopGetTypeID(void) { return LoopType(); }
CFTypeID CFRunLoopTimerGetTypeID(void) { return TimerType(); }
CFTypeID CFRunLoopSourceGetTypeID(void) { return SourceType(); }

CFRunLoopRef CFRunLoopGetMain(void) { return MainLoop(); }

// The loop is made on the thread's first call. The thread keeps the reference, so callers must not
// release the result.
CFRunLoopRef CFRunLoopGetCurrent(void)
{
    if (IsMainThread())
        return MainLoop();
    thread_local CurrentLoop current;
    if (!current.loop)
        current.loop = new __CFRunLoop();
    return current.loop;
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled)
{
    // A null mode means the default mode.
    std::string name = mode ? platform::cf::Utf8(mode) : kDefault;
    return AsLoop(CFRunLoopGetCurrent())->Run(name, seconds, returnAfterSourceHandled);
}

void CFRunLoopRun(void)
{
    for (;;) {
        // Asks for so many seconds that Run sets no deadline; the loop ends on a stop or when the
        // default mode has no items left.
        CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
        if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished)
            return;
    }
}

} // extern "C"

namespace platform::cf {
void WaitForRunLoopWork(uint64_t deadlineNs)
{
    AsLoop(CFRunLoopGetCurrent())->WaitForWork(kDefault, deadlineNs);
}

// Runs the work on another thread while the caller goes on serving its own loop, and returns once
// the work is done. A stop request ends only one short run, not the wait for the work.
void RunWhileServingRunLoop(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    platform::Thread worker([&] {
        work();
        // Set before the wake, so a caller roused by it finds the flag set. If the wake comes
        // between the caller's test and its wait, wakeRequested makes that wait return at once.
        done.store(true, std::memory_order_release);
        CFRunLoopWakeUp(loop);
    });
    while (!done.load(std::memory_order_acquire)) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0, true);
        if (!done.load(std::memory_order_acquire))
            WaitForRunLoopWork(UINT64_MAX);
    }
    // The worker still uses local variables here after setting the flag, so they must not go away
    // before it ends.
    worker.join();
}

// Does nothing when the thread's loop is already running, so a call from inside a callback does
// not start a nested run.
void ServeDueRunLoopWork()
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    {
        // The scope ends before the run below, which takes the same mutex.
        std::lock_guard lock(LoopMutex());
        if (!AsLoop(loop)->modeStack.empty())
            return;
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0, false);
}
} // namespace platform::cf

extern "C" {

void CFRunLoopStop(CFRunLoopRef loop)
{
    auto* l = AsLoop(loop);
    if (!l)
        return;
    std::lock_guard lock(LoopMutex());
    l->stopRequested = true;
    // No wake flag is needed, because the waits test stopRequested themselves.
    l->cv.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef loop)
{
    auto* l = AsLoop(loop);
    if (!l)
        return;
    std::lock_guard lock(LoopMutex());
    l->Wake();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef loop)
{
    auto* l = AsLoop(loop);
    std::lock_guard lock(LoopMutex());
    return l && l->waiting > 0;
}

// Returns the innermost mode as a new string, or null when the loop is not running. The name is
// copied out under the mutex and the string made after it is released.
CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef loop)
{
    auto* l = AsLoop(loop);
    std::string mode;
    {
        std::lock_guard lock(LoopMutex());
        if (!l || l->modeStack.empty())
            return nullptr;
        mode = l->modeStack.back();
    }
    return platform::cf::CreateString(mode);
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval, CFOptionFlags,
                                       CFIndex order, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context)
{
    auto* t = new __CFRunLoopTimer();
    t->fireNs = platform::cf::HostNanos(fireDate);
    // Zero or negative intervals make a one-shot timer; 0.5 becomes 500,000,000 ns.
    t->intervalNs = interval > 0 ? uint64_t(std::llround(interval * 1e9)) : 0;
    t->order = order;
    t->callout = callout;
    if (context) {
        t->context = *context;
        // The value returned by retain replaces the caller's pointer and is what the callbacks and
        // the final release receive.
        if (context->retain && context->info)
            t->context.info = const_cast<void*>(context->retain(context->info));
    }
    return t;
}

void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    auto* l = AsLoop(loop);
    auto* t = AsTimer(timer);
    if (!l || !t || !mode)
        return;
    std::string name = platform::cf::Utf8(mode);
    std::lock_guard lock(LoopMutex());
    // An invalidated timer cannot come back, and one held by another loop must be removed there
    // first.
    if (!t->valid || (t->loop && t->loop != l))
        return;
    // Adding a timer again only adds the mode; the loop holds one reference however many modes
    // there are.
    if (auto* e = l->FindTimer(t)) {
        e->modes.insert(name);
    } else {
        t->Retain();
        t->loop = l;
        l->timers.push_back({t, {name}});
    }
    // A sleeping loop fixed its wake time before this timer was added and has to work it out
    // again.
    l->Wake();
}

void CFRunLoopRemoveTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    auto* l = AsLoop(loop);
    auto* t = AsTimer(timer);
    if (!l || !t || !mode)
        return;
    Deferred drop;
    {
        std::lock_guard lock(LoopMutex());
        auto* e = l->FindTimer(t);
        if (!e)
            return;
        // Removes exactly the named mode: a timer added under the common modes is not removed by
        // naming the default mode. After its last mode goes it leaves the loop but stays valid and
        // can be added again.
        e->modes.erase(platform::cf::Utf8(mode));
        if (e->modes.empty())
            l->DropTimer(t, drop);
    }
    ReleaseAll(drop);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    auto* l = AsLoop(loop);
    if (!l || !mode)
        return false;
    std::lock_guard lock(LoopMutex());
    // The pointer is only compared, never followed, so it needs no type check. The answer follows
    // Serves, so a timer under the common modes is also reported for the default mode.
    auto* e = l->FindTimer(timer);
    return e && Serves(e->modes, platform::cf::Utf8(mode));
}

// Final, unlike removal. A callback already under way is not waited for.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer)
{
    auto* t = AsTimer(timer);
    if (!t)
        return;
    Deferred drop;
    {
        std::lock_guard lock(LoopMutex());
        t->valid = false;
        if (t->loop)
            AsLoop(t->loop)->DropTimer(t, drop);
    }
    ReleaseAll(drop);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer)
{
    auto* t = AsTimer(timer);
    std::lock_guard lock(LoopMutex());
    return t && t->valid;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer)
{
    auto* t = AsTimer(timer);
    std::lock_guard lock(LoopMutex());
    return t ? platform::cf::AbsoluteTime(t->fireNs) : 0;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate)
{
    auto* t = AsTimer(timer);
    if (!t)
        return;
    std::lock_guard lock(LoopMutex());
    // Run advances a repeating timer before calling it, so a date set from inside the callback
    // stands.
    t->fireNs = platform::cf::HostNanos(fireDate);
    if (t->loop)
        AsLoop(t->loop)->Wake();
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer)
{
    auto* t = AsTimer(timer);
    // Needs no mutex, since the interval does not change after creation.
    return t ? double(t->intervalNs) / 1e9 : 0;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context)
{
    if (!context)
        return nullptr;
    auto* s = new __CFRunLoopSource();
    s->order = order;
    s->context = *context;
    if (context->retain && context->info)
        s->context.info = const_cast<void*>(context->retain(context->info));
    return s;
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    auto* l = AsLoop(loop);
    auto* s = AsSource(source);
    if (!l || !s || !mode)
        return;
    std::string name = platform::cf::Utf8(mode);
    {
        std::lock_guard lock(LoopMutex());
        // The signal flag is not touched here, so a source signalled before it was added is served
        // once a loop has it.
        if (!s->valid)
            return;
        if (auto* e = l->FindSource(s)) {
            e->modes.insert(name);
        } else {
            s->Retain();
            s->loops.push_back(l);
            l->sources.push_back({s, {name}});
        }
        l->Wake();
    }
    // Called without the mutex, so it may use the run-loop functions, and on each successful add,
    // even for a mode the source already had.
    if (s->context.schedule)
        s->context.schedule(s->context.info, loop, mode);
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    auto* l = AsLoop(loop);
    auto* s = AsSource(source);
    if (!l || !s || !mode)
        return;
    Deferred drop;
    {
        std::lock_guard lock(LoopMutex());
        auto* e = l->FindSource(s);
        if (!e)
            return;
        e->modes.erase(platform::cf::Utf8(mode));
        if (e->modes.empty()) {
            s->Retain(); // kept alive for the cancel callback
            drop.push_back(s);
            l->DropSource(s, drop);
        }
    }
    // A filled list means the last mode is gone, so removing one of several modes does not call
    // cancel.
    if (!drop.empty() && s->context.cancel)
        s->context.cancel(s->context.info, loop, mode);
    ReleaseAll(drop);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    auto* l = AsLoop(loop);
    if (!l || !mode)
        return false;
    std::lock_guard lock(LoopMutex());
    auto* e = l->FindSource(source);
    return e && Serves(e->modes, platform::cf::Utf8(mode));
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source)
{
    auto* s = AsSource(source);
    if (!s)
        return;
    std::lock_guard lock(LoopMutex());
    if (!s->valid)
        return;
    s->signalled = true;
    // Each loop holding the source is woken, but they share one flag, so the first to take it
    // performs the source and the others find it cleared.
    for (CFRunLoopRef l : s->loops)
        AsLoop(l)->Wake();
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source)
{
    auto* s = AsSource(source);
    if (!s)
        return;
    Deferred drop;
    {
        std::lock_guard lock(LoopMutex());
        s->valid = false;
        s->signalled = false;
        // DropSource removes the loop from this very list, which is what brings the iteration to
        // an end.
        while (!s->loops.empty())
            AsLoop(s->loops.front())->DropSource(s, drop);
    }
    ReleaseAll(drop);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source)
{
    auto* s = AsSource(source);
    std::lock_guard lock(LoopMutex());
    return s && s->valid;
}

} // extern "C"
