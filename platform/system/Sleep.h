#pragma once
// The sleeper: every sleep and timed wait of the system goes through here so
// that it follows the host clock, real or virtual.
#include "platform/system/Condition.h"
#include "platform/system/HostClock.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

void SleepFor(uint64_t ns);
void SleepUntil(uint64_t deadlineNs);
inline void SleepMs(uint64_t ms) { SleepFor(ms * clock::kNsPerMs); }

// For a thread that spins until another one gets on: lets the others run
// first. While participants take turns under the self-moving virtual clock,
// the ones waiting for their turn run before the caller's next look (time
// does not move); elsewhere the scheduler's yield.
void Yield();

// Waits on `cv` (with `lock` held) until `ready()` is true or the host clock
// reaches `deadlineNs` (UINT64_MAX: no deadline). Returns ready()'s final
// value. Under the virtual clock the deadline is virtual time; notifications
// of `cv` still wake it.
bool WaitUntil(Condition& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineNs,
               const std::function<bool()>& ready);

inline bool WaitFor(Condition& cv, std::unique_lock<std::mutex>& lock, uint64_t timeoutNs,
                    const std::function<bool()>& ready)
{
    const uint64_t now = clock::Now();
    return WaitUntil(cv, lock, timeoutNs > UINT64_MAX - now ? UINT64_MAX : now + timeoutNs, ready);
}

// Waits with no deadline.
inline void Wait(Condition& cv, std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready)
{
    WaitUntil(cv, lock, UINT64_MAX, ready);
}

} // namespace platform
