/*
 * Packs a shut bit and a count of running calls into one atomic word, so testing the bit and
 * joining the count are a single step. Once a close has set the bit the count can only fall.
 */
#include "drivers/kernel/driver/ClientCallGate.h"

#include "drivers/kernel/driver/DriverTestPoints.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

namespace {
constexpr uint32_t kCallPollMs = 1;
}

bool ClientCallGate::enter()
{
    // Counted only while the gate is open: a close that shut it never waits
    // for a call it refused.
    uint32_t state = mState.load(std::memory_order_acquire);
    do {
        if (state & kShut)
            return false;
    } while (!mState.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    return true;
}

void ClientCallGate::leave() { mState.fetch_sub(1, std::memory_order_acq_rel); }

bool ClientCallGate::shut()
{
    // fetch_or returns the word as it was before, so of two closes racing here one alone goes on.
    if (mState.fetch_or(kShut, std::memory_order_acq_rel) & kShut)
        return false;
    bool told = false;
    while ((mState.load(std::memory_order_acquire) & ~kShut) != 0) {
        if (!told) {
            told = true;
            IOLog("USB: %s\n", "close waits for the calls under way");
            reachTestPoint(DriverTestPoint::CloseWaitsForCalls);
        }
        IOSleep(kCallPollMs);
    }
    return true;
}

TALVO_KERNEL_END
