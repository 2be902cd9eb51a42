#pragma once
// The calls of one connection (user client) against its close.
//
// Rule: a call enters the gate before it reads anything of the connection
// (its service, its device, its rings) and leaves when it returns; a close
// shuts the gate and then waits until no call is inside; a call that finds
// the gate shut is refused. So a call either runs whole against the service
// the connection had when the call began, or is refused, and a close tears
// the connection down only once none of its calls runs. Entering and
// leaving take no lock and allocate nothing; only the close waits (1 ms
// sleeps). A connection's own call never closes it (the close would wait
// for that call).
#include "drivers/kernel/support/KernelNamespace.h"

#include <atomic>
#include <cstdint>

TALVO_KERNEL_BEGIN

class ClientCallGate {
public:
    // False once the gate is shut.
    [[nodiscard]] bool enter();
    void leave();
    // Shuts the gate and waits for the calls inside; false when it was shut
    // already (the first close tears down, a second does nothing).
    [[nodiscard]] bool shut();
    bool isShut() const { return (mState.load(std::memory_order_acquire) & kShut) != 0; }

    // One call for its lifetime; false when refused.
    class Call {
    public:
        explicit Call(ClientCallGate& gate) : mGate(gate), mEntered(gate.enter()) {}
        ~Call()
        {
            if (mEntered)
                mGate.leave();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        explicit operator bool() const { return mEntered; }

    private:
        ClientCallGate& mGate;
        bool mEntered;
    };

private:
    static constexpr uint32_t kShut = 0x80000000u;
    // The shut bit and the number of calls inside.
    std::atomic<uint32_t> mState{0};
};

TALVO_KERNEL_END
