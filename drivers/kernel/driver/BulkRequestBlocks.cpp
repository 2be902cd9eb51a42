/*
 * Manages the life of the buffers that bulk transfers use: claiming a block, laying out its
 * packets, noting its completion and deleting it once nobody holds it. An audio block gets its
 * buffer from allocData, is claimed by useIn or useOut, is given back by complete, and can be
 * claimed again after its use number is cleared. Plain blocks are claimed and given back by a
 * counter alone and are handed out from a pool. In both kinds an atomic counter decides who owns
 * the block, and a one-time flag keeps two paths from deleting it twice.
 */
#include "drivers/kernel/driver/BulkRequestBlocks.h"

#include "drivers/kernel/driver/BulkOutputLayout.h"
#include "drivers/kernel/driver/StreamGate.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

[[nodiscard]] IOBufferMemoryDescriptor* allocTransferBuffer(uint32_t bytes)
{
    // Physically contiguous and below 4 GB when possible, else only contiguous.
    if (IOBufferMemoryDescriptor* d = IOBufferMemoryDescriptor::withCapacity(bytes, kIODirectionInOut, true))
        return d;
    IOLog("AudioBulkIRP::allocData buffer allocation inTaskWithPhysicalMask failed, try withOptions.\n");
    return IOBufferMemoryDescriptor::withOptions(kIOMemoryPhysicallyContiguous, bytes, 4096);
}

uint32_t loadWord(const uint8_t* at)
{
    uint32_t v = 0;
    __atomic_load(reinterpret_cast<const uint32_t*>(at), &v, __ATOMIC_ACQUIRE);
    return v;
}

void storeWord(uint8_t* at, uint32_t v) { __atomic_store(reinterpret_cast<uint32_t*>(at), &v, __ATOMIC_RELEASE); }

} // namespace

// ---- AudioBulkIRP ------------------------------------------------------------

AudioBulkIRP::~AudioBulkIRP() { term(); }

// The buffer pointers are overwritten without a release, so this must run before allocData, not on
// a block that already has a buffer.
void AudioBulkIRP::init(QvDevice* device, StreamGate* gate)
{
    mGate.set(gate);
    mpDevice = device;
    mPipe = nullptr;
    mDataDescriptor = nullptr;
    mData = nullptr;
    mDataSize = 0;
    mPacketBytes = 0;
    mUseCounter.store(0);
    mUseNumber = 0;
}

// The pipe itself is not compared: a different pipe with the same packet size can keep the buffer.
bool AudioBulkIRP::fits(const QvPipeDescriptor* pipe, uint32_t packets) const
{
    return pipe && mDataDescriptor && mPacketBytes == pipe->m_uMaxPacketSize && mPackets == packets;
}

bool AudioBulkIRP::allocData(QvPipeDescriptor* pipe, uint32_t packets, bool sideBand)
{
    if (!pipe) {
        IOLog("allocData no pipe\n");
        return false;
    }
    if (mUseCounter.load() > 0) {
        IOLog("AudioBulkIRP::allocData block still on the bus\n");
        return false;
    }
    if (fits(pipe, packets)) {
        // The buffer is laid out for the pipe's packets already.
        mPipe = pipe;
        // The side band is not part of the fit, so a kept buffer still has to take over the new
        // setting.
        mbSideBand = sideBand;
        return true;
    }
    // A buffer made for other packets (another configuration's pipe) goes:
    // the block is laid out for the pipe in force.
    freeBuffer();
    // 20 packets of 512 bytes give a buffer of 10240 bytes.
    const uint32_t size = packets * pipe->m_uMaxPacketSize;
    if (size == 0)
        return false;
    // The device's packet size bounds the buffer: a block never writes past
    // a packet of it.
    if (pipe->m_uMaxPacketSize < leastPacketBytes(pipe->isInput(), sideBand, pipe->m_uMaxPacketSize)) {
        IOLog("AudioBulkIRP::allocData packets of %d bytes cannot hold the block's words\n",
              int(pipe->m_uMaxPacketSize));
        return false;
    }
    mDataDescriptor = allocTransferBuffer(size);
    if (!mDataDescriptor)
        return false;
    mData = static_cast<uint8_t*>(mDataDescriptor->getBytesNoCopy());
    mDataSize = size;
    mPacketBytes = pipe->m_uMaxPacketSize;
    mPackets = packets;
    mbSideBand = sideBand;
    mPipe = pipe;
    IOLog("AudioBulkIRP::allocData mDataDescriptor:%p size:%d\n", static_cast<void*>(mDataDescriptor), int(size));
    return mData && mPipe;
}

uint32_t AudioBulkIRP::leastPacketBytes(bool input, bool sideBand, uint32_t packetSize)
{
    if (input)
        return 8; // the sentinels
    if (!sideBand)
        return 0;
    return BulkOutputLayout::leastPacketBytes(packetSize);
}

// The counter is raised first and judged by the value it had, so of two callers only the one that
// found 0 can win. On a block already in use the count goes from 1 to 2 and back to 1, and the
// caller gets 1. A use number other than 0 also refuses the block, because its last transfer has
// not been fully handled.
int32_t AudioBulkIRP::take(uint32_t number)
{
    const int32_t found = mUseCounter.fetch_add(1);
    if (found != 0 || !mData || mUseNumber != 0) {
        mUseCounter.fetch_sub(1);
        return found == 0 ? -1 : found;
    }
    mTransferedBytes = 0;
    mbCompletionCalled.store(false, std::memory_order_relaxed);
    mProcessedBlock = 0;
    // Stored after the resets, because a number other than 0 makes oldestQueued consider the
    // block.
    mUseNumber = number;
    return 0;
}

bool AudioBulkIRP::useIn(uint32_t number)
{
    if (take(number) != 0)
        return false;
    const uint32_t p = packetSize();
    // With packets of 512 bytes the two words lie at 504 and 508 of each packet.
    for (uint32_t i = 0; i < mPackets; ++i) {
        storeWord(packet(i) + p - 8, kSentinelHigh);
        storeWord(packet(i) + p - 4, kSentinelLow);
    }
    return true;
}

bool AudioBulkIRP::useOut(uint32_t number, bool logError)
{
    if (const int32_t found = take(number); found != 0) {
        if (logError)
            IOLog("AudioBulkIRP::useOut error nUC:%d pData:%p number:%d\n", int(found < 0 ? 0 : found),
                  static_cast<void*>(mData), int(mUseNumber.load()));
        return false;
    }
    const uint32_t p = packetSize();
    for (uint32_t i = 0; mbSideBand && i < mPackets; ++i)
        BulkOutputLayout::writeSideBandDefaults(packet(i), p);
    return true;
}

bool AudioBulkIRP::sentinelsIntact(uint32_t index) const
{
    const uint8_t* at = packet(index) + packetSize() - 8;
    return loadWord(at) == kSentinelHigh && loadWord(at + 4) == kSentinelLow;
}

uint32_t AudioBulkIRP::arrivedPackets() const
{
    // A short packet can leave its sentinels in place, so after the completion the flag decides
    // and not the words.
    if (completionCalled())
        return mPackets;
    // Scans from the end down to the packets already handled. If 4 of 20 are handled and packet 7
    // is the last one overwritten, the result is 8, even if packet 5 still shows its sentinels.
    for (uint32_t i = mPackets; i-- > mProcessedBlock;)
        if (!sentinelsIntact(i))
            return i + 1;
    return 0;
}

void AudioBulkIRP::unuse()
{
    int32_t value = mUseCounter.load();
    // A failed exchange reloads the value, so the loop tries again with the current count and
    // never takes it below 0.
    while (value > 0 && !mUseCounter.compare_exchange_weak(value, value - 1)) {
    }
    if (value <= 0)
        IOLog("USB: %s\n", "AudioBulkIRP::unuse() - mUseCounter <= 0");
}

void AudioBulkIRP::complete(int status, uint32_t remaining)
{
    mStatus = uint32_t(status);
    // With 10240 bytes queued and 240 remaining, 10000 were transferred; a remainder larger than
    // the buffer gives 0.
    mTransferedBytes = uint32_t(mDataSize > remaining ? mDataSize - remaining : 0);
    // The release store pairs with the acquire load in completionCalled: whoever sees the flag
    // also sees the status and byte count stored above.
    mbCompletionCalled.store(true, std::memory_order_release);
    unuse();
    // The device may have let the block go while this completion ran.
    if (mbOrphaned.load() && mUseCounter.load() <= 0)
        releaseOnce();
}

void AudioBulkIRP::prepare(const AuIrpInit&)
{
    if (mUseCounter.load() > 0) {
        IOLog("USB: %s\n", "FATAL AudioBulkIRP::prepare - IRP is used !!");
        return;
    }
    // Clearing the number is what lets take accept the block again.
    mUseNumber = 0;
}

// cancel is empty, so nothing here waits for a transfer; the bus must be done with the buffer
// beforehand.
void AudioBulkIRP::term()
{
    cancel();
    freeBuffer();
}

void AudioBulkIRP::freeBuffer()
{
    if (mDataDescriptor)
        mDataDescriptor->release();
    mDataDescriptor = nullptr;
    mPipe = nullptr;
    mData = nullptr;
    mDataSize = 0;
    // With a packet size of 0 and no descriptor, fits fails and the next allocData makes a new
    // buffer.
    mPacketBytes = 0;
}

void AudioBulkIRP::releaseOnce()
{
    // The device's end and the completion can both find the counter at 0; only the first to set
    // the flag deletes.
    if (!mbReleased.exchange(true))
        delete this;
}

void AudioBulkIRP::orphan()
{
    // The mark is set before the counter is read, while complete lowers the counter before it
    // reads the mark, so at least one side sees both.
    mbOrphaned.store(true);
    if (mUseCounter.load() <= 0)
        releaseOnce();
}

// On true the use has already been given back and the block may be deleted, so the caller must
// neither call complete nor touch the block again.
bool AudioBulkIRP::retireIfOrphaned()
{
    if (!mbOrphaned.load())
        return false;
    mbCompletionCalled.store(true);
    unuse();
    if (mUseCounter.load() <= 0)
        releaseOnce();
    return true;
}

// ---- BulkRB ------------------------------------------------------------------

BulkRB::BulkRB(void* owner, uint16_t size, const char* kind) : mpOwner(owner), mLength(size), mKind(kind)
{
    // If this fails, m_pData stays null and isInitialized reports false.
    mDataDescriptor = IOBufferMemoryDescriptor::withOptions(kIOMemoryPhysicallyContiguous, size, 4096);
    if (mDataDescriptor)
        m_pData = static_cast<uint8_t*>(mDataDescriptor->getBytesNoCopy());
}

BulkRB::~BulkRB()
{
    if (mDataDescriptor)
        mDataDescriptor->release();
}

bool BulkRB::use()
{
    if (mUseCounter.fetch_add(1) == 0)
        return true;
    mUseCounter.fetch_sub(1);
    return false;
}

void BulkRB::unuse()
{
    int32_t value = mUseCounter.load();
    while (value > 0 && !mUseCounter.compare_exchange_weak(value, value - 1)) {
    }
    // After the exchange, value still holds the count from before it, so 1 means this call ended
    // the last use. A call on an idle block finds 0 and deletes nothing.
    if (value == 1 && mbAutoDelete.load() && !mbReleased.exchange(true)) {
        IOLog("USB: AUTODELETE %s  0x%p\n", mKind, static_cast<void*>(this));
        delete this;
    }
}

// Passing false only withdraws the mark; passing true on an idle block deletes it, so the caller
// must not use the pointer afterwards.
void BulkRB::setAutoDeleteOnCompletion(bool on)
{
    mbAutoDelete.store(on);
    if (on && mUseCounter.load() == 0 && !mbReleased.exchange(true)) {
        // Not in use: no use will end, so the block goes now.
        IOLog("USB: AUTODELETE %s (setAutoDeleteOnCompletion) 0x%p\n", mKind, static_cast<void*>(this));
        delete this;
    }
}

void BulkRB::retire()
{
    mbAutoDelete.store(true);
    if (mUseCounter.load() == 0 && !mbReleased.exchange(true))
        delete this;
}

// ---- RequestBlockPool -----------------------------------------------------------

void RequestBlockPool::drain()
{
    while (mBlocks.getCount() > 0) {
        auto* block = static_cast<BulkRB*>(mBlocks.atPos(mBlocks.getCount() - 1));
        // Removed before retire, which may delete the block, so the pool never holds a dangling
        // pointer.
        mBlocks.remove(block);
        block->retire();
    }
}

BulkRB* RequestBlockPool::takeFree()
{
    for (int i = 0; i < mBlocks.getCount(); ++i) {
        auto* block = static_cast<BulkRB*>(mBlocks.atPos(i));
        // use tests and claims in one step, so the block returned is already taken and must be
        // given back with unuse.
        if (block && block->use())
            return block;
    }
    return nullptr;
}

TALVO_KERNEL_END
