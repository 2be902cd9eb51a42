// The interrupt transfer mode of the framework's 30-series: plain
// interleaved 32-bit samples over an interrupt IN and an interrupt OUT
// endpoint, in the scheme of the bulk mode (transfers queued ahead, input
// read as the bus writes it, output mixed straight into queued packets, the
// input ring as the clock), without converters or side band.
//
// Completions and the service pass allocate nothing and take no blocking
// lock; they log only on failures.
#include "drivers/kernel/driver/BulkRequestBlocks.h"
#include "drivers/tools/StepLog.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/system/HostClock.h"
#include "platform/usb/IOUSBPipe.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

constexpr uint32_t kQueuedReads = 3;
constexpr uint32_t kQueuedWrites = 7;
constexpr uint32_t kInterruptStartSettleMs = 100;
constexpr uint32_t kInterruptFlushPackets = 4;
constexpr uint32_t kInterruptStopPollMs = 1;
constexpr uint32_t kInterruptStopMaxPolls = 200;

template <size_t N> AudioInterruptIRP* takeBlock(AudioInterruptIRP* const (&blocks)[N], uint32_t number, bool in)
{
    for (AudioInterruptIRP* b : blocks)
        if (b && (in ? b->useIn(number) : b->useOut(number, false)))
            return b;
    return nullptr;
}

uint32_t transferred(const AudioInterruptIRP& irp, UInt32 remaining)
{
    return uint32_t(irp.mDataSize > remaining ? irp.mDataSize - remaining : 0);
}

} // namespace

uint32_t QvDevice::interruptPackets(const QvPipeDescriptor* pipe)
{
    return pipe && pipe->isInterruptInPipe() ? kInterruptReadPackets : kInterruptWritePackets;
}

void QvDevice::interruptAudioInitIRPS()
{
    // Every block is laid out for the pipes of the configuration in force
    // (as the bulk blocks are; see the rule in UserClients.h).
    bool ok = sizeTransferBlocks(mInterruptInIRP, m_pcInterruptInPipe, interruptPackets(m_pcInterruptInPipe), false);
    ok = sizeTransferBlocks(mInterruptOutIRP, m_pcInterruptOutPipe, interruptPackets(m_pcInterruptOutPipe), false) &&
         ok;
    if (!ok || !allocStreamBuffers())
        IOLog("USB: %s\n", "FATAL: QvKernelDevice::interruptAudioInitIRPS failed");
}

// ---- Start ----------------------------------------------------------------------

void QvDevice::interruptAudioRun()
{
    const JvChannelSettings s = getCurrentSettings();
    {
        // Device requests: the gate is opened while the bus answers, and
        // they carry only what was read inside it.
        const uint8_t in = QvKernelDeviceTalvo::frequencyEndpoint(m_pcInterruptInPipe, m_pcInterruptInPipe);
        const uint8_t out = QvKernelDeviceTalvo::frequencyEndpoint(m_pcInterruptOutPipe, m_pcInterruptOutPipe);
        StreamGate::Opened open(mStreamGate);
        logIfFailed(mService.setEndpointFrequency(in, s.iFrequency), "setEndpointFrequency");
        logIfFailed(mService.setEndpointFrequency(out, s.iFrequency), "setEndpointFrequency");
        IOLog("USB: %s %d\n", "getFrequency returned ", int(mService.getEndpointFrequency(in)));
    }
    mDmaEncoderState = 0;
    if (!interruptPipesRemain())
        return;
    mStreamGate.sleep(kInterruptStartSettleMs);
    // A sleep or the device's end may have unconfigured it meanwhile.
    if (!interruptPipesRemain())
        return;
    IOLog("USB: %s %d\n", "NUM INPUTS is ", int(s.iInChannels));
    mSelectedDMAInputChannels = 2;
    const uint32_t outputs = s.iOutChannels ? s.iOutChannels : 2;
    mBytesPerInterruptFromClient = m_pcInterruptOutPipe ? m_pcInterruptOutPipe->m_uMaxPacketSize : 0;
    mRtsInterruptOutFramesPerBlock = mBytesPerInterruptFromClient / outputs / 4;
    mRtsInterruptOutMinFramesWriteAhead = s.iFrequency * 5 / 1000;
    mRtsInterruptOutMaxBlocksToProcessPerCall =
        mRtsInterruptOutFramesPerBlock ? (s.iFrequency * 8 / 1000) / mRtsInterruptOutFramesPerBlock : 0;
    mRtsFramePosOut = 0;
    mLastServicedFrame = 0;
    mInterruptGuard.reset(s.iFrequency);
    m_bStreamingStarted = true;
    mDmaDecoder = nullptr;
    mDmaEncoder = nullptr;
    // As the bulk start: a block the bus still holds goes with its transfer.
    sizeTransferBlocks(mInterruptInIRP, m_pcInterruptInPipe, interruptPackets(m_pcInterruptInPipe), false);
    sizeTransferBlocks(mInterruptOutIRP, m_pcInterruptOutPipe, interruptPackets(m_pcInterruptOutPipe), false);
    for (AudioInterruptIRP* irp : mInterruptInIRP)
        if (irp)
            irp->prepare({true, 2});
    for (AudioInterruptIRP* irp : mInterruptOutIRP)
        if (irp)
            irp->prepare({false, outputs});
    IOLog("USB: %s %d\n", "mBytesPerInterruptFromClient is ", int(mBytesPerInterruptFromClient));
    if (!mDmaOutBufer || !mDMAAudioInBuffer) {
        IOLog("USB: %s\n", "mDmaOutBufer is NULL");
        m_bStreamingStarted = false;
        return;
    }
    mInterruptInSequence = 1;
    mInterruptOutSequence = 1;
    interruptAudioGo();
}

bool QvDevice::interruptPacketsFit() const
{
    // A queued input packet ends in two sentinel words, and the input pass
    // copies whole packets through the decode buffer.
    const QvPipeDescriptor* in = m_pcInterruptInPipe;
    const uint32_t p = in ? in->m_uMaxPacketSize : 0;
    if (in && (p < AudioInterruptIRP::leastPacketBytes(true, false, p) || p > kDmaInSamples * sizeof(int32_t))) {
        IOLog("USB: %s %d\n", "QvDevice::interruptAudioRun input packets of unusable size, bytes", int(p));
        return false;
    }
    // The blocks were laid out for these pipes by their configuration.
    return transferBlocksFit(mInterruptInIRP, m_pcInterruptInPipe, interruptPackets(m_pcInterruptInPipe)) &&
           transferBlocksFit(mInterruptOutIRP, m_pcInterruptOutPipe, interruptPackets(m_pcInterruptOutPipe));
}

bool QvDevice::interruptPipesRemain()
{
    if (m_pcInterruptInPipe || m_pcInterruptOutPipe)
        return true;
    IOLog("USB: %s\n", "QvDevice::interruptAudioRun() - NO PIPES ");
    return false;
}

void QvDevice::interruptAudioGo()
{
    clearStallOpened(m_pcInterruptOutPipe);
    // Read again after the wait: a sleep or the device's end may have
    // stopped the stream and forgotten the pipes meanwhile.
    if (!m_bStreamingStarted ||
        (!QvPipeDescriptor::isOpen(m_pcInterruptInPipe) && !QvPipeDescriptor::isOpen(m_pcInterruptOutPipe))) {
        m_bStreamingStarted = false;
        return;
    }
    const uint32_t perPacket = mBytesPerInterruptFromClient;
    mBytesPerInterruptFromClient = 0;
    if (m_pcInterruptInPipe)
        for (uint32_t i = 0; i < kQueuedReads; ++i)
            interruptAudioIn();
    if (m_pcInterruptOutPipe)
        for (uint32_t i = 0; i < kQueuedWrites; ++i)
            interruptAudioOut();
    mBytesPerInterruptFromClient = perPacket;
}

// ---- Queueing -------------------------------------------------------------------

void QvDevice::interruptAudioIn()
{
    if (m_bStreamingSuspended || !m_bStreamingStarted || !QvPipeDescriptor::isOpen(m_pcInterruptInPipe))
        return;
    if (auto* ring = static_cast<AudioSM*>(mcAudioSM_In.getBytes()); ring && ring->mStartHostTime.load() == 0)
        ring->mStartHostTime = mach_absolute_time();
    AudioInterruptIRP* irp = takeBlock(mInterruptInIRP, mInterruptInSequence, true);
    if (!irp) {
        IOLog("USB: %s %d\n", "QvDevice::interruptAudioIn() no free irp found", int(kInterruptInBlocks));
        return;
    }
    ++mInterruptInSequence;
    if (!irp->mDataDescriptor) {
        IOLog("USB: %s\n", "QvDevice::interruptAudioIn pIrp->mIRP is NULL");
        irp->unuse();
        return;
    }
    IOUSBCompletionWithTimeStamp completion{this, &QvDevice::interruptAudioInCompletion, irp};
    const IOReturn r =
        m_pcInterruptInPipe->mUSBPipe->Read(irp->mDataDescriptor, 0, 0, IOByteCount(irp->mDataSize), &completion);
    if (r != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "QvDevice::interruptAudioIn Read returned", unsigned(r));
        irp->unuse();
    }
}

void QvDevice::interruptAudioOut()
{
    if (m_bStreamingSuspended || !m_bStreamingStarted || !QvPipeDescriptor::isOpen(m_pcInterruptOutPipe)) {
        IOLog("m_bStreamingStarted %d m_pcInterruptOutPipe %p m_pcInterruptOutPipe->mUSBPipe %p\n",
              int(m_bStreamingStarted && !m_bStreamingSuspended), static_cast<void*>(m_pcInterruptOutPipe),
              static_cast<void*>(m_pcInterruptOutPipe ? m_pcInterruptOutPipe->mUSBPipe : nullptr));
        return;
    }
    AudioInterruptIRP* irp = takeBlock(mInterruptOutIRP, mInterruptOutSequence, false);
    if (!irp) {
        IOLog("USB: %s %d\n", "QvDevice::interruptAudioOut() no free irp found", int(kInterruptOutBlocks));
        return;
    }
    ++mInterruptOutSequence;
    // The service pass mixes the clients' audio into the packets while the write waits on the bus.
    IOUSBCompletion completion{this, &QvDevice::interruptAudioOutCompletion, irp};
    const IOReturn r =
        m_pcInterruptOutPipe->mUSBPipe->Write(irp->mDataDescriptor, 0, 0, IOByteCount(irp->mDataSize), &completion);
    if (r != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "QvDevice::interruptAudioOut Write returned", unsigned(r));
        irp->unuse();
    }
}

// ---- Completions ------------------------------------------------------------------

void QvDevice::interruptAudioInCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining,
                                          AbsoluteTime)
{
    auto* device = static_cast<QvDevice*>(target);
    auto* irp = static_cast<AudioInterruptIRP*>(parameter);
    if (!irp)
        return;
    // The block's gate, not the device's memory: the device may be gone.
    // Inside it the block is orphaned (only given back) or its device live.
    StreamGate::Completion gate(irp->gate());
    if (irp->retireIfOrphaned())
        return;
    gate.reachesDevice();
    irp->mTransferedBytes = transferred(*irp, remaining);
    irp->mStatus = uint32_t(status);
    if (status == kIOReturnAborted) {
        IOLog("QvDevice::interruptAudioInCompletion Transfer aborted, giving up\n");
    } else if (device) {
        // The time stamp counts the bytes the bus moved, in frames of the
        // input ring's own geometry (the settings block is user memory).
        const uint32_t channels = device->inputChannels();
        const uint64_t frames = irp->mTransferedBytes / channels / 4;
        auto* ring = static_cast<AudioSM*>(device->mcAudioSM_In.getBytes());
        if (ring && irp->mTransferedBytes != 0)
            ring->AddTimeStamp(mach_absolute_time(), frames, true);
        else
            IOLog("USB: %s\n", "interruptAudioInCompletion NO pAudioSM_In!");
        device->interruptInpEvent(irp);
    }
    irp->complete(status, remaining);
}

void QvDevice::interruptInpEvent(AudioInterruptIRP* irp)
{
    if (irp->mStatus == kIOReturnSuccess) {
        interruptAudioIn();
        return;
    }
    IOLog("USB: %s 0x%X\n", "QvDevice::interruptInpEvent pAuIrp->mStatus is ", unsigned(irp->mStatus));
    if (m_bStreamingStarted && !m_bStreamingSuspended) {
        stopStreaming(false);
        if (irp->mStatus != uint32_t(kIOReturnAborted)) {
            IOLog("QvDevice::interruptInpEvent: STC_STREAM_BROKEN\n");
            stcNotifyStreaming(STC_STREAM_BROKEN, 0);
        }
    }
}

void QvDevice::interruptAudioOutCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining)
{
    auto* device = static_cast<QvDevice*>(target);
    auto* irp = static_cast<AudioInterruptIRP*>(parameter);
    if (!irp)
        return;
    // The block's gate, not the device's memory: the device may be gone.
    // Inside it the block is orphaned (only given back) or its device live.
    StreamGate::Completion gate(irp->gate());
    if (irp->retireIfOrphaned())
        return;
    gate.reachesDevice();
    if (status != kIOReturnSuccess)
        IOLog("USB: %s 0x%X 0x%X\n", "...QvDevice::interruptAudioOutCompletion IRP completed", low32(irp),
              unsigned(status));
    irp->mTransferedBytes = transferred(*irp, remaining);
    irp->mStatus = uint32_t(status);
    if (device)
        device->interruptOutEvent(irp);
    irp->complete(status, remaining);
}

void QvDevice::interruptOutEvent(AudioInterruptIRP* irp)
{
    if (irp->mStatus != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "QvDevice::interruptOutEvent statIrp is ", unsigned(irp->mStatus));
        if (m_bStreamingStarted && !m_bStreamingSuspended) {
            stopStreaming(false);
            IOLog("QvDevice::interruptOutEvent: STC_STREAM_BROKEN\n");
            stcNotifyStreaming(STC_STREAM_BROKEN, 0);
        }
        return;
    }
    interruptAudioOut();
    mInterruptGuard.onOutputCompleted(
        uint64_t(irp->mPackets) * mRtsInterruptOutFramesPerBlock, static_cast<AudioSM*>(mcAudioSM_In.getBytes()),
        "1: iDiff(%d) >= mInterruptIOGuard_CiticalPoint(%d)   mInterruptIOGuard_CiticalPointLow:%d\n");
}

// ---- Service pass -------------------------------------------------------------------

void QvDevice::rtsInterruptOutInterruptIn(void* parameter)
{
    auto* device = static_cast<QvDevice*>(parameter);
    AudioSM* ring = nullptr;
    if (!device || !device->rtsPrepareService(&ring))
        return;
    device->rtsProcessInterruptIn(ring);
    device->rtsProcessInterruptOut(ring);
    device->mcAudioSM_In.unlockTaken();
}

void QvDevice::rtsProcessInterruptIn(AudioSM* ring)
{
    if (!ring || !mDMAAudioInBuffer || !m_pcInterruptInPipe || !mInputGeometry.valid())
        return;
    const uint32_t channels = inputChannels();
    const uint32_t p = m_pcInterruptInPipe->m_uMaxPacketSize;
    constexpr uint32_t kBufferBytes = kDmaInSamples * sizeof(int32_t);
    if (p == 0 || p > kBufferBytes)
        return;
    const uint32_t framesPerPacket = p / channels / 4;
    // Packets copied between two flushes: 4, or fewer when they would not fit the buffer.
    const uint32_t flushEvery = kBufferBytes / p < kInterruptFlushPackets ? kBufferBytes / p : kInterruptFlushPackets;
    const char* const insertText = "insert frame mInterruptIOGuard_CiticalPointDiff:%d\n";
    while (AudioInterruptIRP* irp = oldestQueued(mInterruptInIRP)) {
        const uint32_t limit = irp->arrivedPackets();
        // Read only by the packets it was laid out for (the start checked them).
        if (limit == 0 || limit <= irp->mProcessedBlock || irp->packetSize() != p)
            return;
        uint8_t* dst = reinterpret_cast<uint8_t*>(mDMAAudioInBuffer);
        uint32_t frames = 0;
        uint32_t copied = 0;
        for (uint32_t k = irp->mProcessedBlock; k < limit; ++k) {
            std::memcpy(dst, irp->packet(k), p);
            dst += p;
            frames += framesPerPacket;
            if (++copied == flushEvery || k + 1 == limit) {
                flushStreamInput(ring, frames, mInterruptGuard, insertText);
                dst = reinterpret_cast<uint8_t*>(mDMAAudioInBuffer);
                frames = 0;
                copied = 0;
            }
        }
        irp->mProcessedBlock = limit;
        ring->writeTimestamp(mach_absolute_time());
        if (irp->mProcessedBlock < irp->mPackets)
            return;
        irp->mUseNumber = 0;
    }
}

void QvDevice::rtsProcessInterruptOut(AudioSM* ring)
{
    if (!ring || !m_pcInterruptOutPipe || mRtsInterruptOutFramesPerBlock == 0)
        return;
    const uint32_t perPacket = mRtsInterruptOutFramesPerBlock;
    for (;;) {
        AudioInterruptIRP* irp = oldestQueued(mInterruptOutIRP);
        if (!irp) {
            IOLog("%llu rtsProcessInterruptOut() pAudioInterruptIRP is NULL\n",
                  (unsigned long long)(mach_absolute_time() / 1000));
            return;
        }
        if (irp->packetSize() != mBytesPerInterruptFromClient)
            return; // not laid out for the pipe: never filled
        const int32_t minimumFrames =
            int32_t(mRtsInterruptOutMinFramesWriteAhead + ring->getFramePos() - mRtsFramePosOut);
        if (minimumFrames < 0)
            return;
        const uint32_t minimum = (uint32_t(minimumFrames) + perPacket - 1) / perPacket;
        uint32_t packets = outputPacketsDue(minimumFrames, perPacket);
        if (packets > mRtsInterruptOutMaxBlocksToProcessPerCall)
            packets = mRtsInterruptOutMaxBlocksToProcessPerCall;
        uint32_t n = irp->mPackets - irp->mProcessedBlock;
        if (packets < n)
            n = packets;
        if (n >= 1) {
            // The mix goes straight into the queued packets (silence without clients).
            auto* samples = reinterpret_cast<int32_t*>(irp->packet(irp->mProcessedBlock));
            const uint32_t count = mBytesPerInterruptFromClient * n / 4;
            if (m_pDriverData)
                m_pDriverData->rtsInterruptOutput(samples, count, mRtsFramePosOut, perPacket * n);
            else
                std::memset(samples, 0, size_t(count) * sizeof(int32_t));
            irp->mProcessedBlock += n;
            mRtsFramePosOut += uint64_t(perPacket) * n;
        }
        if (irp->mProcessedBlock >= irp->mPackets)
            irp->mUseNumber = 0;
        if (minimum <= n)
            return;
    }
}

// ---- Stop --------------------------------------------------------------------------

void QvDevice::interruptAudioStop(bool wait)
{
    // The blocks keep their buffers: a transfer still queued writes into
    // them until its aborted completion has run (the next configuration
    // lets a block still on the bus go with it, sizeTransferBlocks).
    for (QvPipeDescriptor* pipe : {m_pcInterruptInPipe, m_pcInterruptOutPipe})
        if (pipe)
            pipe->abort();
    if (!wait)
        return;
    for (uint32_t poll = 0; poll < kInterruptStopMaxPolls; ++poll) {
        bool busy = false;
        for (AudioInterruptIRP* b : mInterruptInIRP)
            busy = busy || (b && b->useCount() > 0);
        for (AudioInterruptIRP* b : mInterruptOutIRP)
            busy = busy || (b && b->useCount() > 0);
        if (!busy)
            return;
        mStreamGate.sleep(kInterruptStopPollMs);
    }
    IOLog("QvDevice::interruptAudioStop interrupt transfers still on the bus\n");
}

TALVO_KERNEL_END
