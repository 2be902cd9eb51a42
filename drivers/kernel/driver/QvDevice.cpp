/*
 * Builds one USB audio device's state, fills it when the service starts and takes it down again.
 * The constructor runs init(), which prepares the rings, bulk blocks and vendor port; the
 * personality setters then have to run before onServiceStart(), which uses the record and the
 * custom name. The start publishes the shared state block through mpDriverSM, fills it from the
 * bus, parses the device descriptor and creates the service thread last. The getters go through
 * that pointer and fall back to dummy blocks while it is null. terminate() ends what init() and
 * the start made, and the destructor calls it after orphaning the stream blocks.
 */
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DriverStrings.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/support/KernelMemory.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBDevice.h"

#include <cstring>
#include <new>

TALVO_KERNEL_BEGIN

namespace {

// What the settings getters hand out while there is no device state block.
JvChannelSettings globDummyJvChannelSettings;
// These dummies are handed out by reference and shared by every QvDevice, so a value written
// through the getters while there is no state block lands here and not in a device.
JvZkExtData globDummyZkExtData;

constexpr uint32_t kDeviceDescriptorAttempts = 5;
constexpr uint32_t kStringLength = 255;

} // namespace

// The gate reference taken here is given back at the very end of the destructor. The gate has to
// be bound before init() runs, because the rings receive its address there.
QvDevice::QvDevice(QvKernelDeviceTalvo& service, StreamGate& gate) : mStreamGate(gate), mService(service)
{
    mStreamGate.retain();
    mRTThread.init();
    init();
}

void QvDevice::init()
{
    // The size has to match the one terminate() passes to memFree. The result is not checked here;
    // terminate() accepts a null pointer.
    m_pAPIDeviceInfo = static_cast<APIDeviceInfo*>(memAllocZero(sizeof(APIDeviceInfo)));
    std::memset(&mInitSettings, 0, sizeof mInitSettings);
    __atomic_store_n(&mpDriverSM, nullptr, __ATOMIC_RELEASE);
    mHALVersion = 0;
    mHubCount = 0;
    // The gate is set on a ring before its init(), for the four isochronous directions alike.
    for (IsocData* ring : {&mIsocIn, &mIsocOut, &mIsocInFeedback, &mIsocOutKeepAlive}) {
        ring->setGate(&mStreamGate);
        ring->init();
    }
    createBulkBlocks();
    mZK.init(this);
    mHogOwner = -1;
    mVarnakDeviceUID = 0;
    mSettingsStored = false;
}

QvDevice::~QvDevice()
{
    // With the service thread ended first, no pass can be working on the rings and blocks taken
    // down below.
    mRTThread.term();
    // First: completions still to come must find their blocks orphaned
    // before anything they would touch goes.
    orphanStreamBlocks();
    // This has to come before terminate(), which clears mpDriverSM: storeSettings() copies nothing
    // once the pointer is null.
    storeSettings();
    m_cConfigurations.deleteAll();
    terminate();
    mStreamGate.release();
}

// Users go before what they use: the thread, the clients and the request blocks end before the
// client table and the shared memory. The thread is ended here as well as in the destructor
// because terminate() can also be called on its own. Pointers are nulled as their objects go, so a
// second call skips them.
void QvDevice::terminate()
{
    mRTThread.term();
    detachAllClients();
    terminateBulkRqBs();
    terminateInterruptRqBs();
    mZK.term();
    if (mpMidiDevice) {
        // The transport's request blocks end before the transport itself, and the pointer is
        // cleared so that a later start can create a new one.
        mpMidiDevice->terminateRBs();
        mpMidiDevice->term();
        mpMidiDevice->release();
        mpMidiDevice = nullptr;
    }
    releaseDriverData();
    // The pointer is withdrawn before the memory behind it ends, so getters called from here on
    // return the dummies. A reference obtained earlier is not covered by this.
    __atomic_store_n(&mpDriverSM, nullptr, __ATOMIC_RELEASE);
    IOLog("Terminate mcDriverSharedMemory\n");
    mcDriverSharedMemory.term(true);
    IOLog("Terminate mcAudioSM_In\n");
    mcAudioSM_In.term(true);
    if (m_pAPIDeviceInfo) {
        memFree(m_pAPIDeviceInfo, sizeof(APIDeviceInfo));
        m_pAPIDeviceInfo = nullptr;
    }
}

void QvDevice::setInitSettings(const void* record, uint32_t length)
{
    // A record of another length is taken as far as it goes, never further.
    std::memset(&mInitSettings, 0, sizeof mInitSettings);
    std::memcpy(&mInitSettings, record, length < sizeof mInitSettings ? length : sizeof mInitSettings);
    // Set after the copy, which would otherwise overwrite the flag with the record's own bits.
    mInitSettings.setFeature(kSpecFeatureValid);
}

void QvDevice::setClockSourceSettings(const void* bytes, uint32_t length)
{
    // At most three bytes are taken. A shorter input leaves the rest as they were: with length 2,
    // bytes 0 and 1 change and byte 2 stays.
    std::memcpy(mDeviceSpecific.mClockSourceSettings, bytes, length < 3 ? length : 3);
}

void QvDevice::setCustomName(const char* name)
{
    // Zeroing first and copying at most 63 of the 64 bytes keeps the name terminated; a longer
    // name is cut. An empty name makes readNames() keep the product name.
    std::memset(mCustomName, 0, sizeof mCustomName);
    std::strncpy(mCustomName, name, sizeof mCustomName - 1);
}

// Returns a reference into the shared block, not a copy, and takes no lock. Paths outside stream
// control use settingsInForce() instead.
JvChannelSettings& QvDevice::getCurrentSettings()
{
    if (DriverSM* sm = getDriverSM())
        return sm->mChannelSettings;
    IOLog("USB: %s\n", "getCurrentSettings returns globDummyJvChannelSettings");
    return globDummyJvChannelSettings;
}

JvChannelSettings QvDevice::settingsInForce()
{
    StreamGate::Held gate(mStreamGate);
    // The returned copy is made before the gate's holder is destroyed, so the whole read happens
    // inside the gate.
    return getCurrentSettings();
}

JvZkExtData& QvDevice::getZkExtData()
{
    if (DriverSM* sm = getDriverSM())
        return sm->mZkExtData;
    return globDummyZkExtData;
}


void QvDevice::setHALVersion(uint32_t version)
{
    // The first nonzero version stays until init() resets it: after 5, a call with 7 changes
    // nothing. A zero leaves the field open for a later call.
    if (mHALVersion == 0)
        mHALVersion = version;
}

void QvDevice::storeSettings()
{
    if (getDriverSM()) {
        std::memcpy(&mStoredControls, &mControlsInForce, sizeof mStoredControls);
        mSettingsStored = true;
    }
}

void QvDevice::deviceSettingsLoadControls(XsDeviceControls& controls, uint16_t, uint16_t)
{
    // Without an earlier storeSettings() the caller's controls stay as passed in, so the caller
    // has to fill them beforehand.
    if (mSettingsStored)
        std::memcpy(&controls, &mStoredControls, sizeof controls);
}

void QvDevice::stcNotify(uint32_t code, int32_t value, uint64_t sender, int32_t extra)
{
    // The argument order differs here: messageToClients takes the sender ahead of the value.
    mService.messageToClients(code, sender, value, extra);
}

// The identifiers come from the parsed descriptor, so they are zero until scanDeviceDescriptor()
// has run in onServiceStart().
VIDPID QvDevice::getVIDPID() const
{
    return VIDPID(m_DeviceDescriptor.idVendor, m_DeviceDescriptor.idProduct, m_DeviceDescriptor.bcdDevice,
                  &mInitSettings);
}

// Tries up to five times, sleeping 50 ms before each try but the first, so a device that keeps
// failing costs 200 ms of sleep besides the requests themselves.
bool QvDevice::readDeviceDescriptor(IOUSBDevice*, DriverSM& sm)
{
    IOReturn result = kIOReturnError;
    for (uint32_t attempt = 0; attempt < kDeviceDescriptorAttempts; ++attempt) {
        if (attempt > 0) {
            IOLog("USB: %s\n", "wait a little");
            IOSleep(50);
        }
        // Set afresh for each attempt, so an earlier try's returned length does not carry over. 18
        // is the size of a USB device descriptor.
        uint32_t length = 18;
        // Standard request 6 is GET_DESCRIPTOR; 0x0100 asks for descriptor type 1 (device), index
        // 0.
        result = mService.deviceRequest(kDirectionIn, kLevelStandard, kRecipientDevice, 6, 0x0100, 0,
                                        sm.mDescriptorBuffer, length, false, 5);
        IOLog("USB: %s %d %d\n", "Load DeviceDescriptor returned status/length", result, length);
        if (result == kIOReturnSuccess)
            return true;
    }
    IOLog("USB: %s\n", "Load DeviceDescriptor failed");
    return false;
}

void QvDevice::readNames(IOUSBDevice* device, DriverSM& sm)
{
    std::memset(sm.mVendorName, 0, sizeof sm.mVendorName);
    std::memset(sm.mProductName, 0, sizeof sm.mProductName);
    // In USB a string index of 0 means the device has no such string; the name then stays empty
    // unless the overwrite below supplies one. 0x0409 is the language identifier for US English.
    if (sm.mManufacturerIndex)
        logIfRefused(device->GetStringDescriptor(sm.mManufacturerIndex, sm.mVendorName, kStringLength, 0x0409), "GetStringDescriptor");
    if (sm.mProductIndex)
        logIfRefused(device->GetStringDescriptor(sm.mProductIndex, sm.mProductName, kStringLength, 0x0409), "GetStringDescriptor");
    driverOverwriteProductVendorStrings(sm.mVendorName, sm.mProductName, sm.mVendorID, sm.mProductID);
    // Applied last, so a custom name wins over both the device's string and the built-in
    // overwrite.
    if (mCustomName[0]) {
        std::memset(sm.mProductName, 0, sizeof sm.mProductName);
        std::memcpy(sm.mProductName, mCustomName, sizeof mCustomName);
        sm.mProductName[sizeof sm.mProductName - 1] = 0;
    }
    QvIOTrace t(nullptr, 0);
    t.traces("vendor", sm.mVendorName);
    t.traces("product", sm.mProductName);
}

// Takes the stream defaults from the behaviour record, for the bus speed in force. mIsUSB2 has to
// be set before this runs, or the full-speed formats are chosen for a high-speed device.
void QvDevice::applyPersonalityDefaults(JvChannelSettings& s)
{
    const uint8_t* r = reinterpret_cast<const uint8_t*>(&mInitSettings);
    // A record whose first byte is zero describes no streams, and the settings stay as the caller
    // set them.
    if (r[0] == 0)
        return;
    const APIStreamingInfo& in = mIsUSB2 ? mInitSettings.highSpeedInput : mInitSettings.fullSpeedInput;
    const APIStreamingInfo& out = mIsUSB2 ? mInitSettings.highSpeedOutput : mInitSettings.fullSpeedOutput;
    // The record's frequency word is the input format's first 32-bit word
    // after its four bytes.
    s.iFrequency = in.lowerRate;
    s.iInResolution = in.bBitResolution;
    s.iInChannels = in.bNrChannels;
    s.iOutResolution = out.bBitResolution;
    s.iOutChannels = out.bNrChannels;
    s.uConfiguration = 0;
    // The one rate comes from the input format; the output format gives only its resolution and
    // channel count.
    IOLog("SetpJvChannelSettings\n ");
    IOLog("pJvChannelSettings->iFrequency = %d\n", s.iFrequency);
    IOLog("pJvChannelSettings->iInResolution = %d\n", s.iInResolution);
    IOLog("pJvChannelSettings->iOutResolution = %d\n", s.iOutResolution);
    IOLog("pJvChannelSettings->uConfiguration = %d\n", s.uConfiguration);
    IOLog("pJvChannelSettings->iInChannels = %d\n", s.iInChannels);
    IOLog("pJvChannelSettings->iOutChannels = %d\n", s.iOutChannels);
}

// False means the start failed. Nothing is undone at the point of failure: the shared blocks,
// client table and MIDI transport made so far stay until terminate().
bool QvDevice::onServiceStart(IOUSBDevice* device)
{
    QvIOTrace t(nullptr, 0);
    if (!device)
        return false;
    // 1. The shared blocks.
    if (!mcDriverSharedMemory.init(kDriverSMSize) || !mcAudioSM_In.init(kAudioSMSize))
        return false;
    auto* sm = static_cast<DriverSM*>(mcDriverSharedMemory.getBytes());
    // The release store pairs with the acquire load in getDriverSM(). The block is visible from
    // here on, before its fields are filled in.
    __atomic_store_n(&mpDriverSM, sm, __ATOMIC_RELEASE);
    if (!m_pDriverData)
        m_pDriverData = DriverData::create(sm);
    if (!m_pDriverData) {
        t.trace("DriverData::create failed");
        return false;
    }
    // One call clears both maps, which relies on the output map directly following the input map
    // in DriverSM.
    std::memset(sm->mVarnakInputMap, 0, sizeof sm->mVarnakInputMap + sizeof sm->mVarnakOutputMap);

    // 2.-3. Identity.
    sm->mVendorID = device->GetVendorID();
    sm->mProductID = device->GetProductID();
    t.trace("Vendor - Product", sm->mVendorID, sm->mProductID);
    sm->mMaxPacketSize0 = device->GetMaxPacketSize();
    sm->mSpeed = device->GetSpeed();
    sm->mManufacturerIndex = device->GetManufacturerStringIndex();
    sm->mProductIndex = device->GetProductStringIndex();
    sm->mSerialNumberIndex = device->GetSerialNumberStringIndex();
    sm->mNumConfigurations = device->GetNumConfigurations();
    sm->mRelease = device->GetDeviceRelease();

    // 4. Location.
    OSNumber* location = OSDynamicCast(OSNumber, device->getProperty("locationID"));
    if (location) {
        sm->mUniqueLocationID = location->unsigned32BitValue();
        IOLog("locationID is %08X\n", sm->mUniqueLocationID);
    } else {
        // Without a locationID property the bus address stands in.
        sm->mUniqueLocationID = device->GetAddress();
    }
    t.tracex("uniqueLocationID", int(sm->mUniqueLocationID));
    // The location becomes part of the device UID below, so a start without one is refused.
    if (sm->mUniqueLocationID == 0) {
        t.trace("mpDriverSM->mUniqueLocationID is 0");
        return false;
    }

    // 5. Bus speed.
    IOLog("mpDriverSM->devDesc.m_uSpeed is :%d\n", sm->mSpeed);
    if (sm->mSpeed >= kUSBDeviceSpeedHigh) {
        IOUSBControllerV2* busV2 = OSDynamicCast(IOUSBControllerV2, device->GetBus());
        IOLog("pBusV2 is :%p\n", static_cast<void*>(busV2));
        if (busV2) {
            // The bandwidth is only logged; a low value or a missing controller does not stop the
            // start.
            uint32_t bandwidth = busV2->GetBandwidthAvailable();
            IOLog("BUSV2 FOUND, GetBandwidthAvailable returned:%d\n", bandwidth);
            if (bandwidth < 1024)
                IOLog("USB2 Controller found with Bandwidth < 1024\n");
        } else {
            IOLog("NO USB2 Controller with USB2 Device\n");
        }
    } else {
        IOLog("NO USB2\n");
    }
    // Both flags are thresholds: a SuperSpeed device sets both, so isUSB2Device() means high speed
    // or faster. The descriptor defaults, the record's formats and the MIDI transport depend on
    // it.
    setIsUSB2Device(sm->mSpeed >= kUSBDeviceSpeedHigh);
    setIsUSB3Device(sm->mSpeed >= kUSBDeviceSpeedSuper);
    sm->mHighSpeed = mIsUSB2 ? 1 : 0;

    // 6.-7. Defaults and names.
    sm->mZkExtData.setDefaults();
    sm->mBlockVersion = kDriverSMBlockVersion;
    readNames(device, *sm);

    // 8. The device descriptor, read over the bus.
    if (!readDeviceDescriptor(device, *sm))
        return false;

    // 9. Initial state.
    sm->bIsConfigured = 0;
    sm->bIsConfiguring = 0;
    sm->mChannelSettings = JvChannelSettings{44100, 2, 24, 2, 24, 0};
    sm->mZkExtData.setDefaults();

    // 10. The device descriptor model.
    IOLog("USB: %s 0x%X 0x%X\n", "VID/PID is", m_DeviceDescriptor.idVendor, m_DeviceDescriptor.idProduct);
    USBByteBuffer buffer(sm->mDescriptorBuffer, 18);
    // Fills m_DeviceDescriptor from the 18 bytes read above; the log lines around it show the
    // identifiers before and after.
    scanDeviceDescriptor(buffer);
    IOLog("USB: %s 0x%X 0x%X\n", "VID/PID is", m_DeviceDescriptor.idVendor, m_DeviceDescriptor.idProduct);

    // 11. A device that needs high speed and does not have it.
    if (mDeviceSpecific.mRequiresUSB2 && sm->mHighSpeed == 0)
        m_bDeviceHardwareFailure = true;

    // 12. Firmware, once for the life of the service (the devices that need
    // a power-on command or a start-up sequence get them from the service's
    // start, once the configurations are loaded).
    scanFirmwareVersion();

    // 13. The framework's own interface family.
    if (isKarnCompatible())
        sm->mChannelSettings = JvChannelSettings{44100, 2, 24, 2, 24, 0};

    // 15. The behaviour record decides where it describes the streams.
    applyPersonalityDefaults(sm->mChannelSettings);

    // 16. Display name and device UID.
    jvSPrintf(sm->mDisplayName, "%s %s", "Morvex", sm->mProductName);
    // For vendor 0x1234, product 0x00AB and location 0x14200000 this gives
    // VID_1234_PID_00AB_BUS_14200000. The location tells two units of the same model apart.
    jvSPrintf(sm->mDeviceUID, "VID_%04X_PID_%04X_BUS_%08X", sm->mVendorID, sm->mProductID, sm->mUniqueLocationID);
    t.traces("full name", sm->mDisplayName);
    t.traces("device UID", sm->mDeviceUID);
    IOLog("szDeviceUID %s mVarnakDeviceUID %llu\n", sm->mDeviceUID,
          static_cast<unsigned long long>(mVarnakDeviceUID));

    mZK.initializeSM();

    // The raw-MIDI transport, for the Karn-family devices that carry it.
    if (isKarnCompatible() && isKarnCompatibleWithRawMidi() && !mpMidiDevice) {
        mpMidiDevice = new (std::nothrow) USBMidiDevice(mService, &mStreamGate);
        if (!mpMidiDevice) {
            t.trace("new USBMidiDevice failed");
            return false;
        }
        // If this fails the transport stays in mpMidiDevice, and terminate() releases it.
        if (!mpMidiDevice->init(mIsUSB2, sm))
            return false;
    }

    // 17. The service thread.
    return mRTThread.create(this);
}

TALVO_KERNEL_END
