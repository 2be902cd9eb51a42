// The isochronous engines: stream start, queueing of input, output,
// feedback and keep-alive blocks, their completions, and the service pass
// that fills the output blocks just in time from the clients' rings.
//
// The service pass allocates nothing and takes no blocking lock; the
// completions allocate nothing and run inside the device's stream gate,
// reached through their block (an orphaned block's completion finds it so
// there and touches no device). Both log only on failures.
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/tools/StepLog.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBPipe.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

constexpr uint32_t kNoFrame = 0xFFFFFFFF;
constexpr uint32_t kStartLead = 50;       // frames between now and a stream's first block
constexpr uint32_t kQueuedBlocks = 3;     // blocks of each audio stream kept on the bus
constexpr uint32_t kFeedbackBlocks = 2;
constexpr uint32_t kMaxErrors = 40;       // input or feedback errors tolerated since the last lock
constexpr int kDueLead = 0;               // a group with a lead at or below this is due
constexpr uint32_t kLeadFrames = 3;
constexpr uint32_t kGroupsPerPass = 5;
constexpr int kOnTheBusLead = 2;          // a group this late may already be sent
constexpr IOReturn kIOReturnUnderrunStatus = IOReturn(0xE00002E7);
constexpr uint32_t kFeedbackPacketBytes = 3;

// Devices of another vendor whose input errors break the stream as the
// framework's own devices do.
constexpr DeviceIdentity kErrorBreakDevices[] = {
    {kRoleMakerVendorID, 0x0811, kAnyRelease},
    {kRoleMakerVendorID, 0x0812, kAnyRelease},
};

// A block whose ring let it go (a new stream or the device's end) is only
// released: its device may be gone.
[[nodiscard]] bool retireIfOrphaned(QvIsocRB* rb)
{
    if (!rb->mbAutoDelete)
        return false;
    rb->mbCompletionDone = true;
    rb->unuse();
    return true;
}

// The bus's 64-bit frame number of a 32-bit start frame: the start frame
// lies within 2^31 frames of the bus's current frame.
uint64_t widenFrame(IOUSBController* controller, uint32_t frame)
{
    if (!controller)
        return frame;
    const uint64_t now = controller->GetFrameNumber();
    return now + int64_t(int32_t(frame - uint32_t(now)));
}

} // namespace

// ---- Start ------------------------------------------------------------------

void QvDevice::rtsIsocAudioRun()
{
    const uint32_t current = mService.getCurrentFrame();
    if (current == kNoFrame) {
        IOLog("USB: %s\n", "void QvDevice::rtsIsocAudioRun() failed - uCurrentFrame = 0xFFFFFFFF");
        return;
    }
    const uint32_t start = current + kStartLead;
    IOLog("USB: %s %d\n", "uNextFrame=", int(start));
    IOLog("USB: %s\n", "mIsocIn.initForStream...");
    mIsocIn.initForStream(start);
    IOLog("USB: %s\n", "mIsocInFeedback.initForStream...");
    mIsocInFeedback.initForStream(start);
    IOLog("USB: %s\n", "mIsocOut.initForStream...");
    mIsocOut.initForStream(start);
    if (!m_pcInPipeIsoc && !m_pcOutPipeIsoc) {
        IOLog("USB: %s\n", "QvDevice::rtsIsocAudioRun() - NO PIPES ");
        return;
    }
    mLastServicedFrame = 0;
    mRtsFramePosOut = 0;
    m_bStreamingStarted = true;
    mbSyncToOutput = false;
    if (m_pcInPipeFeedback)
        for (uint32_t i = 0; i < kFeedbackBlocks; ++i)
            requestIOFeedback();
    if (m_pcInPipeIsoc)
        for (uint32_t i = 0; i < kQueuedBlocks; ++i)
            rtsRequestIn();
    if (m_pcOutPipeIsoc) {
        if (!m_pcBulkInPipe && !m_pcInPipeIsoc) {
            IOLog("USB: %s\n", "SYNC_TO_OUTPUT");
            mbSyncToOutput = true;
        }
        for (uint32_t i = 0; i < kQueuedBlocks; ++i)
            rtsRequestOut();
    }
}

void QvDevice::rtsIsocAudioRunKeepAlive()
{
    IOLog("starting keep alive stream...");
    const uint32_t current = mService.getCurrentFrame();
    if (current == kNoFrame) {
        IOLog("USB: %s\n", "void QvDevice::rtsIsocAudioRunKeepAlive() failed - uCurrentFrame = 0xFFFFFFFF");
        return;
    }
    mIsocOutKeepAlive.initForStream(current + kStartLead);
    if (!m_pcOutPipeIsocKeepAlive) {
        IOLog("USB: %s\n", "QvDevice::rtsIsocAudioRunKeepAlive() - NO PIPES ");
        return;
    }
    m_bStreamingStarted = true;
    for (uint32_t i = 0; i < kQueuedBlocks; ++i)
        rtsRequestOutKeepAlive();
}

// ---- Queueing -----------------------------------------------------------------

IOReturn QvDevice::queueBlock(QvIsocRB* rb, bool in, IOUSBLowLatencyIsocCompletionAction action)
{
    IOUSBLowLatencyIsocCompletion completion{this, action, rb};
    IOUSBPipe* pipe = rb->mpPipe->mUSBPipe;
    const uint64_t start = widenFrame(mService.mpUSBController, rb->mStartFrame);
    const uint32_t update = mIsUSB2 ? 4 : 1;
    return in ? pipe->Read(rb->mDescriptor, start, rb->mNumFrames, rb->mFrames, &completion, update)
              : pipe->Write(rb->mDescriptor, start, rb->mNumFrames, rb->mFrames, &completion, update);
}

void QvDevice::queueAudioBlock(QvIsocRB* rb, bool in, IOUSBLowLatencyIsocCompletionAction action,
                               const QueueTexts& texts)
{
    // The uses (completion and processing) are set before the bus may complete the block.
    rb->markQueuedForProcessing();
    const IOReturn status = queueBlock(rb, in, action);
    if (status == kIOReturnSuccess)
        return;
    IOLog("USB: %s 0x%X\n", texts.failed, unsigned(status));
    IOLog(texts.failedHex, unsigned(status));
    rb->finishProcessing();
    rb->unuse(texts.unuse);
}

void QvDevice::rtsRequestIn()
{
    if (!m_bStreamingStarted) {
        IOLog("QvDevice::rtsRequestIn - !m_bStreamingStarted\n");
        return;
    }
    if (!m_pcInPipeIsoc) {
        IOLog("QvDevice::rtsRequestIn - !m_pcInPipeIsoc\n");
        return;
    }
    QvIsocRB* rb = mIsocIn.next();
    if (!rb) {
        IOLog("QvDevice::rtsRequestIn - NO FREE IsocRB found\n");
        return;
    }
    if (!rb->mpPipe || !rb->mpPipe->mUSBPipe) {
        IOLog("QvDevice::rtsRequestIn - IsocRB not inititalized\n");
        rb->unuse();
        return;
    }
    rb->initRead();
    static constexpr QueueTexts kTexts{"QvDevice::rtsRequestIn isoc read failed with status",
                                       "QvDevice::rtsRequestIn isoc read failed with status %08X\n",
                                       "QvDevice::rtsRequestIn error"};
    queueAudioBlock(rb, true, &QvDevice::rtsIsoReadCompleteStatic, kTexts);
}

void QvDevice::rtsRequestOut()
{
    if (!m_bStreamingStarted || !m_pcOutPipeIsoc || !m_pDriverData)
        return;
    QvIsocRB* rb = mIsocOut.next();
    if (!rb || !rb->mpPipe || !rb->mpPipe->mUSBPipe) {
        IOLog("USB: %s\n", "OUTPUT: NO FREE IsocRB found !!!!!!!!!!");
        if (rb)
            rb->unuse();
        else
            mIsocOut.mOwed += 1;
        return;
    }
    // Cleared here, where this path alone holds the block: a group no client
    // fills goes out as silence.
    rb->clearBuffer();
    rb->initWrite(mFramePattern);
    static constexpr QueueTexts kTexts{"QvDevice::rtsRequestOut isoc write failed with status",
                                       "QvDevice::rtsRequestOut isoc write failed with status %08X\n",
                                       "QvDevice::rtsRequestOut error"};
    queueAudioBlock(rb, false, &QvDevice::rtsIsoWriteCompleteStatic, kTexts);
}

void QvDevice::rtsRequestOutKeepAlive()
{
    if (!m_bStreamingStarted || !m_pcOutPipeIsocKeepAlive)
        return;
    QvIsocRB* rb = mIsocOutKeepAlive.next();
    if (!rb || !rb->mpPipe || !rb->mpPipe->mUSBPipe) {
        IOLog("rtsRequestOutKeepAlive: NO FREE IsocRB found\n");
        if (rb)
            rb->unuse();
        else
            mIsocOutKeepAlive.mOwed += 1;
        return;
    }
    rb->clearBuffer();
    rb->initWriteKeepAlive();
    const IOReturn status = queueBlock(rb, false, &QvDevice::rtsIsoWriteKeepAliveCompleteStatic);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "QvDevice::rtsRequestOutKeepAlive isoc write failed with status", unsigned(status));
        IOLog("QvDevice::rtsRequestOutKeepAlive isoc write failed with status %08X\n", unsigned(status));
        rb->unuse("QvDevice::rtsRequestOutKeepAlive error");
    }
}

void QvDevice::requestIOFeedback()
{
    if (m_bStreamingSuspended || !m_bStreamingStarted) {
        IOLog("USB: %s\n", "QvDevice::requestIOFeedback - m_bStreamingSuspended || !m_bStreamingStarted");
        return;
    }
    if (!m_pcInPipeFeedback)
        return;
    if (QvIsocRB* rb = mIsocInFeedback.next())
        if (!mService.isocReadFeedback(rb, m_pcInPipeFeedback))
            rb->unuse("!m_cKernelDevice.isocReadFeedback()");
}

// ---- Completions ----------------------------------------------------------------

void QvDevice::finishWrite(void* target, void* parameter, IOReturn status, const WriteCompletionTexts& texts,
                           void (QvDevice::*complete)(QvIsocRB*))
{
    auto* device = static_cast<QvDevice*>(target);
    auto* rb = static_cast<QvIsocRB*>(parameter);
    if (!device || !rb)
        return;
    // The block's gate (held again when the keep-alive completion holds it).
    StreamGate::Completion gate(rb->gate());
    if (retireIfOrphaned(rb))
        return;
    gate.reachesDevice();
    if (status != kIOReturnSuccess && status != kIOReturnAborted) {
        IOLog("USB: %s 0x%X\n", texts.status, unsigned(status));
        IOLog(texts.statusHex, unsigned(status));
    }
    if (rb->m_bCancel)
        IOLog("USB: %s 0x%X\n", texts.ignore, low32(rb));
    else
        (device->*complete)(rb);
    // The buffer is not cleared here: a late output pass may still be filling
    // it. It is cleared when the block is taken for its next write.
    rb->mbCompletionDone = true;
    rb->unuse();
}

void QvDevice::rtsIsoWriteCompleteStatic(void* target, void* parameter, IOReturn status, IOUSBLowLatencyIsocFrame*)
{
    static constexpr WriteCompletionTexts kTexts{
        "rtsIsoWriteCompleteStatic called with status", "rtsIsoWriteCompleteStatic called with status:%08X\n",
        "rtsIsoWriteCompleteStatic - ignore ISOC-RB - reconfiguration or stop streaming pcRB is "};
    finishWrite(target, parameter, status, kTexts, &QvDevice::rtsIsoWriteComplete);
}

bool QvDevice::writeMayContinue(QvIsocRB* rb, const char* ignored, const char* noFrame, uint32_t& current)
{
    if (rb->mbAutoDelete || !m_bStreamingStarted || m_bDeviceHardwareFailure) {
        IOLog("USB: %s\n", ignored);
        return false;
    }
    current = mService.getCurrentFrame();
    if (current == kNoFrame) {
        IOLog("USB: %s\n", noFrame);
        return false;
    }
    return true;
}

void QvDevice::rtsIsoWriteComplete(QvIsocRB* rb)
{
    uint32_t current = 0;
    if (!writeMayContinue(rb, "\rtsIsoWriteComplete - ignore ISOC-RB - reconfiguration or stop streaming ",
                          "void QvDevice::rtsIsoWriteComplete() failed - uCurrentFrame = 0xFFFFFFFF", current))
        return;
    if (!m_pcOutPipeIsoc)
        return;
    const uint32_t start = mIsocOut.mNextStartFrame;
    if (int32_t(current - start) >= 0) {
        // The next block would start in the past: the stream has broken.
        const int lost = int(current + 4 - start);
        const int diff = int(current - start);
        IOLog("USB: %s %d %d %d %d\n", "rtsIsoWriteComplete to late current/diff/NTF/lostFrames", int(current), diff,
              int(start), lost);
        IOLog("rtsIsoWriteComplete to late current:%d diff:%d NTF:%d lostFrames:%d", int(current), diff, int(start),
              lost);
        mIsocOut.mNextStartFrame = current + 5;
        const JvChannelSettings& s = getCurrentSettings();
        IOLog("USB: %s %d\n", "NOTIFY lost frames", int(int64_t(lost) * s.iFrequency * s.iInChannels / 1000));
        stopStreaming(false);
        IOLog("QvDevice::rtsIsoWriteComplete: STC_STREAM_BROKEN\n");
        stcNotifyStreaming(STC_STREAM_BROKEN, 0);
        return;
    }
    // This block's successor, then any the stream still owes.
    const uint32_t owed = mIsocOut.mOwed;
    mIsocOut.mOwed = 0;
    for (uint32_t i = 0; i <= owed; ++i)
        rtsRequestOut();
    if (mIsocOut.mOwed >= kQueuedBlocks) {
        // Nothing of the output is queued any more: no completion would
        // come to keep it going. The stream has broken.
        IOLog("USB: %s\n", "rtsIsoWriteComplete no output block queued");
        stopStreaming(false);
        IOLog("QvDevice::rtsIsoWriteComplete: STC_STREAM_BROKEN\n");
        stcNotifyStreaming(STC_STREAM_BROKEN, 0);
    }
}

void QvDevice::rtsIsoWriteKeepAliveCompleteStatic(void* target, void* parameter, IOReturn status,
                                                  IOUSBLowLatencyIsocFrame*)
{
    static constexpr WriteCompletionTexts kTexts{
        "rtsIsoWriteKeepAliveCompleteStatic called with status",
        "rtsIsoWriteCompleteStaticKeepAlive called with status:%08X\n",
        "rtsIsoWriteKeepAliveCompleteStatic - ignore ISOC-RB - reconfiguration or stop streaming pcRB is "};
    auto* rb = static_cast<QvIsocRB*>(parameter);
    auto* device = static_cast<QvDevice*>(target);
    if (!device || !rb)
        return;
    StreamGate::Completion gate(rb->gate());
    if (retireIfOrphaned(rb))
        return;
    gate.reachesDevice();
    const bool orphaned = rb->mbAutoDelete;
    finishWrite(target, parameter, status, kTexts, &QvDevice::rtsIsoWriteKeepAliveComplete);
    // A late block is next in the strict rotation itself, so the requests
    // it held up (its own successor's included) go out once it is released.
    if (orphaned || !device->m_bStreamingStarted)
        return;
    const uint32_t owed = device->mIsocOutKeepAlive.mOwed;
    device->mIsocOutKeepAlive.mOwed = 0;
    for (uint32_t i = 0; i < owed; ++i)
        device->rtsRequestOutKeepAlive();
}

void QvDevice::rtsIsoWriteKeepAliveComplete(QvIsocRB* rb)
{
    uint32_t current = 0;
    if (!writeMayContinue(rb, "\rtsIsoWriteKeepAliveComplete - ignore ISOC-RB - reconfiguration or stop streaming ",
                          "void QvDevice::rtsIsoWriteKeepAliveComplete() failed - uCurrentFrame = 0xFFFFFFFF",
                          current))
        return;
    const uint32_t start = mIsocOutKeepAlive.mNextStartFrame;
    if (int32_t(current - start) >= 0) {
        IOLog("rtsIsoWriteComplete to late current:%d diff:%d NTF:%d\n", int(current), int(current - start),
              int(start));
        mIsocOutKeepAlive.mNextStartFrame = current + 5;
    }
    rtsRequestOutKeepAlive();
}

void QvDevice::rtsIsoReadCompleteStatic(void* target, void* parameter, IOReturn status, IOUSBLowLatencyIsocFrame*)
{
    auto* device = static_cast<QvDevice*>(target);
    auto* rb = static_cast<QvIsocRB*>(parameter);
    if (!device || !rb)
        return;
    StreamGate::Completion gate(rb->gate());
    if (retireIfOrphaned(rb))
        return;
    gate.reachesDevice();
    if (status == kIOReturnAborted) {
        IOLog("rtsIsoReadCompleteStatic called with status kIOReturnAborted m_bCancel:%d m_bStreamingStarted:%d\n",
              int(rb->m_bCancel), int(device->m_bStreamingStarted));
    } else if (status != kIOReturnSuccess && status != kIOReturnUnderrunStatus) {
        IOLog("USB: %s 0x%X\n", "rtsIsoReadCompleteStatic called with status", unsigned(status));
        IOLog("rtsIsoReadCompleteStatic called with status:%08X\n", unsigned(status));
    }
    if (rb->m_bCancel)
        IOLog("USB: %s 0x%X\n", "rtsIsoReadCompleteStatic - ignore ISOC-RB - reconfiguration or stop streaming pcRB is ",
              low32(rb));
    else
        device->rtsIsoReadComplete(rb);
    rb->mbCompletionDone = true;
    rb->unuse();
}

bool QvDevice::inputErrorsBreakStream() const
{
    if (isKarnCompatible())
        return true;
    const VIDPID device = getVIDPID();
    for (const DeviceIdentity& d : kErrorBreakDevices)
        if (device.isDevice(d.idVendor, d.idProduct))
            return true;
    return false;
}

void QvDevice::rtsIsoReadComplete(QvIsocRB* rb)
{
    if (!m_pcInPipeIsoc || !m_pDriverData || !m_bStreamingStarted) {
        // The processing use is dropped all the same.
        rb->finishProcessing();
        return;
    }
    rtsProcessIsocIn(static_cast<AudioSM*>(mcAudioSM_In.getBytes()), rb);
    if (mIsocIn.mErrorCounter > kMaxErrors && inputErrorsBreakStream()) {
        IOLog("USB: %s %d\n", "REGULAR ISOC mIsocInNumErrors > ", int(kMaxErrors));
        stopStreaming(false);
        IOLog("QvDevice::rtsIsoReadComplete: STC_STREAM_BROKEN\n");
        stcNotifyStreaming(STC_STREAM_BROKEN, 0);
    } else if (mChannelsChanged) {
        mChannelsChanged = false;
        stopStreaming(false);
        IOLog("QvDevice::rtsIsoReadComplete: Channels config changed -> STC_STREAM_BROKEN\n");
        stcNotifyStreaming(STC_STREAM_BROKEN, 0);
    } else {
        rtsRequestIn();
    }
}

void QvDevice::isocReadFeedbackCompleteStatic(void* target, void* parameter, IOReturn status,
                                              IOUSBLowLatencyIsocFrame*)
{
    auto* service = static_cast<QvKernelDeviceTalvo*>(target);
    auto* rb = static_cast<QvIsocRB*>(parameter);
    if (!service || !rb)
        return;
    // The service is read only once the block is found live: the device's
    // end (inside the service's end) orphans the blocks first.
    StreamGate::Completion gate(rb->gate());
    if (retireIfOrphaned(rb))
        return;
    QvDevice* device = service->getDevice();
    if (!device)
        return;
    gate.reachesDevice();
    if (status != kIOReturnSuccess && status != kIOReturnUnderrunStatus && status != kIOReturnAborted)
        IOLog("USB: %s 0x%X\n", "isocReadFeedbackCompleteStatic called with status", unsigned(status));
    if (!device->m_bStreamingStarted) {
        IOLog("USB: %s\n", "Set Read IrpCancel");
    } else if (rb->mbAutoDelete || rb->m_bCancel) {
        // A read the stop cancelled queues no successor.
        IOLog("USB: %s\n", "isocReadFeedbackCompleteStatic - ignore ISOC-RB - reconfiguration or stop streaming ");
    } else {
        FeedbackStreamingStruct feedback{};
        feedback.count = rb->mNumFrames;
        for (uint32_t k = 0; k < rb->mNumFrames; ++k) {
            feedback.lengths[k] = rb->mpBuffer[rb->mFrameInfo[k].offset];
            if (rb->mFrames[k].frActCount != kFeedbackPacketBytes)
                device->mIsocInFeedback.mErrorCounter += 1;
        }
        device->isocReadCompleteFeedback(rb, feedback);
    }
    rb->setCallbackDone();
}

void QvDevice::isocReadCompleteFeedback(QvIsocRB* rb, FeedbackStreamingStruct& feedback)
{
    if (rb->mbAutoDelete || !m_bStreamingStarted || m_bDeviceHardwareFailure) {
        IOLog("USB: %s 0x%X\n", "isocReadCompleteFeedback - ignore ISOC-RB - reconfiguration or stop streaming",
              low32(this));
        return;
    }
    if (m_pcInPipeFeedback && m_pcInPipeFeedback->m_uInterval == 4) {
        if (mFramePattern.isocFeedbackReadCompleteFullFrame(feedback)) {
            IOLog("USB: %s\n", "reset feedback error counter (full frame)");
            mIsocInFeedback.mErrorCounter = 0;
        }
    } else if (mFramePattern.isocFeedbackReadComplete(feedback)) {
        IOLog("USB: %s\n", "reset feedback error counter");
        mIsocInFeedback.mErrorCounter = 0;
    }
    if (mIsocInFeedback.mErrorCounter > kMaxErrors) {
        IOLog("USB: %s %d\n", "mIsocInFeedback.mErrorCounter > ", int(kMaxErrors));
        IOLog("mIsocInFeedback.mErrorCounter > %d\n", int(kMaxErrors));
        stopStreaming(true);
        stcNotifyStreaming(STC_STREAM_BROKEN, 0);
        return;
    }
    initNextTransactionFeedback();
}

void QvDevice::initNextTransactionFeedback()
{
    if (!m_bStreamingStarted || m_bStreamingSuspended)
        return;
    const uint32_t current = mService.getCurrentFrame();
    if (current == kNoFrame) {
        IOLog("USB: %s 0x%X\n", "QvDevice::initNextTransactionFeedback() failed - uCurrentFrame = 0xFFFFFFFF",
              low32(this));
        return;
    }
    const uint32_t start = mIsocInFeedback.mNextStartFrame;
    if (int32_t(current - start) >= 0) {
        IOLog("USB: %s %d %d %d %d\n", "ISOC FEEDBACK CALLBACK to late current/diff/NTF/lostFrames", int(current),
              int(current - start), int(start), int(current + 2 - start));
        mIsocInFeedback.mNextStartFrame = current + 4;
    }
    requestIOFeedback();
}

// ---- Input ------------------------------------------------------------------------

void QvDevice::rtsProcessIsocIn(AudioSM* ring, QvIsocRB* rb)
{
    int32_t* work = mIsocIn.workSamples();
    const PcmDecoder decode = mIsocIn.mDecoder;
    // The ring's geometry as this driver set it up: user space maps the ring
    // writable, so nothing that sizes the work below is read from it.
    // Without one (never set up) the frames are counted and nothing is written.
    const AudioRingGeometry shape = mInputGeometry;
    const uint32_t channels = shape.valid() ? shape.channels : 2;
    constexpr uint32_t kWorkSamples = IsocData::kWorkBufferBytes / sizeof(int32_t);
    const uint32_t perGroup = rb->entriesPerFrame();
    const bool framed = rb->mStreamingType == kStreamingVarnak;
    uint64_t total = 0;
    for (uint32_t first = 0; ring && work && decode && first + perGroup <= rb->mNumFrames; first += perGroup) {
        uint32_t samples = 0;
        for (uint32_t e = first; e < first + perGroup; ++e) {
            const IOUSBLowLatencyIsocFrame& f = rb->mFrames[e];
            const uint32_t bytes = f.frActCount <= f.frReqCount ? f.frActCount : f.frReqCount;
            const _USB_DEC_DATA data{work + samples, rb->mpBuffer + rb->mFrameInfo[e].offset, bytes};
            samples += decode(&data);
        }
        const int counted = framed ? 0 : int(samples / channels);
        int frames = perGroup == 1 ? mFramePattern.onRtsFrame(counted, mIsocIn.mErrorCounter)
                                   : mFramePattern.onRtsFrameMicroFrames(counted, mIsocIn.mErrorCounter);
        if (frames < 0)
            frames = 0;
        if (uint64_t(uint32_t(frames)) * channels > kWorkSamples)
            frames = int(kWorkSamples / channels);
        // A repaired count longer than the packet carries silence for the rest.
        const uint32_t used = uint32_t(frames) * channels;
        if (used > samples)
            std::memset(work + samples, 0, (used - samples) * sizeof(int32_t));
        if (mInputLevelProcessor && frames > 0)
            mInputLevelProcessor(reinterpret_cast<char*>(mZK.mLevelInfo.inputLevels), reinterpret_cast<const char*>(work));
        for (uint32_t i = 0; i < uint32_t(frames); ++i)
            for (uint32_t c = 0; c < channels && c < 32; ++c)
                if (work[i * channels + c] > mInputPeaks[c])
                    mInputPeaks[c] = work[i * channels + c];
        if (perGroup > 1 && mInputPostProcessor)
            mInputPostProcessor(work, uint32_t(frames));
        ring->writeFrames(shape, work, unsigned(frames), ring->mWriteOffset.load(), audioInt32CopySet);
        total += uint32_t(frames);
    }
    if (ring) {
        const uint64_t hostTime = rb->mFrames[rb->mNumFrames - 1].frTimeStamp;
        ring->writeTimestamp(hostTime);
        ring->AddTimeStamp(hostTime, total, true);
    }
    rb->finishProcessing();
}

// ---- Output -----------------------------------------------------------------------

bool QvDevice::rtsPrepareService(AudioSM** ring)
{
    if (!m_bStreamingStarted || !ring) {
        IOLog("%s m_bStreamingStarted=%d ppAudioSM=%p\n", "bool QvDevice::rtsPrepareService(AudioSM **)",
              int(m_bStreamingStarted), static_cast<void*>(ring));
        return false;
    }
    mCurrentFrame = mService.getCurrentFrame();
    if (mCurrentFrame == mLastServicedFrame)
        return false;
    mLastServicedFrame = mCurrentFrame;
    *ring = static_cast<AudioSM*>(mcAudioSM_In.lock());
    if (!*ring) {
        IOLog("%s *ppAudioSM NULL\n", "bool QvDevice::rtsPrepareService(AudioSM **)");
        return false;
    }
    uint64_t hostTime = 0;
    uint64_t sampleTime = 0;
    (*ring)->mTimeStamps.GetLastTimeStamp(hostTime, sampleTime);
    if (m_pDriverData)
        m_pDriverData->rtsCheckAttachClients(sampleTime, mRtsFramePosOut, hostTime);
    return true;
}

void QvDevice::rtsIsocOutIsocIn(void* parameter)
{
    auto* device = static_cast<QvDevice*>(parameter);
    AudioSM* ring = nullptr;
    if (!device || !device->rtsPrepareService(&ring))
        return;
    device->rtsProcessIsocOut(ring);
    device->mcAudioSM_In.unlockTaken();
}

void QvDevice::rtsIsocOutBulkIn(void* parameter)
{
    auto* device = static_cast<QvDevice*>(parameter);
    AudioSM* ring = nullptr;
    if (!device || !device->rtsPrepareService(&ring))
        return;
    device->rtsProcessIsocOut(ring);
    device->rtsProcessBulkIn(ring);
    device->mcAudioSM_In.unlockTaken();
}

void QvDevice::rtsProcessIsocOut(AudioSM* ring)
{
    uint32_t handled = 0;
    for (QvIsocRB* rb = mIsocOut.getEarliestUnprocessed(); rb; rb = mIsocOut.getEarliestUnprocessed()) {
        int minimum = 0;
        int clients = 0;
        if (m_pDriverData)
            m_pDriverData->rtsGetMinAvailableFrames(minimum, clients, mRtsFramePosOut);
        const uint32_t perGroup = rb->entriesPerFrame();
        const uint32_t groups = rb->mNumFrames / perGroup;
        while (rb->mNextToProcess < groups) {
            const uint32_t group = rb->mNextToProcess;
            const int lead = int(mCurrentFrame + kLeadFrames - (rb->mStartFrame + group));
            if (handled >= kGroupsPerPass && lead <= kDueLead)
                return;
            const uint32_t first = group * perGroup;
            uint32_t bytes = 0;
            for (uint32_t e = first; e < first + perGroup; ++e)
                bytes += rb->mFrames[e].frReqCount;
            const uint32_t frames = rb->mBytesPerFrame ? bytes / rb->mBytesPerFrame : 0;
            if (lead <= kDueLead && int(frames) > minimum)
                return;
            // A group of the next frame or an earlier one may be on the bus
            // already (the frame number read may be one behind): it keeps its
            // silence, and the clients' position moves past it all the same.
            const bool onTheBus = lead >= kOnTheBusLead;
            if (m_pDriverData && clients > 0) {
                if (!onTheBus)
                    m_pDriverData->rtsIsocOutput(rb->mpBuffer + rb->mFrameInfo[first].offset, bytes,
                                                 mRtsFramePosOut, frames);
                if (mbSyncToOutput && ring)
                    ring->writeFrames(mInputGeometry, nullptr, frames, ring->mWriteOffset.load(), nullptr);
                minimum -= int(frames);
            }
            mRtsFramePosOut += frames;
            rb->mNextToProcess = group + 1;
            ++handled;
        }
        rb->finishProcessing();
        if (handled >= kGroupsPerPass)
            return;
    }
}

// ---- Engine hooks of the stream control ------------------------------------------

void QvDevice::prepareTransferEngines(PcmDecoder decoder)
{
    // Inside the gate: a completion of a block the rings let go of finds it
    // marked there.
    StreamGate::Held gate(mStreamGate);
    const EStreamingType type = getStreamingType();
    if (m_pcInPipeIsoc)
        logIfFailed(mIsocIn.alloc(mIsUSB2, m_pcInPipeIsoc, decoder, type), "alloc");
    if (m_pcOutPipeIsoc)
        logIfFailed(mIsocOut.alloc(mIsUSB2, m_pcOutPipeIsoc, nullptr, type), "alloc");
    // Feedback packets are plain 3-byte values whatever the audio framing;
    // they come every microframe only from a high-speed pipe of interval 1
    // (on a full-speed bus every interval is a whole frame).
    if (m_pcInPipeFeedback)
        logIfFailed(mIsocInFeedback.alloc(mIsUSB2 && m_pcInPipeFeedback->m_uInterval == 1, m_pcInPipeFeedback, nullptr,
                              kStreamingPlain), "alloc");
    if (m_pcOutPipeIsocKeepAlive)
        logIfFailed(mIsocOutKeepAlive.alloc(mIsUSB2, m_pcOutPipeIsocKeepAlive, nullptr, type), "alloc");
}

void QvDevice::cancelTransfers(bool wait)
{
    // Every ring, the feedback's too: its reads are marked cancelled (their
    // completions queue nothing) and, with `wait`, waited for. A block
    // still on the bus after the wait goes with its transfer when the next
    // configuration lays the rings out (IsocData::alloc) or the next stream
    // starts (initForStream).
    for (IsocData* ring : {&mIsocIn, &mIsocOut, &mIsocInFeedback, &mIsocOutKeepAlive})
        ring->cancel(!wait, &mStreamGate);
    bulkAudioStop(wait);
    interruptAudioStop(wait);
}

void QvDevice::terminateIsocRqBs()
{
    IOLog("USB: %s\n", "xxxxxxxxx\nQvDevice::terminateIsocRBs()\nxxxxxxxxxxxxxx");
    {
        // A completion finds its block orphaned or not inside the gate.
        StreamGate::Held gate(mStreamGate);
        mIsocIn.term();
        mIsocOut.term();
        mIsocOutKeepAlive.term();
    }
    if (mpMidiDevice)
        mpMidiDevice->terminateRBs();
}

void QvDevice::orphanStreamBlocks()
{
    StreamGate::Held gate(mStreamGate);
    for (IsocData* ring : {&mIsocIn, &mIsocOut, &mIsocInFeedback, &mIsocOutKeepAlive})
        ring->term();
    terminateBulkRqBs();
    terminateInterruptRqBs();
    // The MIDI paths' blocks too: their completions write into the MIDI
    // blocks and wake the clients.
    mZK.orphanBlocks();
    if (mpMidiDevice)
        mpMidiDevice->terminateRBs();
    // A completion that found its block live may have opened the gate for
    // a wait (a stop of its broken stream): it still uses the device.
    mStreamGate.waitForCompletions();
}

KeThread::Service QvDevice::startTransferEngine(EStreamMode mode)
{
    // A device whose packets cannot hold the engine's blocks carries no
    // stream: every buffer of a transfer is sized by its packet size.
    const bool bulk = mode == EStreamMode::IsocOutBulkIn || mode == EStreamMode::IsocInBulkOut ||
                      mode == EStreamMode::Bulk;
    if ((bulk && !bulkPacketsFit()) || (mode == EStreamMode::Interrupt && !interruptPacketsFit())) {
        m_bStreamingStarted = false;
        return nullptr;
    }
    switch (mode) {
    case EStreamMode::Isoc:
        rtsIsocAudioRun();
        return m_bStreamingStarted ? &QvDevice::rtsIsocOutIsocIn : nullptr;
    case EStreamMode::IsocOutBulkIn:
        bulkAudioRun();
        rtsIsocAudioRun();
        return m_bStreamingStarted ? &QvDevice::rtsIsocOutBulkIn : nullptr;
    case EStreamMode::IsocInBulkOut:
        // The isochronous input runs on its completions; no service pass fills the bulk output.
        bulkAudioRun();
        rtsIsocAudioRun();
        return nullptr;
    case EStreamMode::Bulk: {
        bulkAudioRun();
        // The keep-alive stream runs beside a bulk (not an interrupt) pipe.
        QvPipeDescriptor* main = m_pcBulkInPipe ? m_pcBulkInPipe : m_pcBulkOutPipe;
        if (m_bStreamingStarted && m_pcOutPipeIsocKeepAlive && main && !main->isInterruptPipe())
            rtsIsocAudioRunKeepAlive();
        return m_bStreamingStarted ? &QvDevice::rtsBulkOutBulkIn : nullptr;
    }
    case EStreamMode::Interrupt:
        interruptAudioRun();
        return m_bStreamingStarted ? &QvDevice::rtsInterruptOutInterruptIn : nullptr;
    case EStreamMode::None:
        break;
    }
    m_bStreamingStarted = false;
    return nullptr;
}

TALVO_KERNEL_END

// The service queues the feedback blocks: their completion targets the service.
bool QvKernelDeviceTalvo::isocReadFeedback(QvIsocRB* rb, QvPipeDescriptor* pipe)
{
    if (!rb || !pipe || !pipe->mUSBPipe)
        return false;
    rb->initRead();
    IOUSBLowLatencyIsocCompletion completion{this, &QvDevice::isocReadFeedbackCompleteStatic, rb};
    const IOReturn status = pipe->mUSBPipe->Read(rb->mDescriptor, widenFrame(mpUSBController, rb->mStartFrame),
                                                 rb->mNumFrames, rb->mFrames, &completion, 4);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "isocReadFeedback failed with status", unsigned(status));
        return false;
    }
    return true;
}
