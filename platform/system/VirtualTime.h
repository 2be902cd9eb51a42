#pragma once
// Internal to platform/system: the shared state of the virtual clock that the
// host clock, the sleeper, conditions and threads all use.
//
// Every virtual wait registers a sleeper under the state's mutex and blocks
// on its thread's own wake-up condition with that mutex, so a wake (the
// clock passing the wake time, or a notification of the condition the
// sleeper waits on) can never be lost between registration and wait.
//
// Threads started through platform::Thread, and any thread that declares
// itself (clock::ScopedParticipant), take part in the simulation. With
// auto-advance on, the clock moves to the next wake time when, and only
// when, every such thread waits on the clock (a sleep, a timed or untimed
// wait on a platform condition, a join): virtual time then never passes
// while one of them works, however slow the machine.
//
// With auto-advance on, the participants also run one at a time: a woken
// participant (by time, by a notification, or a new thread starting) joins
// a queue and runs only once it holds the turn, which passes on, in wake
// order, when its holder waits on the clock again or leaves. So the
// threads' work interleaves the same way on every run, whatever the
// machine's cores and load, and each run gives the same virtual times.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform::clock::detail {

// A participant's place in the queue for the turn (one per thread, linked
// in place: queueing allocates nothing, as a real-time thread's notify may
// queue a woken participant).
struct TurnNode {
    std::condition_variable* wake = nullptr; // the thread's own wake-up
    TurnNode* next = nullptr;
    bool queued = false;
};

struct Sleeper {
    // The clock step that woke it through its wake time (0: not by time).
    int wokenAt = 0;
    // Woken (by time or by a notification) and not yet back from its wait.
    bool woken = false;
    // Registered by a thread that takes part in the simulation.
    bool participant = false;
    // The condition it waits on (null for a plain sleep).
    const void* key = nullptr;
    // The waiting thread's own wake-up, waited on with the state's mutex.
    std::condition_variable* wake = nullptr;
    // The waiting thread's place in the queue for the turn.
    TurnNode* turnNode = nullptr;
};
using SleeperMap = std::multimap<uint64_t, Sleeper>;

struct VirtualTime {
    std::mutex mutex;
    std::condition_variable changed; // a sleeper came or went (WaitForSleepers)
    size_t watchers = 0;             // threads waiting on `changed`
    // Read without the mutex by Now(), so reading the clock never blocks
    // (audio and service threads read it every cycle); written under it.
    std::atomic<bool> isVirtual{false};
    bool sleepAdvances = false;
    std::atomic<uint64_t> now{0};
    SleeperMap sleepers; // by wake time
    // Steps of the clock, and the sleepers the last step woke that have not
    // come back to a virtual wait since.
    int step = 0;
    size_t wokenBusy = 0;
    // Threads taking part in the simulation, and how many of them wait on
    // the clock and have not been woken.
    bool autoAdvance = false;
    size_t participants = 0;
    size_t idleParticipants = 0;
    // With auto-advance on: the participant whose turn it is to run (null:
    // nobody's), and the woken participants waiting for their turn, in wake
    // order (first and last of the linked queue).
    const TurnNode* turn = nullptr;
    TurnNode* turnQueueHead = nullptr;
    TurnNode* turnQueueTail = nullptr;
};

VirtualTime& State();

// Registers the calling thread as a virtual sleeper until `deadline`
// (UINT64_MAX: no wake time), waiting on `key` (null: a plain sleep); the
// returned iterator is passed back to Unregister. Caller holds State().mutex.
SleeperMap::iterator Register(VirtualTime& vt, uint64_t deadline, const void* key);
void Unregister(VirtualTime& vt, SleeperMap::iterator it);
// Blocks the calling thread (holding `lock` on State().mutex) until its
// sleeper `it` is woken or the clock turns real.
void Block(VirtualTime& vt, std::unique_lock<std::mutex>& lock, SleeperMap::iterator it);
// Wakes every sleeper waiting on `key`. Caller holds State().mutex.
void WakeWaitersOf(VirtualTime& vt, const void* key);
// Moves the virtual time to `ns` (later than now) and wakes the sleepers it
// passes. Caller holds State().mutex.
void MoveTo(VirtualTime& vt, uint64_t ns);

// The calling thread takes part in the simulation (counted once), or leaves
// it. Admit counts a thread about to start, before it runs; the new thread
// then calls Adopt. Callers do not hold the mutex.
void Admit();
void Adopt();
void Leave();
// Takes back the count of an admitted thread that never started.
void Withdraw();
bool IsParticipant();
// A sleep or timed wait of the calling thread moves the clock to its wake
// time itself: sleeping advances the clock, unless the caller is a
// participant while participants take turns (auto-advance then moves the
// clock once every participant waits, straight to the caller's wake time
// when it is the only one, and other participants' wakes on the way run
// first). Caller holds the state's mutex.
bool SleepMovesClock(const VirtualTime& vt);

uint64_t RealNow();

} // namespace platform::clock::detail
