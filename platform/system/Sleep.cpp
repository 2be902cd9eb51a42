#include "platform/system/Sleep.h"
#include "platform/system/VirtualTime.h"

#include <chrono>
#include <thread>

namespace platform {

using clock::detail::State;

namespace {
// Under the virtual clock a waiter also re-checks its condition at this real
// interval, so a notification racing with its registration is never lost
// (the clock notifies the condition when it passes the wake time).
constexpr auto kVirtualPollSlice = std::chrono::microseconds(500);

std::chrono::steady_clock::time_point RealDeadline(uint64_t deadlineNs)
{
    uint64_t now = clock::detail::RealNow();
    uint64_t delta = deadlineNs > now ? deadlineNs - now : 0;
    constexpr uint64_t kMax = uint64_t(365) * 24 * 3600 * clock::kNsPerSec;
    if (delta > kMax)
        delta = kMax;
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(delta);
}
} // namespace

void SleepUntil(uint64_t deadlineNs)
{
    auto& vt = State();
    std::unique_lock lock(vt.mutex);
    if (!vt.isVirtual) {
        lock.unlock();
        std::this_thread::sleep_until(RealDeadline(deadlineNs));
        return;
    }
    if (vt.sleepAdvances) {
        if (deadlineNs > vt.now) {
            vt.now = deadlineNs;
            vt.changed.notify_all();
        }
        return;
    }
    auto it = clock::detail::Register(vt, deadlineNs);
    vt.changed.wait(lock, [&] { return !vt.isVirtual || vt.now >= deadlineNs; });
    clock::detail::Unregister(vt, it);
}

void SleepFor(uint64_t ns)
{
    uint64_t now = clock::Now();
    SleepUntil(ns > UINT64_MAX - now ? UINT64_MAX : now + ns);
}

bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               uint64_t deadlineNs, const std::function<bool()>& ready)
{
    auto& vt = State();
    bool isVirtual;
    {
        std::lock_guard g(vt.mutex);
        isVirtual = vt.isVirtual;
    }
    if (!isVirtual) {
        if (deadlineNs == UINT64_MAX) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_until(lock, RealDeadline(deadlineNs), ready);
    }

    clock::detail::SleeperMap::iterator it;
    bool registered = false;
    for (;;) {
        if (ready())
            break;
        {
            std::lock_guard g(vt.mutex);
            if (!vt.isVirtual || vt.now >= deadlineNs)
                break;
            if (vt.sleepAdvances) {
                vt.now = deadlineNs;
                vt.changed.notify_all();
                break;
            }
            if (!registered) {
                it = clock::detail::Register(vt, deadlineNs, &cv);
                registered = true;
            }
        }
        cv.wait_for(lock, kVirtualPollSlice);
    }
    if (registered) {
        std::lock_guard g(vt.mutex);
        clock::detail::Unregister(vt, it);
    }
    return ready();
}

} // namespace platform
