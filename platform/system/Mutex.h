#pragma once
// A mutex whose blocked lockers wait on the host clock: under the rig's
// self-moving virtual clock, a thread waiting for a mutex that a sleeping
// thread holds counts as waiting, so time moves on to the holder's wake.
// Uncontended, it costs two plain mutex operations. Meets the standard
// Lockable requirements (std::lock_guard, std::unique_lock).
#include "platform/system/Condition.h"

#include <mutex>
#include <thread>

namespace platform {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    [[nodiscard]] bool try_lock();
    void unlock();

private:
    std::mutex mState;
    Condition mFreed;
    bool mLocked = false;
    unsigned mWaiters = 0;
};

// The same, recursive: its holder may lock it again and holds it until it has
// unlocked it as often.
class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock();
    [[nodiscard]] bool try_lock();
    void unlock();

private:
    std::mutex mState;
    Condition mFreed;
    std::thread::id mOwner;
    unsigned mDepth = 0;
    unsigned mWaiters = 0;
};

} // namespace platform
