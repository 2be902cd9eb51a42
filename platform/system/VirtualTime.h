#pragma once
// Internal to platform/system: the shared state of the virtual clock that the
// host clock and the sleeper both use.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform::clock::detail {

// One virtual sleeper: the clock step that woke it (0: not yet woken) and,
// for a timed condition wait, the condition it waits on, which the clock
// notifies when it passes the wake time (else the waiter would see the new
// time only at its next real poll).
struct Sleeper {
    int wokenAt = 0;
    std::condition_variable* wait = nullptr;
};
using SleeperMap = std::multimap<uint64_t, Sleeper>;

struct VirtualTime {
    std::mutex mutex;
    std::condition_variable changed;     // time moved, or a sleeper came or went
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
};

VirtualTime& State();

// Registers the calling thread as a virtual sleeper until `deadline`; the
// returned iterator is passed back to Unregister. `wait` (optional) is the
// condition a timed wait blocks on. Caller holds State().mutex.
SleeperMap::iterator Register(VirtualTime& vt, uint64_t deadline, std::condition_variable* wait = nullptr);
void Unregister(VirtualTime& vt, SleeperMap::iterator it);
// Moves the virtual time to `ns` (later than now) and marks the sleepers it
// wakes. Caller holds State().mutex.
void MoveTo(VirtualTime& vt, uint64_t ns);

uint64_t RealNow();

} // namespace platform::clock::detail
