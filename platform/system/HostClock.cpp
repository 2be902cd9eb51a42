#include "platform/system/HostClock.h"
#include "platform/system/VirtualTime.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <new>
#include <thread>

namespace platform::clock {
namespace detail {

// Never destroyed: threads that live as long as the process (dispatch
// queues, loggers) may still wait on it while the process exits.
VirtualTime& State()
{
    // In static storage, not on the heap: the first read of the clock may
    // come from a real-time path.
    alignas(VirtualTime) static unsigned char storage[sizeof(VirtualTime)];
    static VirtualTime* state = new (storage) VirtualTime;
    return *state;
}

namespace {
// The clock step that last woke this thread and that it has not yet answered
// by waiting again. A thread that ends instead is no longer busy either.
struct WokenAt {
    int step = 0;
    WokenAt& operator=(int s)
    {
        step = s;
        return *this;
    }
    operator int() const { return step; }
    ~WokenAt();
};
thread_local WokenAt tWokenAt;
// This thread takes part in the simulation.
thread_local bool tParticipant = false;
// This thread's own wake-up, waited on with the state's mutex.
thread_local std::condition_variable tWake;
// This thread's place in the queue for the turn.
thread_local TurnNode tTurn{&tWake};
// The node of this thread's last sleeper, kept for its next one: a wait
// registers and unregisters a sleeper, and waits come every cycle of the
// threads that run the simulation.
thread_local SleeperMap::node_type tSpareSleeper;

WokenAt::~WokenAt()
{
    if (step == 0)
        return;
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    if (step == vt.step && vt.wokenBusy > 0)
        --vt.wokenBusy;
}

// A sleeper came or went: tells the threads counting them, if any (a
// broadcast with nobody waiting still costs its call on every wait).
void NotifyWatchers(VirtualTime& vt)
{
    if (vt.watchers > 0)
        vt.changed.notify_all();
}

// Participants run one at a time while the clock moves by itself.
bool TakingTurns(const VirtualTime& vt)
{
    return vt.autoAdvance && vt.isVirtual.load(std::memory_order_relaxed);
}

TurnNode* PopTurnQueue(VirtualTime& vt)
{
    TurnNode* node = vt.turnQueueHead;
    if (!node)
        return nullptr;
    vt.turnQueueHead = node->next;
    if (!vt.turnQueueHead)
        vt.turnQueueTail = nullptr;
    node->next = nullptr;
    node->queued = false;
    return node;
}

// Nobody holds the turn: the first participant waiting for it takes it.
void GiveTurn(VirtualTime& vt)
{
    if (vt.turn)
        return;
    if (TurnNode* next = PopTurnQueue(vt)) {
        vt.turn = next;
        next->wake->notify_all();
    }
}

// The participant of `node` queues for its turn.
void QueueForTurn(VirtualTime& vt, TurnNode& node)
{
    if (!node.queued) {
        node.queued = true;
        node.next = nullptr;
        if (vt.turnQueueTail)
            vt.turnQueueTail->next = &node;
        else
            vt.turnQueueHead = &node;
        vt.turnQueueTail = &node;
    }
    GiveTurn(vt);
}

void Wake(VirtualTime& vt, Sleeper& s)
{
    if (s.woken)
        return;
    s.woken = true;
    if (s.participant && vt.idleParticipants > 0)
        --vt.idleParticipants;
    if (s.participant && s.turnNode && TakingTurns(vt)) {
        QueueForTurn(vt, *s.turnNode);
        return;
    }
    if (s.wake)
        s.wake->notify_all();
}

// The calling participant queues for its turn and waits until it holds it
// (or turns end).
void AwaitTurn(VirtualTime& vt, std::unique_lock<std::mutex>& lock)
{
    QueueForTurn(vt, tTurn);
    tWake.wait(lock, [&] { return !TakingTurns(vt) || vt.turn == &tTurn; });
}

// The turn, held by the calling thread, passes on.
void ReleaseTurn(VirtualTime& vt)
{
    if (vt.turn == &tTurn)
        vt.turn = nullptr;
}

// Ends turn-taking: every woken waiter runs.
void StopTurns(VirtualTime& vt)
{
    vt.turn = nullptr;
    while (TurnNode* node = PopTurnQueue(vt))
        node->wake->notify_all();
    NotifyWatchers(vt); // a Settle under way ends
}

// With every participant waiting on the clock, moves it to the earliest wake
// time. Nothing moves while all of them wait with no wake time: only a
// thread outside the simulation could then wake one of them.
void MaybeAdvance(VirtualTime& vt)
{
    if (!vt.autoAdvance || !vt.isVirtual.load(std::memory_order_relaxed) || vt.participants == 0 ||
        vt.idleParticipants < vt.participants || vt.turn)
        return;
    for (auto& [deadline, sleeper] : vt.sleepers) {
        if (sleeper.woken)
            continue;
        if (deadline != UINT64_MAX)
            MoveTo(vt, deadline);
        return;
    }
}
// The turn is free: the next participant waiting for it runs; with none,
// time moves on if every participant waits.
void NextTurn(VirtualTime& vt)
{
    GiveTurn(vt);
    MaybeAdvance(vt);
}
} // namespace

SleeperMap::iterator Register(VirtualTime& vt, uint64_t deadline, const void* key)
{
    if (tWokenAt != 0 && tWokenAt == vt.step && vt.wokenBusy > 0)
        --vt.wokenBusy;
    tWokenAt = 0;
    Sleeper sleeper;
    sleeper.participant = tParticipant;
    sleeper.key = key;
    sleeper.wake = &tWake;
    sleeper.turnNode = &tTurn;
    SleeperMap::iterator it;
    if (tSpareSleeper) {
        // As emplace: after the sleepers of the same wake time.
        tSpareSleeper.key() = deadline;
        tSpareSleeper.mapped() = sleeper;
        it = vt.sleepers.insert(std::move(tSpareSleeper));
    } else {
        it = vt.sleepers.emplace(deadline, sleeper);
    }
    if (sleeper.participant) {
        ++vt.idleParticipants;
        ReleaseTurn(vt);
    }
    NotifyWatchers(vt);
    NextTurn(vt);
    return it;
}

void Unregister(VirtualTime& vt, SleeperMap::iterator it)
{
    tWokenAt = it->second.wokenAt;
    if (it->second.participant && !it->second.woken && vt.idleParticipants > 0)
        --vt.idleParticipants;
    tSpareSleeper = vt.sleepers.extract(it);
    NotifyWatchers(vt);
}

void Block(VirtualTime& vt, std::unique_lock<std::mutex>& lock, SleeperMap::iterator it)
{
    const bool participant = it->second.participant;
    tWake.wait(lock, [&] {
        if (!vt.isVirtual.load(std::memory_order_relaxed))
            return true;
        if (!it->second.woken)
            return false;
        return !participant || !TakingTurns(vt) || vt.turn == &tTurn;
    });
}

void WakeWaitersOf(VirtualTime& vt, const void* key)
{
    for (auto& entry : vt.sleepers)
        if (entry.second.key == key)
            Wake(vt, entry.second);
}

void MoveTo(VirtualTime& vt, uint64_t ns)
{
    if (ns > vt.now)
        vt.now = ns;
    vt.step = vt.step == INT32_MAX ? 1 : vt.step + 1;
    vt.wokenBusy = 0;
    const uint64_t now = vt.now;
    for (auto it = vt.sleepers.begin(); it != vt.sleepers.end() && it->first <= now; ++it) {
        if (it->second.woken)
            continue;
        it->second.wokenAt = vt.step;
        ++vt.wokenBusy;
        Wake(vt, it->second);
    }
    NotifyWatchers(vt);
}

// The sleepers still waiting for their wake: one woken but not yet back
// from its wait (it has still to run) is no longer asleep, so a test that
// counts it would move the clock before the thread it drives has reached
// its next wait.
static size_t Asleep(const VirtualTime& vt)
{
    size_t asleep = 0;
    for (const auto& entry : vt.sleepers)
        asleep += entry.second.woken ? 0 : 1;
    return asleep;
}

void Admit()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    ++vt.participants;
}

void Adopt()
{
    tParticipant = true;
    auto& vt = State();
    std::unique_lock lock(vt.mutex);
    if (!TakingTurns(vt) || vt.turn == &tTurn)
        return;
    // A thread starting while participants take turns waits for its own.
    AwaitTurn(vt, lock);
}

void Leave()
{
    if (!tParticipant)
        return;
    tParticipant = false;
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    if (vt.participants > 0)
        --vt.participants;
    ReleaseTurn(vt);
    NotifyWatchers(vt); // a participant that Settle waits for has ended
    NextTurn(vt);
}

void Withdraw()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    if (vt.participants > 0)
        --vt.participants;
    NotifyWatchers(vt);
    NextTurn(vt);
}

bool IsParticipant() { return tParticipant; }

bool SleepMovesClock(const VirtualTime& vt) { return vt.sleepAdvances && !(tParticipant && TakingTurns(vt)); }

uint64_t RealNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kNsPerSec + uint64_t(ts.tv_nsec);
}

} // namespace detail

using detail::State;

uint64_t Now()
{
    auto& vt = State();
    return vt.isVirtual.load(std::memory_order_acquire) ? vt.now.load(std::memory_order_acquire)
                                                        : detail::RealNow();
}

void UseVirtual(uint64_t startNs)
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    vt.now = startNs; // before the switch, so a reader never sees a stale virtual time
    vt.sleepAdvances = false;
    vt.autoAdvance = false;
    detail::StopTurns(vt);
    vt.isVirtual = true;
    detail::NotifyWatchers(vt);
}

void UseReal()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    vt.isVirtual = false;
    vt.sleepAdvances = false;
    vt.autoAdvance = false;
    detail::StopTurns(vt);
    for (auto& entry : vt.sleepers)
        detail::Wake(vt, entry.second);
    detail::NotifyWatchers(vt);
}

bool IsVirtual()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    return vt.isVirtual;
}

void AdvanceTo(uint64_t ns)
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    if (vt.isVirtual && ns > vt.now)
        detail::MoveTo(vt, ns);
}

void Advance(uint64_t ns)
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    if (vt.isVirtual)
        detail::MoveTo(vt, vt.now + ns);
}

void SetSleepAdvances(bool on)
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    vt.sleepAdvances = on;
}

bool SleepAdvances()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    return vt.sleepAdvances;
}

void SetAutoAdvance(bool on)
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    if (on == vt.autoAdvance)
        return;
    vt.autoAdvance = on;
    if (!on) {
        detail::StopTurns(vt);
        return;
    }
    // Turns begin: the caller, if it takes part, holds the first; woken
    // participants still on their way out of a wait queue behind it.
    detail::StopTurns(vt);
    if (detail::IsParticipant())
        vt.turn = &detail::tTurn;
    for (auto& entry : vt.sleepers)
        if (entry.second.participant && entry.second.woken && entry.second.turnNode)
            detail::QueueForTurn(vt, *entry.second.turnNode);
    detail::NextTurn(vt);
}

size_t WokenBusy()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    return vt.wokenBusy;
}

size_t Sleepers()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    return detail::Asleep(vt);
}

void YieldTurn()
{
    auto& vt = State();
    std::unique_lock lock(vt.mutex);
    if (!detail::TakingTurns(vt) || vt.turn != &detail::tTurn) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    vt.turn = nullptr;
    detail::AwaitTurn(vt, lock);
}

void Settle()
{
    auto& vt = State();
    std::unique_lock lock(vt.mutex);
    if (!detail::TakingTurns(vt) || vt.turn != &detail::tTurn)
        return;
    // The turn passes on; the caller, not waiting on the clock, keeps time
    // still while the others run. Each of them ends its run by waiting on
    // the clock (Register) or ending (Leave), and tells the watchers.
    vt.turn = nullptr;
    detail::GiveTurn(vt);
    ++vt.watchers;
    vt.changed.wait(lock, [&] {
        return !detail::TakingTurns(vt) ||
               (!vt.turn && !vt.turnQueueHead && vt.idleParticipants + 1 >= vt.participants);
    });
    --vt.watchers;
    if (detail::TakingTurns(vt) && !vt.turn)
        vt.turn = &detail::tTurn;
}

bool WaitForSleepers(size_t n, uint64_t realTimeoutMs)
{
    auto& vt = State();
    std::unique_lock lock(vt.mutex);
    // A participant holding the turn lets the others run meanwhile (time
    // stays still: it does not wait on the clock), then waits for its turn.
    const bool holding = detail::TakingTurns(vt) && vt.turn == &detail::tTurn;
    if (holding) {
        vt.turn = nullptr;
        detail::GiveTurn(vt);
    }
    ++vt.watchers;
    const bool reached = vt.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                             [&] { return detail::Asleep(vt) >= n; });
    --vt.watchers;
    if (holding && detail::TakingTurns(vt) && vt.turn != &detail::tTurn) {
        detail::AwaitTurn(vt, lock);
    }
    return reached;
}

uint64_t NextWake()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    return vt.sleepers.empty() ? UINT64_MAX : vt.sleepers.begin()->first;
}

bool AdvanceToNextWake()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    if (!vt.isVirtual || vt.sleepers.empty())
        return false;
    const uint64_t wake = vt.sleepers.begin()->first;
    if (wake == UINT64_MAX)
        return false;
    detail::MoveTo(vt, wake);
    return true;
}

ScopedVirtual::ScopedVirtual(uint64_t startNs, bool sleepAdvances)
{
    UseVirtual(startNs);
    SetSleepAdvances(sleepAdvances);
}

ScopedVirtual::~ScopedVirtual() { UseReal(); }

void AdmitThread() { detail::Admit(); }
void WithdrawThread() { detail::Withdraw(); }
void ThreadBegins() { detail::Adopt(); }
void ThreadEnds() { detail::Leave(); }

ScopedParticipant::ScopedParticipant()
{
    if (detail::IsParticipant())
        return;
    detail::Admit();
    detail::Adopt();
    mJoined = true;
}

ScopedParticipant::~ScopedParticipant()
{
    if (mJoined)
        detail::Leave();
}

} // namespace platform::clock

extern "C" uint64_t mach_absolute_time(void) { return platform::clock::Now(); }

extern "C" int mach_timebase_info(mach_timebase_info_t info)
{
    if (!info)
        return 4; // KERN_INVALID_ARGUMENT
    info->numer = 1;
    info->denom = 1;
    return 0;
}
