#include "drivers/kernel/driver/IsocRing.h"

#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/streaming/FramePatternObserver.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>
#include <new>

TALVO_KERNEL_BEGIN

namespace {

constexpr uint32_t kCancelWaitMs = 50;

IOBufferMemoryDescriptor* allocContiguous(uint32_t bytes)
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
    checkInit();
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
    if (isInUse()) {
        IOLog("QvIsocRB::reinit while in use\n");
        setUse(0);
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

void QvIsocRB::unuse(const char* from)
{
    if (__atomic_sub_fetch(&mUseCounter, 1u, __ATOMIC_ACQ_REL) != 0)
        return;
    if (from)
        IOLog("QvIsocRB::unuse(from:%s) mUseCounter = 0\n", from);
    mbProcessed = true;
    mbCompletionDone = true;
    mStartFrame = 0;
    m_bCancel = false;
    if (mbAutoDelete) {
        IOLog("AUTODELETE QvIsocRB %p\n", static_cast<void*>(this));
        delete this;
    }
}

void QvIsocRB::setCallbackDone()
{
    mbCompletionDone = true;
    unuse();
}

void QvIsocRB::setAutoDeleteOnCompletion(bool on)
{
    mbAutoDelete = on;
    __atomic_add_fetch(&mUseCounter, 1u, __ATOMIC_ACQ_REL);
    unuse("QvIsocRB::setAutoDeleteOnCompletion");
}

// ---- IsocData --------------------------------------------------------------

void IsocData::orphan(QvIsocRB* rb)
{
    // Nobody processes the block any more: only the bus's use remains.
    if (!rb->mbProcessed) {
        rb->mbProcessed = true;
        rb->unuse();
    }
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
    mNext = mNextStartFrame = mErrorCounter = 0;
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
        if (rb)
            rb->reinit(pipe);
        else
            rb = new (std::nothrow) QvIsocRB(usb2, pipe, type);
        ok = ok && rb && rb->mbInit;
    }
    return ok;
}

void IsocData::initForStream(uint32_t startFrame)
{
    mNext = 0;
    mErrorCounter = 0;
    for (QvIsocRB*& rb : mRBs) {
        if (!rb)
            continue;
        if (rb->isInUse() && !rb->mbCompletionDone) {
            // The bus still owns the block of the last stream: it goes when
            // its completion comes back, and a new block takes its place.
            rb->m_bCancel = true;
            orphan(rb);
            rb = new (std::nothrow) QvIsocRB(mbUSB2, mpPipe, mType);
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

QvIsocRB* IsocData::next()
{
    QvIsocRB* rb = mRBs[mNext];
    if (!rb) {
        IOLog("IsocData::next() - mRBs[mNext] is NULL\n");
        return nullptr;
    }
    if (rb->isInUse()) {
        IOLog("IsocData::next() - mRBs[mNext]->isInUse()\n");
        return nullptr;
    }
    if (!rb->mbInit) {
        IOLog("IsocData::next() - !mRBs[mNext]->mbInit\n");
        return nullptr;
    }
    rb->mbCompletionDone = false;
    rb->setUse(1);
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

void IsocData::cancel(bool noWait)
{
    for (QvIsocRB*& rb : mRBs) {
        if (!rb || !rb->isInUse() || !rb->mbInit || rb->mbCompletionDone)
            continue;
        rb->m_bCancel = true;
        if (!rb->mbProcessed) {
            rb->mbProcessed = true;
            rb->unuse();
        }
        if (noWait)
            continue;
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
