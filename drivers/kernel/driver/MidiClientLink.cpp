/*
 * Passes one client pointer between attach, detach, take and wake by atomic operations instead of
 * a lock. attach and detach swap in the busy marker, do their work and then store the final
 * pointer, while wake only counts itself and reads. detach and take wait out the counted wake-ups
 * before the reference taken in attach is given up, by detach itself or by the caller of take.
 */
#include "drivers/kernel/driver/MidiClientLink.h"

#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/UserClients.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

namespace {
constexpr uint32_t kBusyPollMs = 1;
}

MidiClientLink::Attach MidiClientLink::attach(MidiSM* block, MidiUserClientTalvo* client)
{
    if (!block)
        return Attach::NoBlock;
    MidiUserClientTalvo* none = nullptr;
    // A null client changes nothing; the answer is Busy when the word holds a client or the busy
    // marker.
    if (!client)
        return mClient.load(std::memory_order_acquire) ? Attach::Busy : Attach::Attached;
    if (!mClient.compare_exchange_strong(none, busy(), std::memory_order_acq_rel))
        return Attach::Busy;
    reachTestPoint(DriverTestPoint::MidiAttachTaken);
    client->retain();
    // The counter and rings are reset while the word still reads busy, so no wake-up reaches the
    // new client before this is done.
    __atomic_store_n(&block->uProcessCounter, 0, __ATOMIC_RELEASE);
    block->output[0].init();
    block->output[1].init();
    block->input[0].init();
    block->input[1].init();
    mClient.store(client, std::memory_order_release);
    return Attach::Attached;
}

void MidiClientLink::detach(MidiSM* block, MidiUserClientTalvo* client)
{
    MidiUserClientTalvo* attached = client;
    // The swap succeeds only if the word equals this client, so a repeated detach returns without
    // a second release.
    if (!client || !mClient.compare_exchange_strong(attached, busy(), std::memory_order_seq_cst))
        return;
    reachTestPoint(DriverTestPoint::MidiDetachTaken);
    if (block) {
        block->input[0].close(nullptr);
        block->input[1].close(nullptr);
    }
    waitForWakes();
    mClient.store(nullptr, std::memory_order_release);
    client->release();
}

void MidiClientLink::waitForWakes() const
{
    // A wake-up signals one semaphore: it is never long.
    while (mWakes.load(std::memory_order_seq_cst) != 0) {
        reachTestPoint(DriverTestPoint::MidiDetachWaitsForWake);
        IOSleep(kBusyPollMs);
    }
}

MidiUserClientTalvo* MidiClientLink::take()
{
    // An attach or a detach under way ends first (none should run when the
    // block's owner ends: every request holds the service).
    for (;;) {
        MidiUserClientTalvo* current = mClient.load(std::memory_order_acquire);
        if (current == busy()) {
            IOSleep(kBusyPollMs);
            continue;
        }
        // With no client attached this swaps null for null and returns null; if the word changed
        // since the load, the loop reads it again.
        if (!mClient.compare_exchange_strong(current, nullptr, std::memory_order_seq_cst))
            continue;
        waitForWakes();
        return current;
    }
}

void MidiClientLink::wake()
{
    mWakes.fetch_add(1, std::memory_order_seq_cst);
    MidiUserClientTalvo* attached = mClient.load(std::memory_order_seq_cst);
    if (attached && attached != busy()) {
        reachTestPoint(DriverTestPoint::MidiClientWaking);
        attached->triggerClient();
    }
    mWakes.fetch_sub(1, std::memory_order_release);
}

MidiUserClientTalvo* MidiClientLink::client() const
{
    MidiUserClientTalvo* current = mClient.load(std::memory_order_acquire);
    return current == busy() ? nullptr : current;
}

TALVO_KERNEL_END
