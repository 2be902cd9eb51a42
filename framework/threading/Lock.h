#pragma once
// An in-process recursive lock over a critical region: the holder may
// acquire it again and holds it until it has released it as often.
#include "platform/carbon/Multiprocessing.h"

#include <atomic>

namespace Morvex::Threading {

class Lock {
public:
    Lock();
    virtual ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Waits without time limit until the calling thread holds the lock.
    void Acquire();
    void Release();

private:
    std::atomic<bool> mHeld{false};
    MPCriticalRegionID mRegion = nullptr;
};

} // namespace Morvex::Threading
