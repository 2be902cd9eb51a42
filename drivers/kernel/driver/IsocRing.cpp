#include "drivers/kernel/driver/IsocRing.h"
#include "drivers/tools/StepLog.h"

#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/streaming/FramePatternObserver.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>
#include <new>

TALVO_KERNEL_BEGIN

namespace {

constexpr uint32_t kCancelWaitMs = 50;

[[nodiscard]] IOBufferMemoryDescriptor* allocContiguous(uint32_t bytes)
{
    return IOBufferMemoryDescriptor::withOptions(kIOMemoryPhysicallyContiguous, bytes, 4096);
}

} // namespace

// ---- QvIsocRB --------------------------------------------------------------

QvIsocRB::QvIsocRB(bool usb2, QvPipeDescriptor* pipe, EStreamingType type)
    : mbUSB2(usb2), mStreamingType(type), mpPipe(pipe)
{
    chooseGeometry();
    mDescriptor = IOBufferMemoryDescriptor::withCapacity(kHighSpeedBytes, kIODirectionInOut, true);
    if (!mDescriptor) {
        IOLog("QvIsocRB::QvIsocRB buffer allocation inTaskWithPhysicalMask failed, try withOptions.\n");
        mDescriptor = allocContiguous(kHighSpeedBytes);
        if (!mDescriptor)
            IOLog("QvIsocRB::QvIsocRB buffer allocation failed. requested bytes:%d\n", int(kHighSpeedBytes));
    }
    if (mDescriptor)
        mpBuffer = static_cast<uint8_t*>(mDescriptor->getBytesNoCopy());
    logIfFailed(checkInit(), "checkInit");
}

QvIsocRB::~QvIsocRB()
{
    if (mDescriptor)
        mDescriptor->release();
}

void QvIsocRB::chooseGeometry()
{
    mbHighSpeed = mbUSB2 && mpPipe && mpPipe->m_uInterval == 1;
    mNumFrames = mbHighSpeed ? kMaxEntries : kFullSpeedEntries;
    mBufferSize = mbHighSpeed ? kHighSpeedBytes : kFullSpeedBytes;
}

bool QvIsocRB::reinit(QvPipeDescriptor* pipe)
{
    // Only a block the bus does not hold is laid out again (IsocData::alloc
    // replaces one it holds).
    if (isInUse()) {
        IOLog("QvIsocRB::reinit while in use\n");
        return false;
    }
    mpPipe = pipe;
    chooseGeometry();
    return checkInit();
}

bool QvIsocRB::checkInit()
{
    mbInit = mpBuffer && mDescriptor && mpPipe && mpPipe->mUSBPipe;
    return mbInit;
}

void QvIsocRB::initRead()
{
    uint32_t packet = 1023;
    if (mpPipe) {
        packet = mpPipe->m_uMaxPacketSize;
        const uint32_t limit = mbUSB2 ? 1024u : 1023u;
        if (packet > limit) {
            IOLog("USB: %s\n", mbUSB2 ? "QvIsocRB::initRead iMaxPacket > 1024" : "QvIsocRB::initRead iMaxPacket > 1023");
            packet = limit;
        }
    }
    // Entries lie one packet apart; never past the buffer in use.
    if (packet * mNumFrames > mBufferSize)
        packet = mBufferSize / mNumFrames;
    for (uint32_t i = 0; i < mNumFrames; ++i) {
        mFrames[i] = {0, uint16_t(packet), 0, 0};
        mFrameInfo[i] = {0, i * packet};
        std::memset(mpBuffer + i * packet, 0xAA, packet);
    }
}

uint32_t QvIsocRB::initWrite(QvFramePatternObserver& pattern)
{
    mBytesPerFrame = pattern.mOutBytesPerFrame;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < mNumFrames; ++i) {
        uint32_t samples = pattern.nextOutputFrames();
        uint32_t bytes = samples * mBytesPerFrame;
        // A pattern value that would overrun the buffer is cut to what fits.
        if (offset + bytes > mBufferSize || bytes > 0xFFFF) {
            samples = mBytesPerFrame ? (mBufferSize - offset) / mBytesPerFrame : 0;
            bytes = samples * mBytesPerFrame;
        }
        mFrameInfo[i] = {samples, offset};
        mFrames[i] = {0, uint16_t(bytes), 0, 0};
        offset += bytes;
    }
    return offset;
}

void QvIsocRB::initWriteKeepAlive()
{
    for (uint32_t i = 0; i < mNumFrames; ++i) {
        mFrameInfo[i] = {1, i};
        mFrames[i] = {0, 1, 0, 0};
    }
}

void QvIsocRB::clearBuffer()
{
    if (mpBuffer)
        std::memset(mpBuffer, 0, mBufferSize);
}

void QvIsocRB::resetForReuse()
{
    mbProcessed.store(true, std::memory_order_relaxed);
    mbCompletionDone.store(true, std::memory_order_relaxed);
    mStartFrame.store(0, std::memory_order_relaxed);
    m_bCancel.store(false, std::memory_order_relaxed);
}

bool QvIsocRB::tryTake()
{
    uint32_t free = 0;
    return mUseCounter.compare_exchange_strong(free, 1u, std::memory_order_acq_rel, std::memory_order_acquire);
}

void QvIsocRB::markQueuedForProcessing()
{
    mUseCounter.fetch_add(1u, std::memory_order_acq_rel);
    mNextToProcess = 0;
    mbProcessed.store(false, std::memory_order_release);
}

bool QvIsocRB::finishProcessing()
{
    if (mbProcessed.exchange(true, std::memory_order_acq_rel))
        return false;
    unuse();
    return true;
}

void QvIsocRB::unuse(const char* from)
{
    uint32_t uses = mUseCounter.load(std::memory_order_acquire);
    for (;;) {
        if (uses == 0) {
            IOLog("QvIsocRB::unuse without a use\n");
            return;
        }
        if (uses > 1) {
            if (mUseCounter.compare_exchange_weak(uses, uses - 1, std::memory_order_acq_rel, std::memory_order_acquire))
                return;
            continue;
        }
        // The last use: the block is reset while still held, so that nothing
        // writes to it once the next owner may have taken it.
        resetForReuse();
        const bool autoDelete = mbAutoDelete.load(std::memory_order_acquire);
        if (!mUseCounter.compare_exchange_strong(uses, 0u, std::memory_order_acq_rel, std::memory_order_acquire))
            continue; // a use was taken meanwhile (the block being let go): that one ends last
        if (from)
            IOLog("QvIsocRB::unuse(from:%s) mUseCounter = 0\n", from);
        if (autoDelete) {
            IOLog("AUTODELETE QvIsocRB %p\n", static_cast<void*>(this));
            delete this;
        }
        return;
    }
}

void QvIsocRB::setCallbackDone()
{
    mbCompletionDone = true;
    unuse();
}

void QvIsocRB::setAutoDeleteOnCompletion(bool on)
{
    // The use is taken before the flag is set: whoever ends the last use
    // sees the flag, and the block cannot go while this call still holds it.
    mUseCounter.fetch_add(1u, std::memory_order_acq_rel);
    mbAutoDelete.store(on, std::memory_order_release);
    unuse("QvIsocRB::setAutoDeleteOnCompletion");
}

// ---- IsocData --------------------------------------------------------------

void IsocData::orphan(QvIsocRB* rb)
{
    // Nobody processes the block any more: only the bus's use remains.
    rb->finishProcessing();
    rb->setAutoDeleteOnCompletion(true);
}

bool IsocData::allocWorkBuffer()
{
    mWorkDescriptor = allocContiguous(kWorkBufferBytes);
    mpWorkBuffer = mWorkDescriptor ? static_cast<uint8_t*>(mWorkDescriptor->getBytesNoCopy()) : nullptr;
    return mpWorkBuffer != nullptr;
}

void IsocData::init()
{
    term(); // a second init lets go of what the first one made
    mNext = mNextStartFrame = mErrorCounter = mOwed = 0;
    if (!allocWorkBuffer())
        IOLog("IsocData::init buffer allocation failed. requested bytes:%d\n", int(kWorkBufferBytes));
}

bool IsocData::alloc(bool usb2, QvPipeDescriptor* pipe, PcmDecoder decoder, EStreamingType type)
{
    mDecoder = decoder;
    mbUSB2 = usb2;
    mpPipe = pipe;
    mType = type;
    if (!mpWorkBuffer && !allocWorkBuffer())
        IOLog("IsocData::alloc buffer allocation failed.\n");
    bool ok = true;
    for (QvIsocRB*& rb : mRBs) {
        if (rb && rb->isInUse()) {
            // The bus still holds the block: a transfer of the last stream,
            // cancelled or aborted, whose completion is not back yet (a
            // cancel's wait ran out, or the stop did not wait). It goes with
            // that completion, and a new block takes its place: it is never
            // queued twice nor freed while the bus holds it.
            rb->m_bCancel = true;
            orphan(rb);
            rb = nullptr;
        }
        if (rb)
            logIfFailed(rb->reinit(pipe), "reinit");
        else
            rb = makeBlock();
        ok = ok && rb && rb->mbInit;
    }
    return ok;
}

void IsocData::initForStream(uint32_t startFrame)
{
    mNext = 0;
    mErrorCounter = 0;
    mOwed = 0;
    for (QvIsocRB*& rb : mRBs) {
        if (!rb)
            continue;
        if (rb->isInUse() && !rb->mbCompletionDone) {
            // The bus still owns the block of the last stream: it goes when
            // its completion comes back, and a new block takes its place.
            rb->m_bCancel = true;
            orphan(rb);
            rb = makeBlock();
            if (!rb)
                continue;
        }
        rb->setUse(0);
        rb->mbProcessed = true;
        rb->mbCompletionDone = true;
        rb->mStartFrame = 0;
        rb->clearBuffer();
    }
    mNextStartFrame = startFrame;
}

QvIsocRB* IsocData::makeBlock()
{
    QvIsocRB* rb = new (std::nothrow) QvIsocRB(mbUSB2, mpPipe, mType);
    if (rb)
        rb->setGate(mGate);
    return rb;
}

QvIsocRB* IsocData::next()
{
    QvIsocRB* rb = mRBs[mNext];
    if (!rb) {
        IOLog("IsocData::next() - mRBs[mNext] is NULL\n");
        return nullptr;
    }
    if (!rb->mbInit && !rb->isInUse()) {
        IOLog("IsocData::next() - !mRBs[mNext]->mbInit\n");
        return nullptr;
    }
    if (!rb->tryTake()) {
        IOLog("IsocData::next() - mRBs[mNext]->isInUse()\n");
        return nullptr;
    }
    // Taken: nobody else writes to the block until it is queued.
    rb->mbCompletionDone = false;
    rb->m_bCancel = false;
    rb->mStartFrame = mNextStartFrame;
    mNextStartFrame += 4;
    mNext = (mNext + 1) % kBlocks;
    return rb;
}

QvIsocRB* IsocData::getEarliestUnprocessed()
{
    QvIsocRB* earliest = nullptr;
    for (QvIsocRB* rb : mRBs) {
        if (!rb || !rb->mbInit || rb->mbProcessed)
            continue;
        if (!earliest || int32_t(rb->mStartFrame - earliest->mStartFrame) < 0)
            earliest = rb;
    }
    return earliest;
}

void IsocData::cancel(bool noWait, StreamGate* gate)
{
    for (QvIsocRB*& rb : mRBs) {
        if (!rb || !rb->isInUse() || !rb->mbInit || rb->mbCompletionDone)
            continue;
        // Marked first, so that a completion coming meanwhile queues nothing.
        rb->m_bCancel = true;
        rb->finishProcessing();
        if (noWait)
            continue;
        if (gate)
            gate->sleep(kCancelWaitMs);
        else
            IOSleep(kCancelWaitMs);
        if (!rb)
            IOLog("IsocData::cancel mRBs[i] is NULL after wait\n");
        else if (!rb->isInUse())
            rb->m_bCancel = false;
        else
            IOLog("IsocData::cancel() isocRB is still used !\n");
    }
}

void IsocData::term()
{
    for (QvIsocRB*& rb : mRBs) {
        if (!rb)
            continue;
        if (rb->isInUse())
            orphan(rb);
        else
            delete rb;
        rb = nullptr;
    }
    if (mWorkDescriptor)
        mWorkDescriptor->release();
    mWorkDescriptor = nullptr;
    mpWorkBuffer = nullptr;
}

TALVO_KERNEL_END
