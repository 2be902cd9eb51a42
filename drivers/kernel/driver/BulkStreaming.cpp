// The bulk transfer mode: start, queueing of the 20-packet input and output
// transfers, their completions with the drift guard, and the service pass
// that decodes input packets as soon as the bus has written them and fills
// queued output packets ahead of the host controller.
//
// Completions and the service pass allocate nothing and take no blocking
// lock; they log only on failures and on the guard's rare corrections.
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
#include <new>

TALVO_KERNEL_BEGIN

namespace {

constexpr uint32_t kQueuedTransfers = 3;
constexpr uint32_t kStartSettleMs = 50;
constexpr uint32_t kTransferTimeoutMs = 50;
constexpr uint32_t kLargePacket = 513;     // packets of this size and up carry two blocks
constexpr uint32_t kHalfPacket = 512;
constexpr uint32_t kFlushPackets = 8;      // input packets collected before one ring write
constexpr uint32_t kGuardCompletions = 750;
constexpr uint32_t kUnderrunResetFrames = 5001;
constexpr uint32_t kUnderrunResetCount = 5001;
constexpr uint32_t kMaxLoggedUnderruns = 1;
constexpr uint32_t kOutputLanes = 16;
constexpr int kBulkInErrorKernelMajor = 15;
constexpr uint32_t kBulkStopPollMs = 1;
constexpr uint32_t kBulkStopMaxPolls = 200;

} // namespace

// ---- Set-up ---------------------------------------------------------------------

namespace {

[[nodiscard]] AudioBulkIRP* makeBlock(QvDevice* device)
{
    auto* block = new (std::nothrow) AudioBulkIRP;
    if (block)
        block->init(device, &device->mStreamGate);
    return block;
}

template <size_t N> void createBlocks(AudioBulkIRP* (&blocks)[N], QvDevice* device)
{
    for (AudioBulkIRP*& slot : blocks)
        if (!slot)
            slot = makeBlock(device);
}

// A block the bus still holds goes with its completion.
template <size_t N> void orphanBlocks(AudioBulkIRP* (&blocks)[N])
{
    for (AudioBulkIRP*& slot : blocks) {
        if (slot)
            slot->orphan();
        slot = nullptr;
    }
}

} // namespace

void QvDevice::createBulkBlocks()
{
    createBlocks(mBulkInIRP, this);
    createBlocks(mBulkOutIRP, this);
    createBlocks(mInterruptInIRP, this);
    createBlocks(mInterruptOutIRP, this);
}

void QvDevice::terminateBulkRqBs()
{
    IOLog("USB: %s\n", "xxxxxxxxx\nQvDevice::terminateBulkRqBs()\nxxxxxxxxxxxxxx");
    // A completion finds its block orphaned or not inside the gate.
    StreamGate::Held gate(mStreamGate);
    orphanBlocks(mBulkInIRP);
    orphanBlocks(mBulkOutIRP);
    terminateRqBs(mBulkInRqBs);
    terminateRqBs(mBulkOutRqBs);
    delete[] mDmaOutBufer;
    mDmaOutBufer = nullptr;
    delete[] mDMAAudioInBuffer;
    mDMAAudioInBuffer = nullptr;
}

void QvDevice::terminateInterruptRqBs()
{
    IOLog("USB: %s\n", "xxxxxxxxx\nQvDevice::terminateInterruptRqBs()\nxxxxxxxxxxxxxx");
    StreamGate::Held gate(mStreamGate);
    orphanBlocks(mInterruptInIRP);
    orphanBlocks(mInterruptOutIRP);
    terminateRqBs(mInterruptInRqBs);
    terminateRqBs(mInterruptOutRqBs);
}

void QvDevice::initBulkRqBs(RequestBlockPool& pool)
{
    if (!pool.fill<BulkRB>(this))
        IOLog("USB: %s\n", "FATAL: QvKernelDevice::initBulkRqBs failed");
}

void QvDevice::initInterruptRqBs(RequestBlockPool& pool)
{
    if (!pool.fill<InterruptRB>(this))
        IOLog("USB: %s\n", "FATAL: QvKernelDevice::initInterruptRqBs failed");
}

BulkRB* QvDevice::findFreeBulkRqB(RequestBlockPool& pool)
{
    if (BulkRB* block = pool.takeFree())
        return block;
    IOLog("USB: %s\n", "QvDevice::findFreeBulkRqB - no free request block");
    return nullptr;
}

bool QvDevice::sizeTransferBlocks(std::span<AudioBulkIRP*> blocks, QvPipeDescriptor* pipe, uint32_t packets,
                                  bool sideBand)
{
    // Inside the gate, where a completion looks at its block's mark.
    StreamGate::Held gate(mStreamGate);
    bool ok = true;
    for (AudioBulkIRP*& slot : blocks) {
        if (slot && slot->useCount() > 0) {
            // The bus still holds the block (an earlier stream's transfer,
            // aborted, not yet back): it goes with that transfer, whose
            // completion only gives it back, and a new block takes its place.
            slot->orphan();
            slot = nullptr;
        }
        if (!slot)
            slot = makeBlock(this);
        if (pipe)
            ok = slot && slot->allocData(pipe, packets, sideBand) && ok;
    }
    return ok;
}

void QvDevice::bulkAudioInitIRPS()
{
    // Every block is laid out for the pipes of the configuration in force.
    bool ok = sizeTransferBlocks(mBulkInIRP, m_pcBulkInPipe, AudioBulkIRP::kPackets, true);
    ok = sizeTransferBlocks(mBulkOutIRP, m_pcBulkOutPipe, AudioBulkIRP::kPackets, true) && ok;
    if (!ok || !allocStreamBuffers())
        IOLog("USB: %s\n", "FATAL: QvKernelDevice::bulkAudioInitIRPS failed");
}

bool QvDevice::transferBlocksFit(std::span<AudioBulkIRP* const> blocks, const QvPipeDescriptor* pipe,
                                 uint32_t packets) const
{
    if (!pipe)
        return true;
    for (const AudioBulkIRP* block : blocks)
        if (!block || !block->fits(pipe, packets)) {
            IOLog("USB: %s %d\n", "QvDevice transfer blocks not laid out for the pipe's packets, bytes",
                  int(pipe->m_uMaxPacketSize));
            return false;
        }
    return true;
}

bool QvDevice::allocStreamBuffers()
{
    if (!mDmaOutBufer)
        mDmaOutBufer = new (std::nothrow) int32_t[kDmaOutSamples]();
    if (!mDMAAudioInBuffer)
        mDMAAudioInBuffer = new (std::nothrow) int32_t[kDmaInSamples]();
    return mDmaOutBufer && mDMAAudioInBuffer;
}

// ---- Start ----------------------------------------------------------------------

void QvDevice::resetBulkGuard()
{
    mBulkGuard.reset(getCurrentSettings().iFrequency);
    m_uNumUnderrun = 0;
    mUnderrunCheckFrame = 0;
    mbResetRequested = false;
    IOLog("mBulkIOGuard_CiticalPoint:%d mBulkIOGuard_CiticalPointLow:%d\n", int(mBulkGuard.mCriticalPoint),
          int(mBulkGuard.mCriticalPointLow));
}

void QvDevice::setBulkFramesPerBlock(uint32_t rate)
{
    if (hasRole(KernelDeviceRole::VeskoDevice)) {
        const uint32_t in = rate < 88200 ? 4 : rate < 176400 ? 8 : 16;
        mRtsBulkInFramesPerBlock = in;
        mRtsBulkOutFramesPerBlock = in + in / 4;
    } else {
        mRtsBulkInFramesPerBlock = mSelectedDMAInputChannels == 32 ? 4 : 8;
        mRtsBulkOutFramesPerBlock = 10;
    }
    if (m_pcBulkInPipe && m_pcBulkInPipe->m_uMaxPacketSize >= kLargePacket)
        mRtsBulkInFramesPerBlock *= 2;
    if (m_pcBulkOutPipe && m_pcBulkOutPipe->m_uMaxPacketSize >= kLargePacket)
        mRtsBulkOutFramesPerBlock *= 2;
}

void QvDevice::bulkAudioRun()
{
    const JvChannelSettings s = getCurrentSettings();
    {
        // Device requests: the gate is opened while the bus answers, and
        // they carry only what was read inside it.
        const uint8_t in = QvKernelDeviceTalvo::frequencyEndpoint(m_pcBulkInPipe, m_pcBulkInPipe);
        StreamGate::Opened open(mStreamGate);
        logIfFailed(mService.setEndpointFrequency(in, s.iFrequency), "setEndpointFrequency");
        IOLog("USB: %s %d\n", "getFrequency returned ", int(mService.getEndpointFrequency(in)));
    }
    mDmaEncoderState = 0;
    if (!bulkPipesRemain())
        return;
    mStreamGate.sleep(kStartSettleMs);
    // A sleep or the device's end may have unconfigured it meanwhile.
    if (!bulkPipesRemain())
        return;
    IOLog("USB: %s %d\n", "NUM INPUTS is ", int(s.iInChannels));
    mSelectedDMAInputChannels = setZKDMAInputChannels(s.iInChannels);
    setBulkFramesPerBlock(s.iFrequency);
    mRtsBulkOutMinFramesWriteAhead = uint64_t(s.iFrequency) * 3 / 1000;
    mRtsBulkOutMaxBlocksToProcessPerCall = (s.iFrequency * 8 / 1000) / mRtsBulkOutFramesPerBlock;
    mRtsFramePosOut = 0;
    mLastServicedFrame = 0;
    m_bStreamingStarted = true;
    if (!chooseDMADecoder() || !chooseDMAEncoder()) {
        // Nothing is queued: the stream is not reported as running.
        m_bStreamingStarted = false;
        return;
    }
    if (!layOutBulkOutput())
        return;
    mBytesPerBulkFromClient = mDmaEncoder ? mDmaEncoder(nullptr) * mBulkOutEncoderCalls : 0;
    IOLog("QvDevice::bulkAudioRun mRtsBulkInFramesPerBlock:%d mRtsBulkOutFramesPerBlock:%d "
          "mBytesPerBulkFromClient:%d\n",
          int(mRtsBulkInFramesPerBlock), int(mRtsBulkOutFramesPerBlock), int(mBytesPerBulkFromClient));
    // A block the bus still holds (the last stream's aborted transfer, its
    // completion not back yet) goes with that transfer, and a new one takes
    // its place: a stale completion never ends this stream.
    sizeTransferBlocks(mBulkInIRP, m_pcBulkInPipe, AudioBulkIRP::kPackets, true);
    sizeTransferBlocks(mBulkOutIRP, m_pcBulkOutPipe, AudioBulkIRP::kPackets, true);
    for (uint32_t i = 0; i < kBulkBlocks; ++i) {
        if (mBulkInIRP[i])
            mBulkInIRP[i]->prepare({true, mSelectedDMAInputChannels});
        if (mBulkOutIRP[i])
            mBulkOutIRP[i]->prepare({false, kOutputLanes});
    }
    IOLog("USB: %s %d\n", "mBytesPerBulkFromClient is ", int(mBytesPerBulkFromClient));
    if (!mDmaOutBufer || !mDMAAudioInBuffer) {
        IOLog("USB: %s\n", "mDmaOutBufer is NULL");
        m_bStreamingStarted = false;
        return;
    }
    mBulkInSequence = 1;
    mBulkOutSequence = 1;
    bulkAudioGo();
}

bool QvDevice::layOutBulkOutput()
{
    mBulkOutEncoderCalls = 1;
    if (!mDmaEncoder || !m_pcBulkOutPipe)
        return true;
    const uint32_t p = m_pcBulkOutPipe->m_uMaxPacketSize;
    mBulkOutEncoderCalls = BulkOutputLayout::callsPerPacket(mDmaEncoderOutput, p);
    if (mBulkOutEncoderCalls != 0)
        return true;
    // Nothing is queued: the stream is not reported as running.
    IOLog("USB: %s %d\n", "QvDevice::bulkAudioRun output packets cannot be laid out for the encoder, bytes", int(p));
    m_bStreamingStarted = false;
    return false;
}

bool QvDevice::bulkPacketsFit() const
{
    // Every packet of a transfer buffer (20 of the pipe's packet size) is one
    // block: the decoder reads 512 bytes of each (1024 from packets of 513
    // bytes up); the encoder's audio and the side band take 482 bytes of a
    // packet of 512 bytes or less and 964 of a larger one, never sharing a
    // byte (BulkOutputLayout; leastPacketBytes).
    bool fit = true;
    if (const QvPipeDescriptor* in = m_pcBulkInPipe) {
        const uint32_t p = in->m_uMaxPacketSize;
        if (p < (p >= kLargePacket ? 2 * kHalfPacket : kHalfPacket)) {
            IOLog("USB: %s %d\n", "QvDevice::bulkAudioRun input packets cannot hold a block, bytes", int(p));
            fit = false;
        }
    }
    if (const QvPipeDescriptor* out = m_pcBulkOutPipe) {
        const uint32_t p = out->m_uMaxPacketSize;
        if (p < AudioBulkIRP::leastPacketBytes(false, true, p)) {
            IOLog("USB: %s %d\n", "QvDevice::bulkAudioRun output packets cannot hold a block, bytes", int(p));
            fit = false;
        }
    }
    // The blocks were laid out for these pipes by their configuration.
    return fit && transferBlocksFit(mBulkInIRP, m_pcBulkInPipe, AudioBulkIRP::kPackets) &&
           transferBlocksFit(mBulkOutIRP, m_pcBulkOutPipe, AudioBulkIRP::kPackets);
}

bool QvDevice::bulkPipesRemain()
{
    if (m_pcBulkInPipe || m_pcBulkOutPipe)
        return true;
    IOLog("USB: %s\n", "QvDevice::bulkAudioRun() - NO PIPES ");
    return false;
}

void QvDevice::clearStallOpened(QvPipeDescriptor* pipe)
{
    // Read inside the gate and kept through the request: an unconfiguration
    // while the gate is open releases the pipe.
    IOUSBPipe* usb = pipe ? pipe->mUSBPipe : nullptr;
    if (!usb)
        return;
    usb->retain();
    {
        StreamGate::Opened open(mStreamGate);
        logIfRefused(usb->ClearPipeStall(true), "ClearPipeStall");
    }
    usb->release();
}

void QvDevice::bulkAudioGo()
{
    if (hasRole(KernelDeviceRole::BulkStallClear)) {
        // Each pipe is read inside the gate, after the previous wait.
        clearStallOpened(m_pcBulkInPipe);
        clearStallOpened(m_pcBulkOutPipe);
    }
    // A sleep or the device's end may have stopped the stream and
    // forgotten the pipes meanwhile.
    if (!m_bStreamingStarted ||
        (!QvPipeDescriptor::isOpen(m_pcBulkInPipe) && !QvPipeDescriptor::isOpen(m_pcBulkOutPipe))) {
        m_bStreamingStarted = false;
        return;
    }
    const uint32_t perPacket = mBytesPerBulkFromClient;
    mBytesPerBulkFromClient = 0;
    if (m_pcBulkInPipe)
        for (uint32_t i = 0; i < kQueuedTransfers; ++i)
            bulkAudioIn();
    if (m_pcBulkOutPipe)
        for (uint32_t i = 0; i < kQueuedTransfers; ++i)
            bulkAudioOut();
    mBytesPerBulkFromClient = perPacket;
}

// ---- Queueing -------------------------------------------------------------------

void QvDevice::bulkAudioIn()
{
    if (m_bStreamingSuspended || !m_bStreamingStarted || !QvPipeDescriptor::isOpen(m_pcBulkInPipe))
        return;
    if (auto* ring = static_cast<AudioSM*>(mcAudioSM_In.getBytes()); ring && ring->mStartHostTime.load() == 0)
        ring->mStartHostTime = mach_absolute_time();
    AudioBulkIRP* irp = nullptr;
    for (AudioBulkIRP* b : mBulkInIRP)
        if (b && b->useIn(mBulkInSequence)) {
            irp = b;
            break;
        }
    if (!irp) {
        IOLog("USB: %s %d\n", "QvDevice::bulkAudioIn() no free irp found", int(kBulkBlocks));
        return;
    }
    ++mBulkInSequence;
    if (!irp->mDataDescriptor) {
        IOLog("USB: %s\n", "QvDevice::bulkAudioIn pIrp->mIRP is NULL");
        irp->unuse();
        return;
    }
    const uint32_t timeout = m_pcBulkInPipe->isInterruptPipe() ? 0 : kTransferTimeoutMs;
    IOUSBCompletionWithTimeStamp completion{this, &QvDevice::bulkAudioInCompletion, irp};
    const IOReturn r = m_pcBulkInPipe->mUSBPipe->Read(irp->mDataDescriptor, timeout, timeout,
                                                      IOByteCount(irp->mDataSize), &completion);
    if (r != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "QvDevice::bulkAudioIn Read returned", unsigned(r));
        irp->unuse();
    }
}

void QvDevice::bulkAudioOut()
{
    if (m_bStreamingSuspended || !m_bStreamingStarted || !QvPipeDescriptor::isOpen(m_pcBulkOutPipe))
        return;
    AudioBulkIRP* irp = nullptr;
    for (AudioBulkIRP* b : mBulkOutIRP)
        if (b && b->useOut(mBulkOutSequence, false)) {
            irp = b;
            break;
        }
    if (!irp) {
        IOLog("USB: %s %d\n", "QvDevice::bulkAudioOut() no free irp found", int(kBulkBlocks));
        return;
    }
    ++mBulkOutSequence;
    if (!irp->mDataDescriptor) {
        IOLog("USB: %s\n", "QvDevice::bulkAudioOut pIrp->mIRP is NULL");
        irp->unuse();
        return;
    }
    const uint32_t timeout = m_pcBulkOutPipe->isInterruptPipe() ? 0 : kTransferTimeoutMs;
    IOUSBCompletion completion{this, &QvDevice::bulkAudioOutCompletion, irp};
    // The buffer holds only the side-band defaults now: the service pass
    // fills it while the transfer waits on the bus.
    const IOReturn r = m_pcBulkOutPipe->mUSBPipe->Write(irp->mDataDescriptor, timeout, timeout,
                                                       IOByteCount(irp->mDataSize), &completion);
    if (r != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "QvDevice::bulkAudioOut Write returned", unsigned(r));
        IOLog("QvDevice::bulkAudioOut Write returned :%08X size:%d\n", unsigned(r), int(irp->mDataSize));
        irp->unuse();
    }
}

// ---- Completions ------------------------------------------------------------------

void QvDevice::bulkAudioInCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining,
                                     AbsoluteTime)
{
    auto* device = static_cast<QvDevice*>(target);
    auto* irp = static_cast<AudioBulkIRP*>(parameter);
    if (!device || !irp)
        return;
    // The block's gate, not the device's memory: the device may be gone.
    // Inside it the block is orphaned (only given back) or its device live.
    StreamGate::Completion gate(irp->gate());
    if (irp->retireIfOrphaned())
        return;
    gate.reachesDevice();
    if (status == kIOReturnAborted) {
        IOLog("QvDevice::bulkAudioInCompletion Transfer aborted, giving up\n");
        irp->complete(status, remaining);
        return;
    }
    irp->mStatus = uint32_t(status);
    irp->mTransferedBytes = uint32_t(irp->mDataSize > remaining ? irp->mDataSize - remaining : 0);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X 0x%X 0x%X\n", "...QvDevice::bulkAudioInCompletion IRP/status/mTransferedBytes",
              low32(irp), unsigned(status), unsigned(irp->mTransferedBytes));
        IOLog("QvDevice::bulkAudioInCompletion status:%08X mTransferedBytes:%08X\n", unsigned(status),
              unsigned(irp->mTransferedBytes));
    }
    const uint64_t frames = uint64_t(device->mRtsBulkInFramesPerBlock) * AudioBulkIRP::kPackets;
    auto* ring = static_cast<AudioSM*>(device->mcAudioSM_In.getBytes());
    if (ring && frames != 0)
        ring->AddTimeStamp(mach_absolute_time(), frames, true);
    else
        IOLog("USB: %s\n", "bulkAudioInCompletion NO pAudioSM_In!");
    device->bulkInpEvent(irp);
    irp->complete(status, remaining);
}

void QvDevice::bulkInpEvent(AudioBulkIRP* irp)
{
    if (irp->mStatus == kIOReturnSuccess) {
        bulkAudioIn();
        return;
    }
    if (version_major >= kBulkInErrorKernelMajor && isVantrelBulkInIsocOutDevice()) {
        IOLog("USB: %s %d 0x%X\n", "QvDevice::bulkInpEvent length / statUrb is ", int(irp->mTransferedBytes),
              unsigned(irp->mStatus));
        bulkAudioIn();
        return;
    }
    IOLog("USB: %s 0x%X\n", "QvDevice::bulkInpEvent pAuIrp->mStatus is ", unsigned(irp->mStatus));
    if (m_bStreamingStarted && !m_bStreamingSuspended) {
        stopStreaming(false);
        if (irp->mStatus != uint32_t(kIOReturnAborted)) {
            IOLog("QvDevice::bulkInpEvent: STC_STREAM_BROKEN\n");
            stcNotifyStreaming(STC_STREAM_BROKEN, 0);
        }
    }
}

void QvDevice::bulkAudioOutCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining)
{
    auto* device = static_cast<QvDevice*>(target);
    auto* irp = static_cast<AudioBulkIRP*>(parameter);
    if (!device || !irp)
        return;
    // The block's gate, not the device's memory: the device may be gone.
    // Inside it the block is orphaned (only given back) or its device live.
    StreamGate::Completion gate(irp->gate());
    if (irp->retireIfOrphaned())
        return;
    gate.reachesDevice();
    if (status != kIOReturnSuccess)
        IOLog("USB: %s 0x%X 0x%X\n", "...QvDevice::bulkAudioOutCompletion IRP completed", low32(irp),
              unsigned(status));
    irp->mTransferedBytes = uint32_t(irp->mDataSize > remaining ? irp->mDataSize - remaining : 0);
    irp->mStatus = uint32_t(status);
    device->bulkOutEvent(irp);
    irp->complete(status, remaining);
}

void QvDevice::bulkOutEvent(AudioBulkIRP* irp)
{
    if (irp->mStatus != kIOReturnSuccess || mbResetRequested) {
        IOLog("USB: %s 0x%X\n", "QvDevice::bulkOutEvent statIrp is ", unsigned(irp->mStatus));
        if (m_bStreamingStarted && !m_bStreamingSuspended) {
            stopStreaming(false);
            IOLog("QvDevice::bulkOutEvent: STC_STREAM_BROKEN\n");
            stcNotifyStreaming(STC_STREAM_BROKEN, 0);
        }
        return;
    }
    bulkAudioOut();
    mBulkGuard.onOutputCompleted(uint64_t(mRtsBulkOutFramesPerBlock) * AudioBulkIRP::kPackets,
                                 static_cast<AudioSM*>(mcAudioSM_In.getBytes()),
                                 "1: iDiff(%d) >= mBulkIOGuard_CiticalPoint(%d)   mBulkIOGuard_CiticalPointLow:%d\n");
}

// ---- Service pass -------------------------------------------------------------------

void QvDevice::rtsBulkOutBulkIn(void* parameter)
{
    auto* device = static_cast<QvDevice*>(parameter);
    AudioSM* ring = nullptr;
    if (!device || !device->rtsPrepareService(&ring))
        return;
    device->rtsProcessBulkIn(ring);
    device->rtsProcessBulkOut(ring);
    device->mcAudioSM_In.unlockTaken();
}

void QvDevice::flushStreamInput(AudioSM* ring, uint32_t frames, StreamDriftGuard& guard, const char* insertText)
{
    if (guard.takeInsert(insertText))
        ring->writeFrames(mInputGeometry, mDMAAudioInBuffer, 1, 0, audioInt32CopySet);
    if (frames)
        ring->writeFrames(mInputGeometry, mDMAAudioInBuffer, frames, 0, audioInt32CopySet);
}

void QvDevice::flushBulkInput(AudioSM* ring, uint32_t frames)
{
    flushStreamInput(ring, frames, mBulkGuard, "insert frame mBulkIOGuard_CiticalPointDiff:%d\n");
}

void QvDevice::rtsProcessBulkIn(AudioSM* ring)
{
    if (!ring || !mDMAAudioInBuffer || !m_pcBulkInPipe)
        return;
    const uint32_t p = m_pcBulkInPipe->m_uMaxPacketSize;
    const uint32_t halves = p >= kLargePacket ? 2 : 1;
    if (p < halves * kHalfPacket)
        return; // no stream starts on such a pipe (bulkPacketsFit)
    const uint32_t channels = mInputGeometry.valid() ? mInputGeometry.channels : 0;
    // Samples one packet decodes into; a flush comes early when the buffer
    // could not hold another packet.
    const uint32_t perPacket = mDmaDecoder ? mDmaDecoder(nullptr) * halves : mRtsBulkInFramesPerBlock * channels;
    while (AudioBulkIRP* irp = oldestQueued(mBulkInIRP)) {
        const uint32_t limit = irp->arrivedPackets();
        // A block is read only by the packets it was laid out for (the
        // stream's start checked them against the pipe).
        if (limit == 0 || limit <= irp->mProcessedBlock || irp->packetSize() != p)
            return;
        int32_t* dst = mDMAAudioInBuffer;
        uint32_t frames = 0;
        uint32_t collected = 0;
        for (uint32_t k = irp->mProcessedBlock; k < limit; ++k) {
            if (uint64_t(dst - mDMAAudioInBuffer) + perPacket > kDmaInSamples ||
                uint64_t(frames + mRtsBulkInFramesPerBlock) * channels > kDmaInSamples) {
                flushBulkInput(ring, frames);
                dst = mDMAAudioInBuffer;
                frames = 0;
                collected = 0;
            }
            int32_t* first = dst;
            if (mDmaDecoder) {
                const uint8_t* src = irp->packet(k);
                for (uint32_t h = 0; h < halves; ++h) {
                    DMA_CONV_DATA data{src, dst, nullptr, {}};
                    dst += mDmaDecoder(&data);
                    src += kHalfPacket;
                }
            } else {
                std::memset(dst, 0, size_t(mRtsBulkInFramesPerBlock) * channels * sizeof(int32_t));
                dst += mRtsBulkInFramesPerBlock * channels;
            }
            if (mInputLevelProcessor && dst > first)
                mInputLevelProcessor(reinterpret_cast<char*>(mZK.mLevelInfo.inputLevels),
                                     reinterpret_cast<const char*>(first));
            if (mInputPostProcessor)
                mInputPostProcessor(first, uint32_t(dst - first));
            frames += mRtsBulkInFramesPerBlock;
            if (++collected == kFlushPackets || k + 1 == limit) {
                flushBulkInput(ring, frames);
                dst = mDMAAudioInBuffer;
                frames = 0;
                collected = 0;
            }
        }
        irp->mProcessedBlock = limit;
        ring->writeTimestamp(mach_absolute_time());
        if (irp->mProcessedBlock < AudioBulkIRP::kPackets)
            return;
        irp->mUseNumber = 0;
    }
}

uint32_t QvDevice::outputPacketsDue(int32_t minimumFrames, uint32_t perPacket)
{
    const uint32_t minimum = (uint32_t(minimumFrames) + perPacket - 1) / perPacket;
    int available = 0;
    int clients = 0;
    if (m_pDriverData)
        m_pDriverData->rtsGetMinAvailableFrames(available, clients, mRtsFramePosOut);
    uint32_t packets = minimum;
    if (clients > 0) {
        const uint32_t ready = available > 0 ? uint32_t(available) / perPacket : 0;
        if (ready > minimum) {
            packets = ready;
        } else if (ready < minimum) {
            noteBulkUnderrun(minimum, ready, perPacket);
        }
    }
    return packets;
}

void QvDevice::noteBulkUnderrun(uint32_t due, uint32_t ready, uint32_t perPacket)
{
    const uint32_t since = mCurrentFrame - mUnderrunCheckFrame;
    if (m_uNumUnderrun <= kMaxLoggedUnderruns)
        IOLog("UNDERRUN iBlocksToProcess:%d > iAvailableBlocksFromClients:%d, delay:%d mRts:%d m_uNumUnderrun=%d\n",
              int(due), int(ready), int(since), int(perPacket), int(m_uNumUnderrun));
    ++m_uNumUnderrun;
    if (since < kUnderrunResetFrames || !isVantrelBulkDevice())
        return;
    IOLog("RESET_ON_UNDER_DELAY, m_uNumUnderrun=%d\n", int(m_uNumUnderrun));
    if (m_uNumUnderrun >= kUnderrunResetCount) {
        IOLog("Issueing Reset, framePos=%08x, interval=%d, num Underruns=%d\n", unsigned(mCurrentFrame), int(since),
              int(m_uNumUnderrun));
        mbResetRequested = true;
    }
    mUnderrunCheckFrame = mCurrentFrame;
    m_uNumUnderrun = 0;
}

void QvDevice::fillBulkSideBand(uint8_t* packet, uint32_t packetSize)
{
    // The vendor port's MIDI bytes ride in the slots its bulk pattern allows,
    // its control bytes (bits 0x18 set) one per small packet; fillers
    // wherever nothing is carried.
    MidiSM* midi = mZK.midiSM();
    auto nextMidiByte = [&](uint8_t& slot) {
        char byte;
        if (midi && mZK.mMidiPattern.nextBulkSlot() && midi->output[0].get(&byte, 1) == 1)
            slot = uint8_t(byte);
        else
            slot = BulkOutputLayout::kNoMidi;
    };
    if (BulkOutputLayout::isLarge(packetSize)) {
        for (uint32_t slot : BulkOutputLayout::kLargeSlots)
            nextMidiByte(packet[slot]);
        return;
    }
    nextMidiByte(packet[BulkOutputLayout::kMidiByte]);
    char control;
    if (mZK.mControlQueue.get(&control, 1) == 1) {
        mZK.mControlByte = uint8_t(control) | 0x18;
        packet[BulkOutputLayout::kControlByte] = mZK.mControlByte;
    } else {
        packet[BulkOutputLayout::kControlByte] = BulkOutputLayout::kNoControl;
    }
}

void QvDevice::rtsProcessBulkOut(AudioSM* ring)
{
    if (!ring || !m_pcBulkOutPipe || !mDmaOutBufer)
        return;
    const uint32_t p = m_pcBulkOutPipe->m_uMaxPacketSize;
    // The output's choice, read once: it changes only between passes
    // (changeDMAEncoder), and this pass keeps the one it began with.
    const DMAConverter encoder = mDmaEncoder;
    const uint32_t calls = mBulkOutEncoderCalls;
    const uint32_t perPacket = mBytesPerBulkFromClient;
    while (AudioBulkIRP* irp = oldestQueued(mBulkOutIRP)) {
        if (irp->packetSize() != p)
            return; // not laid out for the pipe: never filled
        const int32_t minimumFrames = int32_t(mRtsBulkOutMinFramesWriteAhead + ring->getFramePos() - mRtsFramePosOut);
        if (minimumFrames < 0) {
            IOLog("QvDevice::rtsProcessBulkOut() siMinAudioFramesToProcess:%d\n", int(minimumFrames));
            return;
        }
        const uint32_t minimum = (uint32_t(minimumFrames) + mRtsBulkOutFramesPerBlock - 1) / mRtsBulkOutFramesPerBlock;
        uint32_t packets = outputPacketsDue(minimumFrames, mRtsBulkOutFramesPerBlock);
        if (packets > mRtsBulkOutMaxBlocksToProcessPerCall)
            packets = mRtsBulkOutMaxBlocksToProcessPerCall;
        uint32_t n = AudioBulkIRP::kPackets - irp->mProcessedBlock;
        if (packets < n)
            n = packets;
        // The mix buffer bounds what one call may encode.
        if (perPacket && n * perPacket > kDmaOutSamples * sizeof(int32_t))
            n = uint32_t(kDmaOutSamples * sizeof(int32_t) / perPacket);
        if (n >= 1) {
            uint8_t* dst = irp->packet(irp->mProcessedBlock);
            if (encoder && perPacket) {
                const uint32_t bytes = perPacket * n;
                if (m_pDriverData)
                    m_pDriverData->rtsBulkOutput(mDmaOutBufer, bytes / 4, mRtsFramePosOut,
                                                 mRtsBulkOutFramesPerBlock * n);
                else
                    std::memset(mDmaOutBufer, 0, bytes);
                // Packet by packet, laid out around the side band.
                DMA_CONV_DATA data{mDmaOutBufer, dst, &mDmaEncoderState, {}};
                for (uint32_t k = 0; k < n; ++k) {
                    if (mOutputLevelProcessor)
                        mOutputLevelProcessor(reinterpret_cast<char*>(mZK.mLevelInfo.outputLevels),
                                              static_cast<const char*>(data.pSrc));
                    if (mBulkOutLayout.encodePacket(encoder, calls, data, dst + size_t(k) * p) == 0)
                        break;
                }
            }
            for (uint32_t k = 0; k < n; ++k)
                fillBulkSideBand(dst + size_t(k) * p, p);
            irp->mProcessedBlock += n;
            mRtsFramePosOut += uint64_t(mRtsBulkOutFramesPerBlock) * n;
        }
        if (irp->mProcessedBlock >= AudioBulkIRP::kPackets)
            irp->mUseNumber = 0;
        if (minimum <= n)
            return;
    }
}

// ---- Stop --------------------------------------------------------------------------

void QvDevice::bulkAudioStop(bool wait)
{
    for (uint32_t i = 0; i < kBulkBlocks; ++i)
        for (AudioBulkIRP* b : {mBulkInIRP[i], mBulkOutIRP[i]})
            if (b)
                b->cancel();
    for (QvPipeDescriptor* pipe : {m_pcBulkInPipe, m_pcBulkOutPipe})
        if (pipe)
            pipe->abort();
    if (!wait)
        return;
    // The aborted completions come back on the bus's completion context;
    // a bus that never returns them does not hold the caller for ever.
    for (uint32_t poll = 0; poll < kBulkStopMaxPolls; ++poll) {
        bool busy = false;
        for (uint32_t i = 0; i < kBulkBlocks; ++i)
            for (AudioBulkIRP* b : {mBulkInIRP[i], mBulkOutIRP[i]})
                busy = busy || (b && b->useCount() > 0);
        if (!busy)
            return;
        mStreamGate.sleep(kBulkStopPollMs);
    }
    IOLog("QvDevice::bulkAudioStop bulk transfers still on the bus\n");
}

TALVO_KERNEL_END
