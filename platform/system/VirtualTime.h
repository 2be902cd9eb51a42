#pragma once
// Internal to platform/system: the shared state of the virtual clock that the
// host clock and the sleeper both use.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform::clock::detail {

struct VirtualTime {
    std::mutex mutex;
    std::condition_variable changed;     // time moved, or a sleeper came or went
    // Read without the mutex by Now(), so reading the clock never blocks
    // (audio and service threads read it every cycle); written under it.
    std::atomic<bool> isVirtual{false};
    bool sleepAdvances = false;
    std::atomic<uint64_t> now{0};
    std::multimap<uint64_t, int> sleepers; // wake time -> step that woke it (0: not yet woken)
    // Steps of the clock, and the sleepers the last step woke that have not
    // come back to a virtual wait since.
    int step = 0;
    size_t wokenBusy = 0;
};

VirtualTime& State();

// Registers the calling thread as a virtual sleeper until `deadline`; the
// returned iterator is passed back to Unregister. Caller holds State().mutex.
std::multimap<uint64_t, int>::iterator Register(VirtualTime& vt, uint64_t deadline);
void Unregister(VirtualTime& vt, std::multimap<uint64_t, int>::iterator it);
// Moves the virtual time to `ns` (later than now) and marks the sleepers it
// wakes. Caller holds State().mutex.
void MoveTo(VirtualTime& vt, uint64_t ns);

uint64_t RealNow();

} // namespace platform::clock::detail
