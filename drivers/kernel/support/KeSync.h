#pragma once
// Kernel synchronisation primitives: an atomic counter, a polling mutex with
// its scope guard, and a Mach semaphore wrapper.
#include "drivers/kernel/support/KernelNamespace.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class KeLockedCounter {
public:
    virtual ~KeLockedCounter() = default;
    uint32_t inc() { return __atomic_add_fetch(&mValue, 1, __ATOMIC_SEQ_CST); }
    uint32_t dec() { return __atomic_sub_fetch(&mValue, 1, __ATOMIC_SEQ_CST); }

    uint32_t mValue = 0;
};

// A lock taken by polling: one try, then 20 ms of sleep, until it is taken.
// For non-real-time paths only; the real-time path uses trylock. A mutex
// whose lock could not be allocated behaves as always free.
class Mutex {
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock(const char* name = nullptr);
    [[nodiscard]] bool trylock();
    void unlock();

    // Test builds: `hook` is called on a thread that found a mutex held,
    // before it waits for it (a test learns that a thread it started waits);
    // null clears it. One hook for the process; elsewhere never called.
    using WaitHook = void (*)(void* context);
    static void setWaitHook(WaitHook hook, void* context);

    IOLock* mLock = nullptr;
};

// Holds a Mutex for its lifetime.
class CriticalSection {
public:
    explicit CriticalSection(Mutex& mutex, const char* name = nullptr) : mMutex(mutex) { mMutex.lock(name); }
    virtual ~CriticalSection() { mMutex.unlock(); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    Mutex& mMutex;
};

class KeSemaphore {
public:
    KeSemaphore() = default;
    ~KeSemaphore() { close(); }
    KeSemaphore(const KeSemaphore&) = delete;
    KeSemaphore& operator=(const KeSemaphore&) = delete;

    // A first-in-first-out semaphore with value 0 in `task`.
    [[nodiscard]] bool create(task_t task);
    [[nodiscard]] bool wait();
    void signal();
    void close();
    bool isValid() const { return m_cSemaphore != nullptr; }

    semaphore_t m_cSemaphore = nullptr;
    task_t mTask = nullptr;
};

TALVO_KERNEL_END
