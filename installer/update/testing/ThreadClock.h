#pragma once
// Test support: moves the virtual clock for threads that wait on it. The
// clock goes to the next wake time only once every thread still running is
// blocked in a virtual sleep or timed wait and no thread woken by the last
// move is still busy, so no thread sees time pass while it works and the
// outcome does not depend on how the machine schedules the threads.
#include "platform/system/HostClock.h"

#include <functional>
#include <thread>

namespace installer::test {

// `running` counts the threads that have not ended; the drive ends when it
// is 0. False when the threads stopped moving (none sleeps, none ends) for
// the safety limit of virtual time.
inline bool DriveVirtualTime(const std::function<size_t()>& running, uint64_t limitNs = 3600 * platform::clock::kNsPerSec)
{
    using namespace platform::clock;
    const uint64_t end = Now() + limitNs;
    for (size_t n = running(); n > 0; n = running()) {
        if (Now() > end)
            return false;
        if (WokenBusy() == 0 && Sleepers() >= n)
            AdvanceToNextWake();
        else
            std::this_thread::yield();
    }
    return true;
}

} // namespace installer::test
