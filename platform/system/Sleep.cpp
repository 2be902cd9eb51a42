/*
 * Blocks threads on the host clock. With the real clock, sleeps and waits use the native
 * primitives; with the virtual one, a thread registers its deadline in the shared clock state,
 * blocks there and unregisters, or, where SleepMovesClock says so, moves the clock to the deadline
 * itself and goes on. vt.mutex guards that state, and WaitUntil takes it after the caller's lock,
 * not the other way round.
 */
#include "platform/system/Sleep.h"
#include "platform/system/VirtualTime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

using clock::detail::State;

namespace {

constexpr auto kRealWaitSlice = std::chrono::milliseconds(100);

std::chrono::steady_clock::time_point RealDeadline(uint64_t deadlineNs)
{
    uint64_t now = clock::detail::RealNow();
    uint64_t delta = deadlineNs > now ? deadlineNs - now : 0;
    // Capped at 365 days so that adding the delta to the steady clock can't overflow.
    constexpr uint64_t kMax = uint64_t(365) * 24 * 3600 * clock::kNsPerSec;
    if (delta > kMax)
        delta = kMax;
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(delta);
}

} // namespace

void Condition::notify_all()
{
    auto& vt = State();
    if (vt.isVirtual.load(std::memory_order_acquire)) {
        std::lock_guard lock(vt.mutex);
        clock::detail::WakeWaitersOf(vt, this);
    }
    mNative.notify_all();
}

void Condition::notify_one()
{
    auto& vt = State();
    if (vt.isVirtual.load(std::memory_order_acquire)) {
        std::lock_guard lock(vt.mutex);
        // The same call as in notify_all: a waiter woken without need tests ready() again in
        // WaitUntil.
        clock::detail::WakeWaitersOf(vt, this);
    }
    // Also needed under the virtual clock: a waiter may still be in a real-time slice begun before
    // the switch.
    mNative.notify_one();
}

void SleepUntil(uint64_t deadlineNs)
{
    auto& vt = State();
    std::unique_lock lock(vt.mutex);
    if (!vt.isVirtual) {
        lock.unlock();
        std::this_thread::sleep_until(RealDeadline(deadlineNs));
        return;
    }
    if (clock::detail::SleepMovesClock(vt)) {
        if (deadlineNs > vt.now && deadlineNs != UINT64_MAX)
            clock::detail::MoveTo(vt, deadlineNs);
        return;
    }
    if (vt.now >= deadlineNs)
        return;
    auto it = clock::detail::Register(vt, deadlineNs, nullptr);
    clock::detail::Block(vt, lock, it);
    clock::detail::Unregister(vt, it);
}

void Yield() { clock::YieldTurn(); }

void SleepFor(uint64_t ns)
{
    uint64_t now = clock::Now();
    // Saturates: with now = 10, a sleep of UINT64_MAX - 5 would wrap to 4, so the deadline becomes
    // UINT64_MAX.
    SleepUntil(ns > UINT64_MAX - now ? UINT64_MAX : now + ns);
}

bool WaitUntil(Condition& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineNs,
               const std::function<bool()>& ready)
{
    auto& vt = State();
    for (;;) {
        if (ready())
            return true;
        std::unique_lock clockLock(vt.mutex);
        if (!vt.isVirtual) {
            // Real time: wait in slices, so a switch to the virtual clock
            // moves this waiter into it soon after.
            clockLock.unlock();
            const auto slice = std::chrono::steady_clock::now() + kRealWaitSlice;
            const auto until = deadlineNs == UINT64_MAX ? slice : std::min(slice, RealDeadline(deadlineNs));
            cv.native().wait_until(lock, until);
            if (deadlineNs != UINT64_MAX && clock::detail::RealNow() >= deadlineNs)
                return ready();
            continue;
        }
        if (vt.now >= deadlineNs)
            break;
        if (clock::detail::SleepMovesClock(vt) && deadlineNs != UINT64_MAX) {
            // A single-threaded test: the wait ends at its deadline at once.
            clock::detail::MoveTo(vt, deadlineNs);
            break;
        }
        // Registered while `lock` is still held: a change of the state made
        // under it and notified afterwards finds this sleeper.
        auto it = clock::detail::Register(vt, deadlineNs, &cv);
        lock.unlock();
        clock::detail::Block(vt, clockLock, it);
        clock::detail::Unregister(vt, it);
        // Released before `lock` is retaken: a notifier may hold `lock` while it waits for
        // vt.mutex, and taking the two in the opposite order could deadlock.
        clockLock.unlock();
        lock.lock();
    }
    return ready();
}

} // namespace platform
