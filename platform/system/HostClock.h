#pragma once
// The host clock: one monotonic time base for the whole process, in
// nanoseconds. Real by default; tests switch it to a virtual clock that only
// moves when they advance it, so every time-out and timer is deterministic.
#include <cstddef>
#include <cstdint>

namespace platform::clock {

// Current host time in nanoseconds (monotonic).
uint64_t Now();

// Switches to the virtual clock, starting at `startNs`. Threads blocked in a
// virtual sleep or timed wait wake once the clock passes their wake time.
void UseVirtual(uint64_t startNs = 1'000'000'000ull);
// Back to the real clock; wakes every virtual sleeper.
void UseReal();
bool IsVirtual();

// Virtual clock only: moves time forward and wakes the sleepers it passes.
void Advance(uint64_t ns);
// Virtual clock only: sets the time (never backwards).
void AdvanceTo(uint64_t ns);

// Single-threaded tests may let sleeping advance the virtual clock itself:
// a sleep then returns at once with the clock moved to its wake time. While
// participants take turns (SetAutoAdvance), a participant's sleep waits on
// the clock instead, which moves once every participant waits (the full-
// stack rig's manual mode: its thread's sleeps still move time, and a
// device's IO thread naps until the rig's frames reach its wake time).
void SetSleepAdvances(bool on);
[[nodiscard]] bool SleepAdvances();

// Auto-advance (the full-stack rig's threads mode): the clock moves by itself
// to the next wake time whenever every thread that takes part in the
// simulation waits on it (a virtual sleep, a wait on a platform::Condition, a
// platform::Thread join). Threads started through platform::Thread take
// part; so does a thread holding a ScopedParticipant. No real time bounds
// any of it: a participant that blocks on anything else holds time still.
// Turned off by UseVirtual and UseReal.
void SetAutoAdvance(bool on);

// The calling thread takes part in the simulation for the object's lifetime
// (nothing if it already does).
class ScopedParticipant {
public:
    ScopedParticipant();
    ~ScopedParticipant();
    ScopedParticipant(const ScopedParticipant&) = delete;
    ScopedParticipant& operator=(const ScopedParticipant&) = delete;

private:
    bool mJoined = false;
};

// For a thread started without platform::Thread (one the system code creates
// with pthread_create): AdmitThread before creating it (WithdrawThread if
// that fails), then the new thread calls ThreadBegins first and ThreadEnds
// last.
void AdmitThread();
void WithdrawThread();
void ThreadBegins();
void ThreadEnds();

// The calling participant, holding the turn, goes behind those waiting for
// theirs (time does not move); otherwise the scheduler's yield. See Yield.
void YieldTurn();

// The calling participant, holding the turn, lets every other participant
// run, one at a time as always, until each waits on the clock or has ended;
// then it takes the turn back. Time does not move meanwhile (the caller does
// not wait on the clock). Nothing to do for a thread that does not hold the
// turn. The full-stack rig's manual mode calls it after each millisecond it
// steps, so the threads the system code starts (a device's IO thread) do the
// work that millisecond gave them before the test looks. No real-time bound:
// a participant blocked on anything else holds the caller still (a hang, as
// it holds time still in the threads mode).
void Settle();

// Number of threads blocked in a virtual sleep or timed wait right now and
// not yet woken (one woken but still on its way out of the wait is not
// counted: it has still to run).
size_t Sleepers();
// Blocks (in real time, up to `realTimeoutMs`) until at least `n` threads are
// blocked in a virtual sleep or timed wait and not yet woken. Lets a test
// advance time only once the threads it drives have reached their wait.
// False on time-out.
[[nodiscard]] bool WaitForSleepers(size_t n, uint64_t realTimeoutMs = 10'000);
// Sleepers woken by the last move of the time (AdvanceTo) that have not yet
// come back to a virtual sleep or timed wait (busy, blocked elsewhere, or
// ended).
size_t WokenBusy();
// Earliest wake time among the virtual sleepers, UINT64_MAX if none.
uint64_t NextWake();
// Advances the virtual clock to the earliest wake time; false if no sleeper.
[[nodiscard]] bool AdvanceToNextWake();

// RAII switch to the virtual clock for the lifetime of a test.
class ScopedVirtual {
public:
    explicit ScopedVirtual(uint64_t startNs = 1'000'000'000ull, bool sleepAdvances = false);
    ~ScopedVirtual();
    ScopedVirtual(const ScopedVirtual&) = delete;
    ScopedVirtual& operator=(const ScopedVirtual&) = delete;
};

constexpr uint64_t kNsPerUs = 1'000;
constexpr uint64_t kNsPerMs = 1'000'000;
constexpr uint64_t kNsPerSec = 1'000'000'000;

} // namespace platform::clock

// Mach absolute time as the system code reads it. The timebase is 1/1: one
// tick is one nanosecond of the host clock.
extern "C" {
struct mach_timebase_info {
    uint32_t numer;
    uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;
uint64_t mach_absolute_time(void);
int mach_timebase_info(mach_timebase_info_t info);
}
