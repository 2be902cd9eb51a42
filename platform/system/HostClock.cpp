#include "platform/system/HostClock.h"
#include "platform/system/VirtualTime.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform::clock {
namespace detail {

VirtualTime& State()
{
    static VirtualTime state;
    return state;
}

namespace {
// The clock step that last woke this thread and that it has not yet answered
// by waiting again.
thread_local int tWokenAt = 0;
} // namespace

SleeperMap::iterator Register(VirtualTime& vt, uint64_t deadline, std::condition_variable* wait)
{
    if (tWokenAt != 0 && tWokenAt == vt.step && vt.wokenBusy > 0)
        --vt.wokenBusy;
    tWokenAt = 0;
    auto it = vt.sleepers.emplace(deadline, Sleeper{0, wait});
    vt.changed.notify_all();
    return it;
}

void Unregister(VirtualTime& vt, SleeperMap::iterator it)
{
    tWokenAt = it->second.wokenAt;
    vt.sleepers.erase(it);
    vt.changed.notify_all();
}

void MoveTo(VirtualTime& vt, uint64_t ns)
{
    vt.now = ns;
    vt.step = vt.step == INT32_MAX ? 1 : vt.step + 1;
    vt.wokenBusy = 0;
    for (auto it = vt.sleepers.begin(); it != vt.sleepers.end() && it->first <= ns; ++it) {
        it->second.wokenAt = vt.step;
        ++vt.wokenBusy;
        // The waiter is still registered, so its condition still exists.
        if (it->second.wait)
            it->second.wait->notify_all();
    }
    vt.changed.notify_all();
}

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
    vt.isVirtual = true;
    vt.changed.notify_all();
}

void UseReal()
{
    auto& vt = State();
    std::lock_guard lock(vt.mutex);
    vt.isVirtual = false;
    vt.sleepAdvances = false;
    vt.changed.notify_all();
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
    if (vt.isVirtual) {
        vt.now += ns;
        vt.changed.notify_all();
    }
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
    return vt.sleepers.size();
}

bool WaitForSleepers(size_t n, uint64_t realTimeoutMs)
{
    auto& vt = State();
    std::unique_lock lock(vt.mutex);
    return vt.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                               [&] { return vt.sleepers.size() >= n; });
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
    uint64_t wake = vt.sleepers.begin()->first;
    if (wake > vt.now)
        vt.now = wake;
    vt.changed.notify_all();
    return true;
}

ScopedVirtual::ScopedVirtual(uint64_t startNs, bool sleepAdvances)
{
    UseVirtual(startNs);
    SetSleepAdvances(sleepAdvances);
}

ScopedVirtual::~ScopedVirtual() { UseReal(); }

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
