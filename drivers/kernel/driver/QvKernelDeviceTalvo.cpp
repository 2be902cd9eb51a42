#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DriverStrings.h"
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/streaming/dma/DMAConverter.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/RequestCodes.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBDevice.h"

#include <cstdlib>
#include <new>

OSDefineMetaClassAndStructors(QvKernelDeviceTalvo, IOService)

namespace {

constexpr const char* kStartFailedFormat = "start QvKernelDeviceTalvo v3.3.2.b.1 failed. reason:%s\n";
constexpr UInt32 kPowerOnMinimum = 250; // bus power units the power-on command needs
using usbrequest::kSetInterface;
constexpr uint16_t kStartAlternate192 = 2;

// The number of the personality dictionary's key, or null.
OSNumber* numberOf(OSDictionary* dictionary, const char* key)
{
    return OSDynamicCast(OSNumber, dictionary->getObject(key));
}

} // namespace

// ---- UserDispatchLock -------------------------------------------------------------

QvKernelDeviceTalvo::UserDispatchLock::UserDispatchLock(QvKernelDeviceTalvo* service, const char*)
    : mService(service)
{
    if (mService) {
        mService->retain();
        reachTestPoint(DriverTestPoint::DispatchLockWanted);
        mService->mDispatchLock.lock();
    }
}

QvKernelDeviceTalvo::UserDispatchLock::~UserDispatchLock()
{
    if (mService) {
        mService->mDispatchLock.unlock();
        mService->release();
    }
}

// ---- life cycle -----------------------------------------------------------------------

void QvKernelDeviceTalvo::OSShow(OSObject* object)
{
    OSSerialize* text = OSSerialize::withCapacity(4096);
    if (!text)
        return;
    if (object && object->serialize(text))
        IOLog("Dumping %p:  %s\n", static_cast<void*>(object), text->text());
    text->release();
}

void QvKernelDeviceTalvo::readPersonality(OSDictionary* personality)
{
    OSDictionary* specific =
        personality ? OSDynamicCast(OSDictionary, personality->getObject(kPropertyJvSpecific)) : nullptr;
    if (!specific) {
        IOLog("JvSpecific NULL\n");
        return;
    }
    if (OSNumber* wait = numberOf(specific, "kMsWait")) {
        m_pDevice->setMsWait(int32_t(wait->unsigned32BitValue()));
        IOLog("Found kMsWait value=%d\n", wait->unsigned32BitValue());
    }
    if (OSNumber* acr = numberOf(specific, "kInACR")) {
        m_pDevice->setInACR(acr->unsigned16BitValue());
        IOLog("Found kInACR value=%d\n", acr->unsigned16BitValue());
    }
    if (OSData* clock = OSDynamicCast(OSData, specific->getObject("kClockSourceSettings"))) {
        IOLog("Found kClockSourceSettings length=%d (%d)\n", clock->getLength(), 20);
        m_pDevice->setClockSourceSettings(clock->getBytesNoCopy(), clock->getLength());
    }
    if (OSData* record = OSDynamicCast(OSData, specific->getObject(kPropertyConfigurationData))) {
        IOLog("Found kConfiguration length=%d (%d)\n", record->getLength(), int(sizeof(APISpecificFeatures)));
        m_pDevice->setInitSettings(record->getBytesNoCopy(), record->getLength());
    }
    if (OSString* name = OSDynamicCast(OSString, specific->getObject("kCustomName")))
        m_pDevice->setCustomName(name->getCStringNoCopy());
}

bool QvKernelDeviceTalvo::init(OSDictionary* personality)
{
    CriticalSection lock(mLifecycleLock, "init");
    OSShow(personality);
    DMAConverterInit(0);
    mConfigureStatus = kIOReturnInvalid;
    // The stream gate is shared by the device and its request blocks.
    StreamGate* gate = StreamGate::create();
    if (!gate)
        return false;
    m_pDevice = new (std::nothrow) QvDevice(*this, *gate);
    gate->release();
    if (!m_pDevice)
        return false;
    readPersonality(personality);
    m_pUSBDevice = nullptr;
    mpUSBController = nullptr;
    mMixerMode = 0xFFFF;
    m_pDevice->mMixerMode = 0xFFFF;
    mPowerInterestRegistered = false;
    mpSystemSuspended = false;
    mCompositeNotifier = nullptr;
    m_bTerminateRequested = false;
    if (!IOService::init(personality)) {
        QvIOTrace(nullptr, 0).trace("super::init failed");
        return false;
    }
    return true;
}

IOService* QvKernelDeviceTalvo::probe(IOService* provider, SInt32* score)
{
    IOService* result = IOService::probe(provider, score);
    if (score && *score > 0)
        *score += 100;
    return result;
}

void QvKernelDeviceTalvo::closeUSBDevice()
{
    if (m_pUSBDevice && m_pUSBDevice->isOpen(this)) {
        QvIOTrace(nullptr, 0).trace("close usb");
        m_pUSBDevice->close(this);
    }
}

void QvKernelDeviceTalvo::startFailed(const char* reason)
{
    IOLog(kStartFailedFormat, reason);
    // No stop follows a failed start: the power interest goes now, or the
    // root domain would keep the dead service and call it on every change.
    if (mPowerInterestRegistered) {
        mPowerInterestRegistered = false;
        if (IOPMrootDomain* root = getPMRootDomain())
            logIfRefused(root->deRegisterInterestedDriver(this), "deRegisterInterestedDriver");
    }
    closeUSBDevice();
    OSSafeReleaseNULL(m_pUSBDevice);
    delete m_pDevice;
    m_pDevice = nullptr;
    OSSafeReleaseNULL(mpUSBController);
}

uint32_t QvKernelDeviceTalvo::countHubsInPath()
{
    uint32_t hubs = 0;
    for (IOUSBDevice* device = m_pUSBDevice; device;
         device = OSDynamicCast(IOUSBDevice, device->getParentEntry(gIOUSBPlane))) {
        uint8_t descriptor[18] = {};
        IOUSBDevRequest request = {0x80, 6, 0x0100, 0, sizeof descriptor, descriptor, 0};
        if (device->DeviceRequest(&request) == kIOReturnSuccess && descriptor[4] == 9)
            ++hubs;
    }
    IOLog("...%d HUB(s) in path detected (including root hub)\n", hubs);
    return hubs ? hubs - 1 : 0;
}

void QvKernelDeviceTalvo::deviceStartUp(const APIDeviceInfo& info)
{
    QvDevice& d = *m_pDevice;
    if (d.hasRole(KernelDeviceRole::MicrocontrollerCommand)) {
        // The microcontroller answers its commands in the first configuration.
        if (info.numConfigurations > 0)
            logIfRefused(m_pUSBDevice->SetConfiguration(this, info.configurations[0].bConfigurationValue, false), "SetConfiguration");
        const UInt32 power = m_pUSBDevice->GetBusPowerAvailable();
        IOLog("The Power available to the device is %d \n", int(power));
        if (power >= kPowerOnMinimum) {
            logIfFailed(d.sendSetPicCommand(XePicCommand::PowerOn), "sendSetPicCommand PowerOn");
            IOSleep(20);
            IOLog("Sent Power On command\n");
            logIfFailed(d.sendGetPicCommand(XePicCommand::PowerOff), "sendGetPicCommand PowerOff");
            IOLog("Sent Power Off command\n");
            IOLog("The power available to the device after booting is %d \n",
                  int(m_pUSBDevice->GetBusPowerAvailable()));
        }
    } else {
        IOLog("USB: no power-on command for this device\n");
    }
    if (d.hasRole(KernelDeviceRole::ClockSelect))
        d.startupClockSelectDevice();
}

// Alternate 2 on interfaces 1 and 2, the 192 kHz family's start-up pair. It
// follows the start's SetConfiguration: selected before it, the alternates
// would be reset to 0 by it.
void QvKernelDeviceTalvo::selectStartAlternates192()
{
    for (uint16_t interface : {uint16_t(1), uint16_t(2)}) {
        uint32_t length = 0;
        const IOReturn status = deviceRequest(kDirectionOut, kLevelStandard, kRecipientInterface, kSetInterface,
                                              kStartAlternate192, interface, nullptr, length, false, 3);
        IOLog("USB: %s %d 0x%X\n", "192 kHz start alternate on interface", interface, status);
    }
}

bool QvKernelDeviceTalvo::start(IOService* provider)
{
    CriticalSection lock(mLifecycleLock, "start");
    QvIOTrace t(nullptr, 0);
    t.traceptr1("provider", provider);
    if (!IOService::start(provider)) {
        startFailed("Provider start failed");
        return false;
    }
    m_pUSBDevice = OSDynamicCast(IOUSBDevice, provider);
    if (!m_pUSBDevice) {
        startFailed("no usb device");
        return false;
    }
    m_pUSBDevice->retain();
    if (IOPMrootDomain* root = getPMRootDomain()) {
        root->registerInterestedDriver(this);
        mPowerInterestRegistered = true;
    }
    if (!m_pDevice) {
        startFailed("m_pDevice is NULL");
        return false;
    }
    mpUSBController = m_pUSBDevice->GetBus();
    if (!mpUSBController) {
        startFailed("mpUSBController is NULL");
        return false;
    }
    mpUSBController->retain();

    char uid[128];
    jvSPrintf(uid, "Talvo-%d", int(::random() % 100000));
    bool published = setProperty(kPropertyDeviceUID, uid);
    IOLog("%s %s %s\n", kPropertyDeviceUID, uid, published ? "Success" : "Failed");

    if (!m_pUSBDevice->open(this, kIOServiceSeize)) {
        startFailed("open failed");
        return false;
    }
    if (!m_pDevice->onServiceStart(m_pUSBDevice)) {
        startFailed("m_pDevice->onServiceStart() failed");
        return false;
    }
    if (!usbLoadConfigurations()) {
        startFailed("usbLoadConfigurations failed");
        return false;
    }
    t.trace("build APIDeviceInfo");
    if (!m_pDevice->buildInternalAPIDeviceInfo()) {
        startFailed("buildInternalAPIDeviceInfo is NULL");
        return false;
    }
    if (isTerminateRequested()) {
        startFailed("m_bTerminateRequested is true");
        return false;
    }
    APIDeviceInfo* info = getAPIDeviceInfoPtr();
    if (!info) {
        startFailed("APIDeviceInfo* pDevInfo is NULL");
        return false;
    }
    deviceStartUp(*info);
    if (info->numConfigurations < 1) {
        startFailed("m_uNumConfigurations < 1");
        return false;
    }
    uint8_t value = info->configurations[0].bConfigurationValue;
    IOLog("USB: %s 0x%X\n", "Start SetConfiguration Number ", value);
    IOReturn configured = m_pUSBDevice->SetConfiguration(this, value, false);
    IOLog("USB: %s 0x%X\n", "m_pUSBDevice->SetConfiguration returned ", configured);
    if (configured == kIOReturnSuccess && m_pDevice->isKRN192Compatible())
        selectStartAlternates192();

    m_pDevice->mHubCount = countHubsInPath();
    registerService();
    t.trace("success");
    IOLog("start QvKernelDeviceTalvo v3.3.2.b.1 Aug 21 2015 success Darwin kernel %d.%d.%d\n", version_major,
          version_minor, version_revision);
    return true;
}

void QvKernelDeviceTalvo::stop(IOService* provider)
{
    IOService::stop(provider);
    if (mPowerInterestRegistered) {
        mPowerInterestRegistered = false;
        if (IOPMrootDomain* root = getPMRootDomain())
            logIfRefused(root->deRegisterInterestedDriver(this), "deRegisterInterestedDriver");
    }
}

bool QvKernelDeviceTalvo::terminate(IOOptionBits options)
{
    __atomic_store_n(&m_bTerminateRequested, true, __ATOMIC_RELEASE);
    IOLog("ENTER terminate QvKernelDeviceTalvo v3.3.2.b.1\n");
    // The device's teardown runs under the dispatch lock: now, or by the
    // request under way when it lets the lock go (a configuration that met
    // the end is then undone, and nothing it opened is left behind).
    retain();
    if (!mDispatchLock.runOrLeave(DispatchLock::kEnd))
        IOLog("USB: %s\n", "terminate: the teardown is left to the request under way");
    release();
    return IOService::terminate(options);
}

void QvKernelDeviceTalvo::runTeardown(void* service, DispatchLock::Teardown teardown)
{
    auto* self = static_cast<QvKernelDeviceTalvo*>(service);
    if (teardown == DispatchLock::kSleep)
        self->sleepTeardown();
    else
        self->endTeardown();
}

void QvKernelDeviceTalvo::endTeardown()
{
    CriticalSection lock(mLifecycleLock, "terminate");
    if (m_pDevice) {
        m_pDevice->mRTThread.term();
        m_pDevice->stopStreaming(true);
        m_pDevice->detachAllClients();
    }
    unconfigureDevice(false);
    if (mCompositeNotifier) {
        mCompositeNotifier->remove();
        mCompositeNotifier = nullptr;
    }
    closeUSBDevice();
    OSSafeReleaseNULL(mpUSBController);
    IOLog("EXIT terminate QvKernelDeviceTalvo v3.3.2.b.1\n");
}

bool QvKernelDeviceTalvo::finalize(IOOptionBits options)
{
    QvIOTrace(nullptr, 0).trace("finalize");
    return IOService::finalize(options);
}

bool QvKernelDeviceTalvo::attach(IOService* provider)
{
    QvIOTrace(nullptr, 0).traceptr1("attach", provider);
    return IOService::attach(provider);
}

void QvKernelDeviceTalvo::detach(IOService* provider)
{
    QvIOTrace(nullptr, 0).traceptr1("detach", provider);
    IOService::detach(provider);
}

IOReturn QvKernelDeviceTalvo::message(UInt32 type, IOService* provider, void* argument)
{
    QvIOTrace t(nullptr, 0);
    switch (type) {
    case kIOMessageServiceIsTerminated: t.trace("kIOMessageServiceIsTerminated"); break;
    case kIOMessageServiceIsResumed: t.trace("kIOMessageServiceIsResumed"); break;
    case kIOMessageServiceIsAttemptingOpen: t.trace("kIOMessageServiceIsAttemptingOpen"); break;
    case kIOMessageServiceWasClosed: t.trace("kIOMessageServiceWasClosed"); break;
    case kIOMessageServiceBusyStateChange: t.trace("kIOMessageServiceBusyStateChange"); break;
    case kIOMessageCanDevicePowerOff: t.trace("kIOMessageCanDevicePowerOff"); break;
    case kIOMessageDeviceWillPowerOff: t.trace("kIOMessageDeviceWillPowerOff"); break;
    case kIOMessageDeviceWillNotPowerOff: t.trace("kIOMessageDeviceWillNotPowerOff"); break;
    case kIOMessageDeviceHasPoweredOn: t.trace("kIOMessageDeviceHasPoweredOn"); break;
    case kIOMessageCanSystemPowerOff: t.trace("kIOMessageCanSystemPowerOff"); break;
    case kIOMessageSystemWillPowerOff: t.trace("kIOMessageSystemWillPowerOff"); break;
    case kIOMessageSystemWillNotPowerOff: t.trace("kIOMessageSystemWillNotPowerOff"); break;
    case kIOMessageCanSystemSleep: t.trace("kIOMessageCanSystemSleep"); break;
    case kIOMessageSystemWillSleep: t.trace("kIOMessageSystemWillSleep"); break;
    case kIOMessageSystemWillNotSleep: t.trace("kIOMessageSystemWillNotSleep"); break;
    case kIOMessageSystemHasPoweredOn: t.trace("kIOMessageSystemHasPoweredOn"); break;
    default: t.tracex("unsupported message", int(type)); break;
    }
    IOReturn result = IOService::message(type, provider, argument);
    if (result != kIOReturnSuccess)
        t.tracex("message failed with error", int(result));
    return result;
}

void QvKernelDeviceTalvo::free()
{
    if (mCompositeNotifier) {
        mCompositeNotifier->remove();
        mCompositeNotifier = nullptr;
    }
    closeUSBDevice();
    if (m_pUSBDevice)
        QvIOTrace(nullptr, 0).trace("release usb");
    OSSafeReleaseNULL(m_pUSBDevice);
    OSSafeReleaseNULL(mpUSBController);
    delete m_pDevice;
    m_pDevice = nullptr;
    IOService::free();
}

// ---- user clients ------------------------------------------------------------------------

IOReturn QvKernelDeviceTalvo::newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler)
{
    return newUserClient(owningTask, securityID, type, nullptr, handler);
}

IOReturn QvKernelDeviceTalvo::newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary*,
                                            IOUserClient** handler)
{
    CriticalSection lock(mLifecycleLock, "newUserClient");
    QvIOTrace(nullptr, 0).traceptr1("securityID", securityID);
    if (handler)
        *handler = nullptr;
    if (isTerminateRequested()) {
        IOLog("USB: %s\n", "abort newUserClient - service is terminating");
        return kIOReturnNoDevice;
    }
    if (!m_pDevice) {
        IOLog("USB: %s\n", "abort newUserClient - m_pcDevice is NULL");
        return kIOReturnNoDevice;
    }
    IOLog("USB: %s %d\n", "KERNELDEVICECLASS::newUserClient TYPE", type);
    if (!handler) {
        IOLog("USBDriver: passed Handler %p returning  kIOReturnBadArgument\n", static_cast<void*>(handler));
        return kIOReturnBadArgument;
    }
    IOUserClient* client = nullptr;
    if (type > UCT_AUDIOSERVER) {
        IOLog("USBDriver: newUserClient Invalid type %d \n", type);
    } else if (m_pDevice->mFirmwareUpdateMode && type == UCT_AUDIO) {
        IOLog("USBDriver: abort Audio - FirmwareUpdater is active\n");
    } else if (m_pDevice->mFirmwareUpdateMode && type == UCT_MIDI) {
        IOLog("USBDriver: abort Midi - FirmwareUpdater is active\n");
    } else {
        client = createUserClient(type);
    }
    if (client) {
        if (!client->initWithTask(owningTask, securityID, type)) {
            IOLog("USBDriver: Could not init handler %p \n", static_cast<void*>(client));
            client->release();
        } else {
            logIfFailed(client->start(this), "start");
            *handler = client;
            QvIOTrace(nullptr, 0).trace("return success");
            return kIOReturnSuccess;
        }
    }
    IOLog("USBDriver: *Handler %p returning  kIOReturnBadArgument\n", static_cast<void*>(*handler));
    return kIOReturnBadArgument;
}

// ---- notifications and properties -------------------------------------------------------

void QvKernelDeviceTalvo::messageToClients(uint32_t code, uint64_t sender, int32_t value, int32_t extra)
{
    JV_StateChange change = JV_StateChange::make(code, uint32_t(value), sender, uint32_t(extra));
    logIfRefused(messageClients(kStateChangeMessage, &change, sizeof change), "messageClients");
}

APIDeviceInfo* QvKernelDeviceTalvo::getAPIDeviceInfoPtr()
{
    return m_pDevice ? m_pDevice->getAPIDeviceInfoPtr() : nullptr;
}

namespace {

// Publishes `count` 32-bit words under `keys` as one dictionary property.
void publishWords(IOService* service, const char* property, const char* const* keys, const uint32_t* words,
                  unsigned count)
{
    OSDictionary* dictionary = OSDictionary::withCapacity(count);
    if (!dictionary)
        return;
    for (unsigned i = 0; i < count; ++i) {
        const OSSymbol* key = OSSymbol::withCString(keys[i]);
        OSNumber* number = OSNumber::withNumber(words[i], 32);
        if (key && number)
            logIfFailed(dictionary->setObject(key, number), "setObject key");
        OSSafeReleaseNULL(key);
        OSSafeReleaseNULL(number);
    }
    logIfFailed(service->setProperty(property, dictionary), "setProperty property");
    dictionary->release();
}

} // namespace

void QvKernelDeviceTalvo::setChannelSettingsProperty()
{
    if (!m_pDevice)
        return;
    static const char* const keys[] = {"Frequency",   "InChannels",    "InResolution",
                                       "OutChannels", "OutResolution", "Configuration"};
    const JvChannelSettings& s = m_pDevice->getCurrentSettings();
    const uint32_t words[] = {s.iFrequency,   s.iInChannels,    s.iInResolution,
                              s.iOutChannels, s.iOutResolution, s.uConfiguration};
    publishWords(this, kPropertyChannelSettings, keys, words, 6);
}

void QvKernelDeviceTalvo::setZkExtDataProperty()
{
    if (!m_pDevice)
        return;
    const JvZkExtData& z = m_pDevice->getZkExtData();
    const uint32_t words[] = {z.mDigitalLockFrequency, z.mClockSource,   z.mUSB1Mode,      z.mDigitalOutMode,
                              z.mDigitalOutSelector,   z.mRoutingIn[0],  z.mRoutingIn[1],  z.mRoutingIn[2],
                              z.mRoutingOut[0],        z.mRoutingOut[1], z.mDigitalLock};
    publishWords(this, kPropertyZkExtData, kZkExtDataKeys, words, 11);
}

// ---- the bus -----------------------------------------------------------------------------

uint32_t QvKernelDeviceTalvo::getCurrentFrame()
{
    if (!m_pUSBDevice)
        return 0xFFFFFFFF;
    if (!mpUSBController) {
        IOLog("mpUSBController is  NULL\n");
        if (m_pDevice)
            m_pDevice->m_bDeviceHardwareFailure = true;
        return 0xFFFFFFFF;
    }
    uint32_t frame = uint32_t(mpUSBController->GetFrameNumber());
    if (frame == 0xFFFFFFFF && m_pDevice)
        m_pDevice->m_bDeviceHardwareFailure = true;
    return frame;
}

uint32_t QvKernelDeviceTalvo::GetFreeBandWidth()
{
    return mpUSBController ? mpUSBController->GetBandwidthAvailable() : 0;
}

uint32_t QvKernelDeviceTalvo::GetAllocatedBandWidth()
{
    // What the bus granted the isochronous streaming pipes and the raw-MIDI
    // transport's pipes.
    uint32_t used = 0;
    if (m_pDevice) {
        for (const QvPipeDescriptor* pipe : {m_pDevice->m_pcInPipeIsoc, m_pDevice->m_pcOutPipeIsoc})
            if (pipe)
                used += pipe->m_uAllocatedBandwidth;
        if (m_pDevice->mpMidiDevice)
            used += m_pDevice->mpMidiDevice->getAllocatedBandWidth();
    }
    QvIOTrace(nullptr, 0).trace("used bw in is ", int(used));
    return used;
}

bool QvKernelDeviceTalvo::resetDevice() { return resetDeviceStatus() == kIOReturnSuccess; }

IOReturn QvKernelDeviceTalvo::resetDeviceStatus()
{
    if (!m_pUSBDevice)
        return kIOReturnNoDevice;
    IOLog("before m_pUSBDevice->ResetDevice()\n");
    IOReturn result = m_pUSBDevice->ResetDevice();
    IOLog("m_pUSBDevice->ResetDevice() returned %08X\n", result);
    return result;
}

IOReturn QvKernelDeviceTalvo::CompositeDriverInterestHandler(void* target, void*, UInt32 messageType, IOService*,
                                                             void* argument, vm_size_t)
{
    if (!target)
        return kIOReturnError;
    QvIOTrace t(nullptr, 0);
    if (messageType == kIOMessageServiceIsAttemptingOpen)
        t.traceptr1("kIOMessageServiceIsAttemptingOpen", argument);
    else if (messageType == kIOMessageServiceWasClosed)
        t.trace("kIOMessageServiceWasClosed");
    else if (messageType != kIOMessageServiceIsTerminated)
        t.tracex("message", int(messageType));
    return kIOReturnSuccess;
}
