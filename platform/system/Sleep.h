#pragma once
// The sleeper: every sleep and timed wait of the system goes through here so
// that it follows the host clock, real or virtual.
#include "platform/system/HostClock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

void SleepFor(uint64_t ns);
void SleepUntil(uint64_t deadlineNs);
inline void SleepMs(uint64_t ms) { SleepFor(ms * clock::kNsPerMs); }

// Waits on `cv` (with `lock` held) until `ready()` is true or the host clock
// reaches `deadlineNs`. Returns ready()'s final value. Under the virtual
// clock the deadline is virtual time; notifications of `cv` still wake it.
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               uint64_t deadlineNs, const std::function<bool()>& ready);

inline bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    uint64_t timeoutNs, const std::function<bool()>& ready)
{
    return WaitUntil(cv, lock, clock::Now() + timeoutNs, ready);
}

} // namespace platform
