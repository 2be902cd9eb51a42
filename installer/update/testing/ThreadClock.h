#pragma once
// Test support: moves the virtual clock for threads that wait on it. The
// clock goes to the next wake time only once every thread still running is
// blocked in a virtual sleep or timed wait and every thread woken by the last
// move has left its wait (no wake time at or before now is left), so no
// thread sees time pass while it works and the outcome does not depend on
// how the machine schedules the threads.
#include "platform/carbon/Multiprocessing.h"
#include "platform/system/HostClock.h"

#include <functional>
#include <thread>

namespace installer::test {

// Drives until `done` holds or `running` (the threads that have not ended)
// reaches 0; `onAdvance` runs after each move of the clock (the simulated
// bus's frames, for instance). False when `done` does not hold in the end or
// the virtual time limit passed.
[[nodiscard]] inline bool DriveVirtualTime(const std::function<size_t()>& running,
                                           const std::function<bool()>& done = {},
                                           const std::function<void()>& onAdvance = {},
                                           uint64_t limitNs = 3600 * platform::clock::kNsPerSec)
{
    using namespace platform::clock;
    const uint64_t end = Now() + limitNs;
    for (;;) {
        if (done && done())
            return true;
        const size_t n = running();
        if (n == 0)
            return !done || done();
        if (Now() > end)
            return false;
        if (Sleepers() >= n && NextWake() > Now()) {
            (void)AdvanceToNextWake(); // false only when the sleeper woke meanwhile: the loop looks again
            if (onAdvance)
                onAdvance();
        } else {
            std::this_thread::yield();
        }
    }
}

// The same over every task of the Multiprocessing stand-in (the thread
// framework's bodies, in every module of the process).
[[nodiscard]] inline bool DriveTasks(const std::function<bool()>& done = {},
                                     const std::function<void()>& onAdvance = {},
                                     uint64_t limitNs = 3600 * platform::clock::kNsPerSec)
{
    return DriveVirtualTime([] { return platform::mp::test::RunningTasks(); }, done, onAdvance, limitNs);
}

} // namespace installer::test
