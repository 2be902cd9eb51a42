// Control of running streams: stop, suspend and resume, the frame pattern,
// a new stream configuration asked for by a client, the control updates
// clients request, and the recovery after a broken stream or a wake-up.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/tools/StepLog.h"
#include "drivers/common/StreamFormatSearch.h"
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/ControlBlockRequest.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

constexpr uint32_t kServiceLockPollMs = 10;
constexpr uint32_t kStopSettleMs = 100;
constexpr uint32_t kWakeInterfaceDelayMs = 50;
constexpr uint32_t kStage2DelayMs = 100;

bool sameStream(const JvChannelSettings& a, const JvChannelSettings& b)
{
    return a.iFrequency == b.iFrequency && a.iInChannels == b.iInChannels && a.iOutChannels == b.iOutChannels &&
           a.iInResolution == b.iInResolution && a.iOutResolution == b.iOutResolution;
}

const char* modeLog(EStreamMode mode)
{
    switch (mode) {
    case EStreamMode::IsocInBulkOut: return "MIXED PROCESSING";
    case EStreamMode::IsocOutBulkIn: return "MIXED PROCESSING ISOC OUT and BULK IN";
    case EStreamMode::Isoc: return "PROCESSING ISOC IN AND OUT";
    case EStreamMode::Bulk: return "PROCESSING BULK IN AND OUT";
    case EStreamMode::Interrupt: return "PROCESSING INTERRUPT IN AND OUT";
    case EStreamMode::None: break;
    }
    return nullptr;
}

} // namespace

void QvDevice::stopStreaming(bool wait)
{
    // Inside the gate: the completions of the blocks it cancels wait, and
    // every wait below opens it for them.
    StreamGate::Held gate(mStreamGate);
    m_bStreamingStarted = false;
    leaveServicePass();
    cancelTransfers(false);
    for (QvPipeDescriptor* pipe : {m_pcInPipeFeedback, m_pcHIDInPipe, m_pcInPipeIsoc, m_pcOutPipeIsoc,
                                   m_pcOutPipeIsocKeepAlive, m_pcBulkInPipe, m_pcBulkOutPipe, m_pcInterruptInPipe,
                                   m_pcInterruptOutPipe, m_pcVarnakVendorInPipe, m_pcVarnakVendorOutPipe})
        if (pipe)
            pipe->abort();
    if (wait) {
        cancelTransfers(true);
        mStreamGate.sleep(kStopSettleMs);
    }
    // The MIDI transport waits for its own aborted blocks, whose completions
    // come on the bus's thread behind any that wait for the gate.
    StreamGate::Opened open(mStreamGate);
    onStreamingStopped();
    IOLog("USB: %s\n", "END QvDevice::stopStreaming()");
}

void QvDevice::leaveServicePass()
{
    // The work function goes first, so the thread cannot enter it again once
    // its service lock has been taken and given back.
    mRTThread.setService(nullptr);
    holdServicePass();
    mRTThread.serviceUnlock();
}

void QvDevice::holdServicePass()
{
    while (!mRTThread.serviceLock()) {
        reachTestPoint(DriverTestPoint::ServicePassBusy);
        IOLog("mRTThread.serviceLock() failed\n");
        mStreamGate.sleep(kServiceLockPollMs);
    }
}

bool QvDevice::suspendStreaming()
{
    // A suspended stream is stopped too: the suspension is reported first.
    {
        StreamGate::Held gate(mStreamGate);
        if (m_bStreamingSuspended) {
            IOLog("suspendStreaming: Streaming already suspended");
            return false;
        }
        if (!m_bStreamingStarted) {
            IOLog("suspendStreaming: Streaming not started");
            return false;
        }
        m_bStreamingSuspended = true;
        stopStreaming(true);
    }
    // Outside the gate: the client table's lock comes before the gate.
    reinitClientRings();
    return true;
}

EStreamMode QvDevice::streamModeForPipes() const
{
    if (m_pcInPipeIsoc && m_pcBulkOutPipe)
        return EStreamMode::IsocInBulkOut;
    if (m_pcOutPipeIsoc && m_pcBulkInPipe)
        return EStreamMode::IsocOutBulkIn;
    if (m_pcInPipeIsoc || m_pcOutPipeIsoc)
        return EStreamMode::Isoc;
    if (m_pcBulkInPipe || m_pcBulkOutPipe)
        return EStreamMode::Bulk;
    if (m_pcInterruptInPipe && m_pcInterruptOutPipe)
        return EStreamMode::Interrupt;
    return EStreamMode::None;
}

void QvDevice::initFramePattern()
{
    const JvChannelSettings& s = getCurrentSettings();
    // One pattern entry per entry of the request blocks: per microframe only
    // where the blocks are laid out per microframe (a high-speed pipe of
    // interval 1, QvIsocRB::chooseGeometry), per millisecond otherwise. A
    // high-speed pipe of another interval so carries a millisecond's frames
    // per entry, not a microframe's.
    const QvPipeDescriptor* pipe = m_pcOutPipeIsoc ? m_pcOutPipeIsoc : m_pcInPipeIsoc;
    const bool perMicroframe = mIsUSB2 && (!pipe || pipe->m_uInterval == 1);
    mFramePattern.init(int(s.iFrequency), QvAudio__bytesFromBits(int(s.iInResolution)), int(s.iInChannels),
                       QvAudio__bytesFromBits(int(s.iOutResolution)), int(s.iOutChannels), perMicroframe,
                       getVIDPID());
}

void QvDevice::resumeStreaming()
{
    // Inside the gate, so the completions of the blocks it queues (or of a
    // stream still ending) wait until the engines are laid out; the device
    // requests open it.
    StreamGate::Held gate(mStreamGate);
    IOLog("QvDevice::resumeStreaming %d\n", int(m_bStreamingSuspended));
    // A resume of a running stream (a client's request) lays the engines out
    // afresh over it (blocks still on the bus are let go): the service pass
    // leaves them first, and gets its work again below.
    if (m_bStreamingStarted)
        leaveServicePass();
    initFramePattern();
    const JvChannelSettings s = getCurrentSettings();
    m_bStreamingSuspended = false;
    auto* input = static_cast<AudioSM*>(mcAudioSM_In.lock());
    if (!input) {
        IOLog("pAudioSM_In is NULL\n");
        return;
    }
    mStreamBrokenCount.store(0);
    resetBulkGuard();
    const uint32_t channels = s.iInChannels ? s.iInChannels : s.iOutChannels;
    IOLog("channels in=%d, out=%d\n", channels, s.iOutChannels);
    mService.setChannelSettingsProperty();
    mService.setZkExtDataProperty();
    mInputGeometry = input->init(channels, s.iFrequency);

    const VIDPID device = getVIDPID();
    if (device.isVarnakFarlink()) {
        IOLog("Varnak stream %d Hz in %d/%d out %d/%d\n", s.iFrequency, s.iInChannels, s.iInResolution,
              s.iOutChannels, s.iOutResolution);
        const auto sendResolution = [&](QvInterfaceDescriptor* interface, uint32_t bits) {
            if (!interface)
                return;
            // Read inside the gate: the request carries nothing of the interface.
            const uint16_t number = interface->bInterfaceNumber;
            StreamGate::Opened open(mStreamGate);
            uint32_t length = 0;
            logIfRefused(mService.deviceRequest(kDirectionOut, kLevelVendor, kRecipientInterface, 0, uint16_t(bits), number,
                                   nullptr, length, false, 2), "deviceRequest kDirectionOut");
        };
        sendResolution(m_pcInInterface, s.iInResolution);
        sendResolution(m_pcOutInterface, s.iOutResolution);
        StreamGate::Opened open(mStreamGate);
        JV_Varnak_ChannelMap map{};
        getVarnakChannelMap(map);
        setVarnakChannelMap(map, true);
    }
    if (isKarnCompatible() && !isKRN30Compatible()) {
        // The endpoints are read inside the gate; the requests touch no pipe.
        const uint8_t in = QvKernelDeviceTalvo::frequencyEndpoint(m_pcInPipeIsoc, m_pcBulkInPipe);
        const uint8_t out = QvKernelDeviceTalvo::frequencyEndpoint(m_pcOutPipeIsoc, m_pcBulkOutPipe);
        StreamGate::Opened open(mStreamGate);
        logIfFailed(mService.setEndpointFrequency(in, s.iFrequency), "setEndpointFrequency");
        logIfFailed(mService.setEndpointFrequency(out, s.iFrequency), "setEndpointFrequency");
    }
    // Read after the waits: a pipe forgotten meanwhile chooses no mode.
    const EStreamMode mode = streamModeForPipes();
    if (const char* text = modeLog(mode))
        IOLog("USB: %s\n", text);
    const KeThread::Service work = startTransferEngine(mode);
    mcAudioSM_In.unlockTaken();
    if (work)
        mRTThread.setService(work);
    // An engine that gave up (its pipes forgotten during a wait) started nothing.
    if (mode != EStreamMode::None && m_bStreamingStarted)
        onStreamingStarted();
}

void QvDevice::startStreamAfterConfig()
{
    reinitClientRings();
    startStreaming();
}

bool QvDevice::refusedInFirmwareUpdate(const char* what) const
{
    if (!mFirmwareUpdateMode)
        return false;
    IOLog("USB: %s refused - firmware update mode\n", what);
    return true;
}

bool QvDevice::refusedInFirmwareUpdate(uint32_t code, std::span<const UpdateRefusal> refused) const
{
    if (!mFirmwareUpdateMode)
        return false;
    for (const UpdateRefusal& r : refused)
        if (r.code == code)
            return refusedInFirmwareUpdate(r.name);
    return false;
}

// Rule: a new configuration answers what the device runs after it, never
// the wish (`taken`, the client's request's answer); the result tells
// whether a stream may start. A configuration that failed and fell back to
// the settings before starts a stream at those, and is not taken.
//
// | path                                             | result | taken                             |
// |--------------------------------------------------|--------|-----------------------------------|
// | firmware-update mode                             | false  | kIOReturnNotPrivileged             |
// | no state block                                   | false  | kIOReturnNoMemory                 |
// | the same stream already configured               | false  | success                           |
// | configured as asked                              | true   | success                           |
// | the configuration failed (a stalled or silent    | true   | the configuration's status (also  |
// |   control endpoint), the old settings back       |        |   kept in the status word)        |
// | failed, nothing configured                       | false  | the configuration's status        |
//
// Decided: after a configuration that failed with nothing configured before
// (no settings in force to go back to), the record keeps the settings asked
// for: bIsConfigured 0 and the status word tell that nothing runs, the
// request answers the refusal, and the next configure request
// (Req_ConfigureDevice, as the audio server's activation sends it) lays out
// what the record holds, as the caller asked. Going
// back to the record before would show settings that are not in force
// either.
// Tests (through the library on the rig, drivers/client):
// HALChanges.ARateOrFormatTheDeviceDoesNotTakeIsAnsweredAsRefused,
// SetAnswers.ARateTheDeviceDoesNotTakeIsAnsweredAsRefused.
bool QvDevice::onPrepareNewConfig(const JvChannelSettings& requested, uint64_t client, bool force,
                                  IOReturn* taken)
{
    IOReturn ignored = kIOReturnSuccess;
    IOReturn& answer = taken ? *taken : ignored;
    answer = kIOReturnSuccess;
    // Refused before anything is stopped or unconfigured.
    if (refusedInFirmwareUpdate("new configuration")) {
        answer = kIOReturnNotPrivileged;
        return false;
    }
    DriverSM* sm = getDriverSM();
    if (!sm) {
        IOLog("SM NULL\n");
        answer = kIOReturnNoMemory;
        return false;
    }
    JvChannelSettings& current = getCurrentSettings();
    IOLog(".onPrepareNewConfig Frequency Current: %d, Requested: %d\n", current.iFrequency, requested.iFrequency);
    IOLog(".Config            InChannels Current: %d, Requested: %d\n", current.iInChannels, requested.iInChannels);
    IOLog(".Config           OutChannels Current: %d, Requested: %d\n", current.iOutChannels, requested.iOutChannels);
    IOLog(".Config          InResolution Current: %d, Requested: %d\n", current.iInResolution,
          requested.iInResolution);
    IOLog(".Config         OutResolution Current: %d, Requested: %d\n", current.iOutResolution,
          requested.iOutResolution);
    if (sm->bIsConfigured.load() != 0 && sameStream(current, requested) && !force) {
        IOLog("already configured\n");
        return false;
    }
    IOLog("configure fr:%d in:%d/%d out %d/%d\n", requested.iFrequency, requested.iInChannels,
          requested.iInResolution, requested.iOutChannels, requested.iOutResolution);
    // The request may be the settings block itself (a recovery passes the
    // settings in force): keep a copy before anything is written.
    const JvChannelSettings wanted = requested;
    const JvChannelSettings previous = current;
    const bool wasConfigured = sm->bIsConfigured.load() != 0;
    IOLog("onPrepareNewConfig bWasConfigured: %d\n", wasConfigured);
    if (m_bStreamingStarted)
        stopStreaming(true);
    const bool resetFamily = (isKarnCompatible() || getVIDPID().isVarnakFarlink()) && !isKRN192Compatible() &&
                             !isKRN30Compatible();
    mService.unconfigureDevice(resetFamily);
    sm->bIsConfiguring = 0u;
    {
        StreamGate::Held gate(mStreamGate);
        current = wanted;
    }
    IOLog("onPrepareNewConfig: cJvChannelSettings.ifrequency=%d, iChan=%d, oChan=%d\n", current.iFrequency,
          current.iInChannels, current.iOutChannels);
    const IOReturn result = mService.reqConfigureDevice();
    // A failed configuration has unconfigured the device again (bIsConfigured
    // 0): a device that was not configured stays so, and the same request
    // is taken later. The result tells whether a stream may start.
    bool configured = result == kIOReturnSuccess;
    if (configured) {
        sm->bIsConfigured = 1u;
    } else {
        IOLog("onPrepareNewConfig: reqConfigureDevice returns %d\n", result);
        answer = result;
        if (wasConfigured) {
            sm->bIsConfigured = 0u;
            sm->bIsConfiguring = 0u;
            {
                StreamGate::Held gate(mStreamGate);
                current = previous;
            }
            const IOReturn failedStatus = mService.mConfigureStatus;
            IOLog("Requesting status: 0x%08x\n", failedStatus);
            const IOReturn again = mService.reqConfigureDevice();
            IOLog("onPrepareNewConfig bWasConfigured: cJvChannelSettingsLastConfigured.ifrequency=%d\n",
                  previous.iFrequency);
            IOLog("onPrepareNewConfig: reqConfigureDevice (2) returns %d\n", again);
            if (again == kIOReturnSuccess) {
                IOLog("Setting status: 0x%08x\n", failedStatus);
                mService.mConfigureStatus = failedStatus;
                sm->bIsConfigured = 1u;
                configured = true;
            }
        }
    }
    mService.setChannelSettingsProperty();
    mService.setZkExtDataProperty();
    stcNotify(STC_NewConfig, 0, client);
    return configured;
}

// The client's block (its wish, in the current block) becomes the work copy
// and is applied as a request against the controls in force; the block then
// shows them again. False when the device refused a control or a value was
// outside its set (nothing of the request stays).
[[nodiscard]] static bool applyWishedControls(QvDevice& d, DriverSM& sm)
{
    std::memcpy(&d.mWorkControls, &sm.mControls, sizeof d.mWorkControls);
    return d.setSelectors(d.mWorkControls);
}

bool QvDevice::UpdateMuteStatus(uint64_t client)
{
    DriverSM* sm = getDriverSM();
    if (!sm)
        return true;
    const bool applied = applyWishedControls(*this, *sm);
    stcNotify(STC_ChangeMute, 0, client);
    return applied;
}

bool QvDevice::UpdateDataSourceSelector(uint64_t client)
{
    bool applied = true;
    if (DriverSM* sm = getDriverSM())
        applied = applyWishedControls(*this, *sm);
    stcNotify(STC_ChangeDataSource, 0, client);
    return applied;
}

// Notify only: nothing is applied, and the block shows the controls in
// force again (a wish left in it would read as a level the device has not).
bool QvDevice::UpdateVolumeStatus(bool notifyOnly, uint64_t client)
{
    bool applied = true;
    if (DriverSM* sm = getDriverSM()) {
        if (notifyOnly)
            publishControls();
        else
            applied = applyWishedControls(*this, *sm);
    }
    stcNotify(STC_ChangeVolume, 0, client);
    return applied;
}

// A value already in force answers success with nothing sent (0 on a device
// without a monitor); one the device has not is refused before anything is
// sent, so the value in force is never replaced by one the device would take
// as another (the monitor matrix writes any value outside its set as off).
IOReturn QvDevice::UpdateMonitorStatus(uint32_t value, uint64_t client)
{
    if (!getDriverSM())
        return kIOReturnNotReady;
    publishControls(); // the block shows the controls in force, whatever a client left in it
    if (value == getMonitorValue())
        return kIOReturnSuccess;
    if (!mControlsInForce.bCanMonitor) {
        IOLog("Req_UpdateMonitorStatus %u refused: the device has no monitor\n", value);
        return kIOReturnUnsupported;
    }
    const VIDPID id = getVIDPID();
    if (!monitorValueAllowed(controlLayoutOf(id.idVendor(), id.idProduct()), value)) {
        IOLog("Req_UpdateMonitorStatus %u refused: not a monitor value of the device\n", value);
        return kIOReturnBadArgument;
    }
    std::memcpy(&mWorkControls, &mControlsInForce, sizeof mWorkControls);
    mWorkControls.iMonitor = uint8_t(value);
    const bool applied = setSelectors(mWorkControls);
    logIfFailed(applied, "setSelectors for the monitor");
    stcNotify(STC_ChangeMonitor, 0, client);
    return applied ? kIOReturnSuccess : kIOReturnError;
}

bool QvDevice::getCanMonitor()
{
    return getDriverSM() && mControlsInForce.bCanMonitor != 0;
}

uint32_t QvDevice::getMonitorValue()
{
    return getCanMonitor() ? mControlsInForce.iMonitor : 0;
}

bool QvDevice::isSelvornDevice() const
{
    return getVIDPID().isDevice(kMorvexVendorID, kSelvornProductID);
}

uint32_t QvDevice::getSelvornRoutingValue()
{
    if (!getDriverSM() || !isSelvornDevice())
        return 0;
    return mControlsInForce.iSelvornRouting;
}

// The Selvorn device's routing is how it takes its output choice (routing 1:
// the second output): the asked routing is applied as that choice, so it is
// sent, recorded with the choice and read back, or refused. A routing
// already in force answers success (0 on every other device); a device
// without the routing, or a routing other than 0 and 1, is refused.
IOReturn QvDevice::UpdateSelvornRouting(uint32_t value, uint64_t)
{
    if (!getDriverSM())
        return kIOReturnNotReady;
    publishControls(); // as for the monitor
    if (value == getSelvornRoutingValue())
        return kIOReturnSuccess;
    if (!isSelvornDevice()) {
        IOLog("Req_UpdateSelvornRouting %u refused: the device has no routing\n", value);
        return kIOReturnUnsupported;
    }
    if (value > 1) {
        IOLog("Req_UpdateSelvornRouting %u refused: the routing is 0 or 1\n", value);
        return kIOReturnBadArgument;
    }
    std::memcpy(&mWorkControls, &mControlsInForce, sizeof mWorkControls);
    mWorkControls.cOut.iSelector = value ? 0x02 : 0x01;
    const bool applied = setSelectors(mWorkControls);
    logIfFailed(applied, "setSelectors for the routing");
    return applied ? kIOReturnSuccess : kIOReturnError;
}

void QvDevice::stcNotifyStreaming(uint32_t code, int32_t value)
{
    if ((code == STC_STREAM_BROKEN || code == STC_STREAM_AT_POWER_ON) && mStreamBrokenCount.load() == 0)
        mStreamBrokenCount.store(1);
    stcNotify(code, value);
}

bool QvDevice::handleStreamBroken(int stage)
{
    QvIOTrace t("QvDevice::handleStreamBroken", stage);
    if (refusedInFirmwareUpdate("stream recovery"))
        return false;
    if (stage == 1) {
        // Only the first client that answers a break runs the recovery.
        if (mStreamBrokenCount.fetch_sub(1) != 1) {
            mStreamBrokenCount.fetch_add(1);
            t.trace("done by someone else");
            return false;
        }
        // Without waiting, as the stream's break found it: the blocks still
        // on the bus then are let go with their transfers when stage 2's
        // configuration lays the engines out again (IsocData::alloc,
        // sizeTransferBlocks, the MIDI paths' starts), so none is reused
        // while the bus holds it.
        if (m_bStreamingStarted)
            stopStreaming(false);
        if (mbWasPowerDownMode && isKarnCompatible() && !isKRN192Compatible() && !isKRN30Compatible()) {
            IOLog("QvDevice::handleStreamBroken stage mbWasPowerDownMode && isKarnCompatible()\n");
            IOSleep(kWakeInterfaceDelayMs);
            for (uint16_t alternate : {uint16_t(0), uint16_t(1)}) {
                uint32_t length = 0;
                logIfRefused(mService.deviceRequest(kDirectionOut, kLevelStandard, kRecipientDevice, 11, alternate, 1, nullptr,
                                       length, false, 3), "deviceRequest kDirectionOut");
            }
        }
        mService.unconfigureDevice(true);
        return true;
    }
    IOLog("QvDevice::handleStreamBroken stage 2\n");
    if (!m_pDriverData)
        return true;
    IOLog("handleStreamBroken: mDigitalLock=%d\n", getZkExtData().mDigitalLock);
    IOSleep(kStage2DelayMs);
    if (onPrepareNewConfig(getCurrentSettings(), 0, true)) {
        reinitClientRings();
        startStreaming();
        stcNotifyStreaming(STC_NewConfig, 0);
        t.trace("done");
    } else {
        t.trace("configureDevice failed");
    }
    if (mbWasPowerDownMode) {
        mbWasPowerDownMode = false;
        stcNotify(STC_StreamResumedAfterWake, 0);
    }
    return true;
}

TALVO_KERNEL_END
