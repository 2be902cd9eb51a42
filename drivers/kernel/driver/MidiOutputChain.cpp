/*
 * A successful begin raises the running flag and the shared counter, and end takes both back.
 */
#include "drivers/kernel/driver/MidiOutputChain.h"

TALVO_KERNEL_BEGIN

bool MidiOutputChain::begin(MidiSM* block)
{
    if (!block)
        return false;
    const int32_t old = __atomic_fetch_add(&block->uProcessCounter, 1, __ATOMIC_ACQ_REL);
    bool idle = false;
    if (old <= 0 && mRunning.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return true;
    // A refused request takes back its own count: with one chain running, 1 goes to 2 and back to
    // 1.
    __atomic_fetch_sub(&block->uProcessCounter, 1, __ATOMIC_ACQ_REL);
    return false;
}

void MidiOutputChain::end(MidiSM* block)
{
    if (!mRunning.exchange(false, std::memory_order_acq_rel))
        return;
    if (block)
        __atomic_fetch_sub(&block->uProcessCounter, 1, __ATOMIC_ACQ_REL);
}

TALVO_KERNEL_END
