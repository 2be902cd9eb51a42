#pragma once
// The service's dispatch lock: the requests of all clients of one device run
// one at a time, and the device's teardowns (system sleep, the device's end)
// run with them.
//
// Rule: a teardown never waits for a request. When nobody holds the lock the
// teardown takes it and runs at once; when someone holds it, the teardown is
// left to the holder, which runs it before it lets the lock go. So a request
// that meets a teardown either ran whole before it (its changes, a
// configuration or a stream start included, are then undone by the
// teardown) or begins after it (it waits for the lock and finds the device
// torn down). A teardown must not wait: the device's end may come on the
// bus's own thread, which a request under way may be waiting for. (The
// system's sleep comes on the power thread, which no request waits for: the
// service holds the lock there as a request does, so the sleep's teardown,
// left to that hold, has run when the power manager hears the answer.)
//
// Requests wait for the lock by polling (20 ms sleeps). A lock whose state
// could not be allocated serialises nothing and runs every teardown at once.
#include "drivers/kernel/support/KernelNamespace.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class DispatchLock {
public:
    // The teardowns a holder may be left with; run in this order.
    enum Teardown : uint32_t { kSleep = 1u << 0, kEnd = 1u << 1 };
    using Runner = void (*)(void* owner, Teardown teardown);

    DispatchLock(Runner runner, void* owner);
    ~DispatchLock();
    DispatchLock(const DispatchLock&) = delete;
    DispatchLock& operator=(const DispatchLock&) = delete;

    void lock();
    [[nodiscard]] bool trylock();
    // Runs the teardowns left meanwhile, then lets the lock go.
    void unlock();
    // Runs `teardown` at once under the lock when it is free (true), or
    // leaves it to the holder (false).
    bool runOrLeave(Teardown teardown);

private:
    void run(uint32_t teardowns);

    IOLock* mState = nullptr;
    bool mHeld = false;
    uint32_t mLeft = 0;
    Runner mRunner;
    void* mOwner;
};

TALVO_KERNEL_END
