#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/tools/StepLog.h"

#include "drivers/client/device/IntSpinLock.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/tools/ProcessNames.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/tools/FWUpdaterDetection.h"
#include "drivers/tools/JvIORegistryPrefs.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

using platform::log::Channel;

namespace {

constexpr int kIOThreadPriority = 63;
// Seconds closeDevice waits for the IO thread to leave its loop.
constexpr int kThreadStopWaitSeconds = 3;
constexpr uint64_t kDetachPauseMs = 50;
constexpr uint64_t kMixerModePauseMs = 200;
constexpr int kBitAccurateRelease = 13;
constexpr uint64_t kDefaultWriteAheadBase = 880;

// The routing entries kept by the settings store, in the order they are
// restored and saved.
struct RoutingEntry {
    uint32_t bus;
    uint32_t index;
};
constexpr RoutingEntry kRoutingEntries[] = {{1, 0}, {1, 1}, {1, 2}, {0, 0}, {0, 1}};

// Output and input channel counts per mixer mode.
struct MixerModeChannels {
    uint8_t out;
    uint8_t in;
};
constexpr MixerModeChannels kMixerModeChannels[] = {{2, 2}, {6, 4}, {4, 6}};

// A text field the kernel writes; it is not trusted to be terminated.
template <size_t N>
QvString kernelText(const char (&field)[N])
{
    char text[N + 1];
    std::memcpy(text, field, N);
    text[N] = 0;
    return QvString(text);
}

void console(const char* text)
{
    platform::log::Writef(Channel::Console, LOG_INFO, "%s", text);
}

} // namespace

QvOSXDevice::QvOSXDevice(void* plugInRef, DeviceManagerClient* client, io_service_t service, OSXDeviceManager* manager)
    : OSXManagedDevice(service, DriverLinkFields{JvAudioPluginClassCommons::mDispatch,
                                                 JvAudioPluginClassCommons::mClientID,
                                                 JvAudioPluginClassCommons::m_pDriverSM,
                                                 JvAudioPluginClassCommons::mAttachIndex}),
      OSXUserThread(kIOThreadPriority), mPlugInRef(plugInRef), mpClient(client), mpDeviceManager(manager)
{
    mAudioBufferIn.init();
    mAudioBufferOut.init();
    mDefaultFrameSize = kDefaultFrameSize;
    mFrameSize.set(0, true);
    // Set up once for the device's life: every cycle re-times it to the rate
    // and frame size in force, and its time line goes on across detach and
    // attach.
    mTimestampFilter.init(44100, mDefaultFrameSize, mDefaultFrameSize, 2 * mDefaultFrameSize);
    int hog = -1;
    mHogID = getHogID(hog) ? hog : -1;
    if (manager)
        mAsyncPort = manager->getNotifyPort();
}

QvOSXDevice::~QvOSXDevice()
{
    QvIOTrace t("QvOSXDevice::~QvOSXDevice", 0);
    if (!mpRegistry) {
        console("~QvOSXDevice mpRegistry null!!!\n");
    } else {
        saveRouting();
        logIfFailed(mpRegistry->store(), "store");
    }
    t.trace("~QvOSXDevice: closeDevice(true)");
    if (mpRegistryPrefs) {
        logIfRefused(mpRegistryPrefs->update(), "update");
        logIfFailed(mpRegistryPrefs->writePropertiesToStorage(), "writePropertiesToStorage");
    }
    closeDevice(true);
    releaseInterestNotification();
    delete mpRegistry;
    mpRegistry = nullptr;
    delete mpSystemRegistry;
    mpSystemRegistry = nullptr;
    delete mpRegistryPrefs;
    mpRegistryPrefs = nullptr;
    m_cTreadStartStopSemaphore.close();
}

// ---- set-up -------------------------------------------------------------------------------

bool QvOSXDevice::init()
{
    QvIOTrace t("QvOSXDevice::init", 0);
    platform::log::Writef(Channel::System, LOG_NOTICE, "CurPID=%d, curUID=%d process=%s\n", int(getpid()),
                          int(getuid()), "NO_NAME");
    char processName[64] = {};
    if (!GetProcessNameFromPID(int(getpid()), processName))
        platform::log::Writef(Channel::System, LOG_WARNING, "Could not get process name\n");

    mpRegistryPrefs = new JvIORegistryPrefs(false, ioGetService());
    mpRegistry = new OSXAsioRegistry(getIDRoot());

    if (!openDevice()) {
        platform::log::Writef(Channel::System, LOG_WARNING, "Could not open device - exit\n");
        return false;
    }
    if (fwUpdaterActive())
        return false;
    if (!m_cTreadStartStopSemaphore.create()) {
        platform::log::Writef(Channel::System, LOG_WARNING, "Can't create semaphore - exit\n");
        return false;
    }
    if (!threadStart()) {
        platform::log::Writef(Channel::System, LOG_WARNING, "Can't start thread - exit\n");
        return false;
    }
    platform::log::Writef(Channel::System, LOG_WARNING, "before m_cTreadStartStopSemaphore.wait\n");
    logIfFailed(m_cTreadStartStopSemaphore.wait(), "wait");
    platform::log::Writef(Channel::System, LOG_WARNING, "after m_cTreadStartStopSemaphore.wait\n");

    const bool bitAccurate = GetMacOSRelease() >= kBitAccurateRelease;
    mVendorName = kernelText(m_pDriverSM->mVendorName);
    mDeviceName = kernelText(m_pDriverSM->mDisplayName);
    if (bitAccurate)
        mDeviceName += " (Bit Accurate)";
    mDeviceUID = kernelText(m_pDriverSM->mDeviceUID);
    t.trace("copy apideviceinfo");
    platform::log::Writef(Channel::System, LOG_WARNING, "UID= %s\n", static_cast<const char*>(mDeviceUID));

    if (!readDeviceInfo(t))
        return false;

    patchDescriptor();
    setupSpecificFeatures();
    hasLowBufferFW();

    if (isProductNamedDevice()) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s\n", "********* MODIFY DEVICE NAME **********");
        mDeviceName = kernelText(m_pDriverSM->mProductName);
        if (bitAccurate)
            mDeviceName += "_Bit_Accurate";
    }

    mRunningSomewhere = isRunningSomewhere();
    mRunning = false;

    if (m_pDriverSM->bIsConfigured.load() == 0)
        t.trace("device is not configured");
    if (int32_t(m_pDriverSM->bIsConfiguring.load()) > 0)
        t.trace("i have to wait");
    t.trace("Req_SetMixerMode bSelfConfigure", 0);
    t.trace("wait configured");
    for (int left = kConfiguredTries; left > 0 && m_pDriverSM->bIsConfigured.load() == 0; --left) {
        t.trace("wait for configured state", left);
        platform::SleepMs(kConfiguredPauseMs);
    }
    t.trace("end check configured", int(m_pDriverSM->bIsConfigured.load()));

    if (identityInList({kMixerModeChannelsDevice}, mDeviceInfo.idVendor, mDeviceInfo.idProduct, mDeviceInfo.bcdDevice))
        applyMixerModeChannels();

    if (m_pDriverSM->bIsConfigured.load() == 0) {
        t.trace("m_pDriverSM->cDriverConfigData.bIsConfigured is false");
        return false;
    }

    m_cTrueChannels = m_pDriverSM->mChannelSettings;
    updateChannelsToReport(mReportedSettings, m_cTrueChannels);
    mPendingSettingsMode = 0;
    mRequestedSettings = m_cTrueChannels;
    mRequestedSettingsOut = m_cTrueChannels;

    mInLatency.set(0, true);
    mOutLatency.set(0, true);
    mOutWriteAhead = 0;
    setOutWriteAheadBase(kDefaultWriteAheadBase);
    setOutWriteAheadOffs(0);

    mPendingFrameSize = 0;
    if (setFrameSize(mDefaultFrameSize, true, true) != 0) {
        t.trace("setFrameSize failed");
        return false;
    }
    logIfFailed(createIOBuffers(), "createIOBuffers");
    mSetFormatNesting = 0;
    mWolfsonReg21Bit1[0] = mWolfsonReg21Bit1[1] = false;

    if (hasRoutingFeature())
        restoreRouting();
    return true;
}

bool QvOSXDevice::readDeviceInfo(QvIOTrace& t)
{
    t.trace("START GET APIDEVICEINFO");
    auto* copy = reinterpret_cast<uint8_t*>(&mDeviceInfo);
    size_t have = 0;
    for (uint32_t index = 0; have < sizeof mDeviceInfo; ++index) {
        uint32_t count = 0;
        bool answered;
        {
            // The record only around the request and its reply: the close
            // below waits for the IO thread.
            DispatchScope scope(*this);
            mDispatch.body.words[0] = index;
            answered = callDriver(Req_GetAPIDeviceInfo);
            // The kernel answers the chunk's length in the record's first word.
            count = answered ? mDispatch.iReq : 0;
            if (count >= 1 && count <= kInfoChunk) {
                if (count > sizeof mDeviceInfo - have)
                    return false;
                std::memcpy(copy + have, mDispatch.body.bytes, count);
                have += count;
            }
        }
        if (!answered) {
            t.trace(" GET APIDEVICEINFO failed at item", int(index));
            closeDevice(true);
            return false;
        }
        if (count != kInfoChunk)
            break;
    }
    t.trace("END GET APIDEVICEINFO");
    return true;
}

void QvOSXDevice::applyMixerModeChannels()
{
    // The pause comes before the request is filled: the record is held
    // only around the request and its reply, never across a wait.
    platform::SleepMs(kMixerModePauseMs);
    uint8_t mode;
    {
        DispatchScope scope(*this);
        mDispatch.body.words[1] = 0;
        if (!callDriver(Req_UserConfigChanged))
            return;
        mode = mDispatch.body.bytes[2]; // record offset 10
    }
    if (mode >= std::size(kMixerModeChannels))
        return;
    APIConfigInfo& configuration = mDeviceInfo.configurations[0];
    configuration.interfaces[1].alternates[0].streaming.bNrChannels = kMixerModeChannels[mode].out;
    configuration.interfaces[2].alternates[0].streaming.bNrChannels = kMixerModeChannels[mode].in;
    platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s %d\n",
                          "Req_UserConfigChanged in channel count set to:", int(kMixerModeChannels[mode].in));
}

bool QvOSXDevice::hasRoutingFeature() const
{
    return mDeviceInfo.features.mFlags[kSpecFeatureRouting] == 1;
}

bool QvOSXDevice::isProductNamedDevice() const
{
    return identityInList(kProductNamedDevices, mDeviceInfo.idVendor, mDeviceInfo.idProduct, mDeviceInfo.bcdDevice);
}

void QvOSXDevice::restoreRouting()
{
    for (const RoutingEntry& entry : kRoutingEntries) {
        uint32_t value = 0;
        if (!mpRegistry->getRouting(int(entry.bus), int(entry.index), value))
            continue;
        platform::log::Writef(Channel::System, LOG_WARNING, "init: mpRegistry->getRouting(%u,%u,%d)\n", entry.bus,
                              entry.index, int(value));
        logIfFailed(setRouting(entry.bus, entry.index, value), "setRouting");
    }
}

void QvOSXDevice::saveRouting()
{
    if (!hasRoutingFeature())
        return;
    for (const RoutingEntry& entry : kRoutingEntries) {
        uint32_t value = 0;
        if (!getRouting(entry.bus, entry.index, value))
            continue;
        platform::log::Writef(Channel::Console, LOG_INFO, "~QvOSXDevice Saving routing %u, %u with value %d\n",
                              entry.bus, entry.index, int(value));
        logIfFailed(mpRegistry->setRouting(int(entry.bus), int(entry.index), value), "setRouting");
    }
}

bool QvOSXDevice::openDevice()
{
    QvIOTrace t("QvOSXDevice::openDevice", 0);
    if (isDeviceOpen())
        return true;
    if (!m_pDriverSM) {
        t.trace("openDevice: NO shared memory");
        return false;
    }
    mDeviceOpened = true;
    DispatchScope scope(*this);
    mDispatch.body.dispatch.command() = EJV_GetVarnakUID;
    if (callDriver(Req_Dispatch))
        std::memcpy(&mVarnakDeviceUID, &mDispatch.body.dispatch.bytes[4], sizeof mVarnakDeviceUID);
    return isDeviceOpen();
}

// ---- closing ------------------------------------------------------------------------------

void QvOSXDevice::closeDevice(bool stopThread)
{
    mAttachState = 0;
    console("QvOSXDevice::closeDevice, callDetach\n");
    logIfRefused(vendorAsyncClose(), "vendorAsyncClose");
    callDetach();
    platform::SleepMs(kDetachPauseMs);
    mAttachState = 0;
    if (stopThread && isStarted() && mThreadState.load() != 0) {
        stopIOThread();
        if (!m_cTreadStartStopSemaphore.waitTimeout(kThreadStopWaitSeconds)) {
            // The object may be deleted next: never leave the thread running in it.
            platform::log::Writef(Channel::System, LOG_WARNING, "XRLIB: %s\n", "IO thread still running, waiting");
            logIfFailed(m_cTreadStartStopSemaphore.wait(), "wait");
        }
    }
    unmapSharedMemory();
    reportIOEvents();
    mAttachState = 0;
    mAttachedIOProcCount = 0;
    mNullIOProcStartStopCount = 0;
    {
        // The IO buffers change only under the configuration lock (and with
        // the cycle held off): a rate or frame-size change on another thread
        // may be rebuilding them right now.
        std::lock_guard config(mConfigLock);
        CycleExclusion exclusion(*this);
        mAudioBufferIn.term();
        mAudioBufferOut.term();
    }
}

// ---- requests ----------------------------------------------------------------------------

bool QvOSXDevice::deviceRequest(EDirection direction, EDRQ_Level level, EDRQ_Recipient recipient,
                                EDRQ_Request request, int wValue, int wIndex, int length, char* data,
                                uint32_t* returnedOut)
{
    if (returnedOut)
        *returnedOut = 0;
    if (!isDeviceOpen() || length > kMaxControlLength || length < 0)
        return false;
    DispatchScope scope(*this);
    OSXControlRequest& block = mDispatch.body.control;
    std::memset(&block, 0, sizeof block);
    block.direction = uint32_t(direction);
    block.type = uint32_t(level);
    block.recipient = uint32_t(recipient);
    block.bRequest = uint32_t(uint8_t(request));
    block.wValue = uint16_t(wValue);
    block.wIndex = uint16_t(wIndex);
    block.length = uint32_t(length);
    if (direction == kDirectionOut && length > 0)
        std::memcpy(block.data, data, size_t(length));
    if (!callDriver(Req_stdOrVendorRequest))
        return false;
    if (direction != kDirectionIn)
        return true;
    const uint32_t returned = block.length;
    platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s %d\n", "DEV REQUEST: returned length is ",
                          int(returned));
    if (returned > uint32_t(length)) {
        // A reply longer than the request is the kernel's fault: nothing of
        // it is trusted, and the caller is told the request failed.
        platform::log::Writef(Channel::System, LOG_ERR,
                              "XRLIB: DEV REQUEST: the driver answered %u bytes to a request of %d\n",
                              unsigned(returned), length);
        return false;
    }
    std::memcpy(data, block.data, returned);
    if (returnedOut)
        *returnedOut = returned;
    return true;
}

uint32_t QvOSXDevice::getPrivateDataClient()
{
    DispatchScope scope(*this);
    if (!sendCommand(EJV_GetPrivateDataClient))
        return 0xFFFFFFFFu;
    return mDispatch.body.dispatch.words[1];
}

bool QvOSXDevice::setPrivateDataClient(int value)
{
    DispatchScope scope(*this);
    return commandSet(EJV_SetPrivateDataClient, uint32_t(value));
}

void QvOSXDevice::setAudioIDs(uint32_t deviceID, uint32_t inStreamID, uint32_t outStreamID)
{
    QvIOTrace t("QvOSXDevice::setAudioIDs", 0);
    mAudioDeviceID = deviceID;
    mInAudioStreamID = inStreamID;
    mOutAudioStreamID = outStreamID;
}

CFDictionaryRef QvOSXDevice::getProperties()
{
    return mpRegistryPrefs ? mpRegistryPrefs->getProperties() : nullptr;
}

// ---- kernel events ---------------------------------------------------------------------------

void QvOSXDevice::onServiceInterest(io_service_t, uint32_t messageType, void* messageArgument)
{
    const auto* change = static_cast<const JV_StateChange*>(messageArgument);
    OSXDeviceManager* manager = mpDeviceManager;
    if (messageType == kStateChangeMessage && change && change->size == sizeof(JV_StateChange) &&
        change->code == STC_FirmwareUpdateMode && manager) {
        // A device switched into firmware-update mode leaves the library.
        manager->removeDevice(this);
        return;
    }
    onServiceInterestCallback(messageType, messageArgument);
}

void QvOSXDevice::onServiceInterestCallback(uint32_t messageType, void* messageArgument)
{
    const auto* change = static_cast<const JV_StateChange*>(messageArgument);
    if (!change) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s\n", "pJV_StateChange is NULL");
        return;
    }
    if (messageType != kStateChangeMessage)
        return;
    if (change->size != sizeof(JV_StateChange)) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s %d %d\n",
                              "pJV_StateChange->size != sizeof(JV_StateChange) ", int(change->size),
                              int(sizeof(JV_StateChange)));
        return;
    }
    const bool streaming = mAttachState.load() != 0;
    KernelDriverNotificationHandler(change);
    if (streaming) {
        // The attach asked for anew is answered first (by the running IO
        // thread; none answers without it): a refusal (another program took
        // the freed slot) leaves the stream off too.
        if (mThreadState.load() == 2)
            awaitAttachAnswer();
        tellIfTheStreamWasNotResumed();
    }
    if (mpRegistryPrefs)
        logIfRefused(mpRegistryPrefs->update(), "update");
}

// Rule: a stream that a kernel change interrupts is resumed, or the client
// is told that it stopped. The changes that lay the device out again (a
// data-source change; a new configuration while attached) detach, map the
// rings again and ask for the attach anew; when the rings cannot be mapped
// again, or the kernel refuses the attach asked for anew (another program
// took the freed slot), the device is left idle with its IOProcs started and
// nothing would call them again. The handler waits for the IO thread's
// answer to the attach, then the client is told once, on the thread that
// handled the change (onDeviceStopped: the client API's usbMessage
// kStreamStopped, the HAL plug-in's running-state notices); the next start
// asks anew (startLocked).
//
// | after the change                               | told    | test                                          |
// |------------------------------------------------|---------|-----------------------------------------------|
// | the rings mapped again, the attach taken       | nothing | TalvoClientContextsTest.AStreamResumesAfter-  |
// |                                                |         |   ADataSourceChange                           |
// | the rings not mapped, IOProcs (or a null       | stopped | TalvoClientContextsTest.AStreamTheLibrary-    |
// |   start) still started                         |         |   CannotResumeIsToldToTheProgram              |
// | the attach refused, IOProcs (or a null start)  | stopped | TalvoClientContextsTest.AStreamWhoseAttach-   |
// |   still started                                |         |   AnewIsRefusedIsToldToTheProgram             |
// | nothing started (stopped meanwhile)            | nothing | (the same checks)                             |
void QvOSXDevice::tellIfTheStreamWasNotResumed()
{
    bool stopped = false;
    bool mapped = false;
    {
        // The state, the rings and the starts read together, apart from
        // the starts and stops of other threads.
        IntSpinLock lock(&mIOProcLock);
        stopped = mAttachState.load() == 0 &&
                  (mAttachedIOProcCount.load() > 0 || mNullIOProcStartStopCount > 0);
        mapped = hardwareReady();
    }
    if (!stopped)
        return;
    platform::log::Writef(Channel::System, LOG_ERR, "XRLIB: the stream was not resumed: %s\n",
                          mapped ? "the kernel refused the attach" : "its rings could not be mapped again");
    if (mpClient)
        mpClient->onDeviceStopped(this);
}

void QvOSXDevice::dataSourceName(bool isInput, unsigned id, QvString& name)
{
    const DriverSM* block = JvAudioPluginClassCommons::m_pDriverSM;
    const XsControlGroup* group = block ? (isInput ? &block->mControls.cIn : &block->mControls.cOut) : nullptr;
    const char* standIn = defaultStreamName(isInput);
    // The one source a direction without a kernel group has (a device with
    // its own fixed list answers more than one).
    if (group && group->endpointCount() == 0 && id == 1 && standIn[0] != 0 && getNumDataSources(isInput) == 1) {
        name = standIn;
        return;
    }
    getDataSourcesName(isInput, id, name);
}

void QvOSXDevice::onRemoveEvent()
{
    // Called once per device (the manager claims the removal). A running IO
    // thread finishes it as it ends, holding this device and the manager
    // until then; otherwise it is finished here.
    releaseInterestNotification();
    OSXDeviceManager* manager = mpDeviceManager;
    uint32_t running = 2;
    if (mThreadState.compare_exchange_strong(running, 1)) {
        if (manager)
            manager->threadRemovalStarted(this);
        stopIOThread();
        return;
    }
    if (manager)
        manager->doRemoveDevice(this);
}

// ---- hooks of the commons ----------------------------------------------------------------------

bool QvOSXDevice::callDriver(uint32_t request)
{
    return DriverConnection::callDriver(request);
}

void* QvOSXDevice::mapSharedMemory(unsigned type, unsigned size)
{
    QvIOTrace t("QvOSXDevice::mapSharedMemory", int(type));
    t.trace("...requesting shared memory");
    mach_vm_address_t address = 0;
    mach_vm_size_t mapped = 0;
    const kern_return_t r = IOConnectMapMemory(mConnection, type, mach_task_self(), &address, &mapped, kIOMapAnywhere);
    if (r != kIOReturnSuccess) {
        t.tracex("IOConnectMapMemory failed with error", int(r));
        return nullptr;
    }
    t.traceptr1("maped atAddress is ", reinterpret_cast<void*>(uintptr_t(address)));
    if (mapped != size) {
        t.trace("IOConnectMapMemory size mismatch", int(mapped), int(size));
        logIfRefused(IOConnectUnmapMemory(mConnection, type, mach_task_self(), address), "IOConnectUnmapMemory");
        return nullptr;
    }
    return reinterpret_cast<void*>(uintptr_t(address));
}

void QvOSXDevice::unmapSharedMemory()
{
    CycleExclusion exclusion(*this);
    AudioSM* in = mpAudioSM_In.exchange(nullptr);
    AudioSM* out = mpAudioSM_Out.exchange(nullptr);
    if (in)
        logIfRefused(IOConnectUnmapMemory(mConnection, SMT_AUDIO_IN, mach_task_self(), mach_vm_address_t(uintptr_t(in))), "IOConnectUnmapMemory");
    if (out)
        logIfRefused(IOConnectUnmapMemory(mConnection, SMT_AUDIO_OUT, mach_task_self(), mach_vm_address_t(uintptr_t(out))), "IOConnectUnmapMemory");
}

void QvOSXDevice::usbConfigureDevice()
{
    QvIOTrace t("QvOSXDevice::usbConfigureDevice()", 0);
    if (!m_pDriverSM) {
        t.trace("no driver shared memory");
        return;
    }
    uint32_t frequency = 0;
    if (mpRegistry && mpRegistry->getSampleRate(frequency)) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s %d\n", "Found frequency:", int(frequency));
    } else {
        frequency = 44100;
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s\n", "Using default 44100");
    }
    JvChannelSettings settings{};
    const bool farlink = isVarnakFarlink();
    settings.iFrequency = farlink ? 48000 : frequency;
    settings.iInChannels = 2;
    settings.iOutChannels = 2;
    settings.iInResolution = farlink ? 24 : 16;
    settings.iOutResolution = farlink ? 24 : 16;
    settings.uConfiguration = 0;
    APIDeviceInfoScanResult input{};
    APIDeviceInfoScanResult output{};
    logIfFailed(usbFindConfiguration(false, input, output, settings), "usbFindConfiguration");

    m_pDriverSM->mChannelSettings = settings;
    t.trace("cJvChannelSettings.iFrequency", int(settings.iFrequency));
    t.trace("cJvChannelSettings.iInChannels", int(settings.iInChannels));
    t.trace("cJvChannelSettings.iInResolution", int(settings.iInResolution));
    t.trace("cJvChannelSettings.iOutChannels", int(settings.iOutChannels));
    t.trace("cJvChannelSettings.iOutResolution", int(settings.iOutResolution));
    t.trace("cJvChannelSettings.uConfiguration", int(settings.uConfiguration));
    logIfFailed(callDriver(Req_ConfigureDevice), "callDriver Req_ConfigureDevice");
}

void QvOSXDevice::callDetach()
{
    logIfFailed(DriverConnection::callDetach(), "callDetach");
    // A start waiting for its attach (waitUntilAttached) learns that the
    // device went idle.
    wakeIOThread();
}

void QvOSXDevice::onVolumeChanged()
{
    if (mpClient)
        mpClient->onVolumeChanged(this);
}

void QvOSXDevice::onMuteChanged()
{
    if (mpClient)
        mpClient->onMuteChanged(this);
}

void QvOSXDevice::onMonitorChanged()
{
    if (mpClient)
        mpClient->onMonitorChanged(this);
}

void QvOSXDevice::onDataSourceChanged()
{
    if (mpClient)
        mpClient->onDataSourceChanged(this);
}

void QvOSXDevice::onOtherClientAttached(uint32_t clients, uint32_t extra)
{
    if (mpClient)
        mpClient->onOtherClientAttached(this, int(clients), int(extra));
}

void QvOSXDevice::onOtherClientDetached(uint32_t clients)
{
    if (mpClient)
        mpClient->onOtherClientDetached(this, int(clients));
}

void QvOSXDevice::onFormatChanged()
{
    if (mpClient)
        mpClient->onFormatChanged(this);
}

void QvOSXDevice::onJV_StateChange(const JV_StateChange& change)
{
    if (mpClient)
        mpClient->onJV_StateChange(this, &change);
}
