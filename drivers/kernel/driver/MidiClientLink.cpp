#include "drivers/kernel/driver/MidiClientLink.h"

#include "drivers/kernel/driver/UserClients.h"

TALVO_KERNEL_BEGIN

MidiClientLink::Attach MidiClientLink::attach(MidiSM* block, MidiUserClientTalvo* client)
{
    if (!block)
        return Attach::NoBlock;
    if (mClient.load(std::memory_order_acquire))
        return Attach::Busy;
    if (client) {
        client->retain();
        __atomic_store_n(&block->uProcessCounter, 0, __ATOMIC_RELEASE);
        block->output[0].init();
        block->output[1].init();
        block->input[0].init();
        block->input[1].init();
        mClient.store(client, std::memory_order_release);
    }
    return Attach::Attached;
}

void MidiClientLink::detach(MidiSM* block, MidiUserClientTalvo* client)
{
    if (!client || client != mClient.load(std::memory_order_acquire))
        return;
    mClient.store(nullptr, std::memory_order_release);
    client->release();
    if (block) {
        block->input[0].close(nullptr);
        block->input[1].close(nullptr);
    }
}

MidiUserClientTalvo* MidiClientLink::take()
{
    return mClient.exchange(nullptr, std::memory_order_acq_rel);
}

void MidiClientLink::wake() const
{
    if (MidiUserClientTalvo* client = mClient.load(std::memory_order_acquire))
        client->triggerClient();
}

TALVO_KERNEL_END
