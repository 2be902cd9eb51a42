// The HAL plug-in object: the factory, its life, the device discovery behind
// it, the publication of devices and streams to the HAL and the change
// callbacks of the device layer.
#include "drivers/client/hal/QvAsioDriver.h"

#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/common/DriverIdentifiers.h"
#include "drivers/tools/ProcessNames.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cstring>
#include <syslog.h>
#include <unistd.h>
#include "drivers/tools/StepLog.h"

namespace {

// Set by the constructor, so a newer object's reference replaces an older one's. It is atomic
// because getplugin() reads it without a lock.
std::atomic<AudioHardwarePlugInRef> theAudioHardwarePlugInRef{nullptr};

void Warning(const char* text)
{
    // The text goes through "%s", so a percent sign in it is printed and not taken as a format.
    platform::log::Writef(platform::log::Channel::System, LOG_WARNING, "%s", text);
}

// The cast is unchecked. It holds because the factory that onInitialize hands to the discovery
// makes nothing but QvOSXDevice objects.
QvOSXDevice* AsDevice(OSXManagedDevice* device)
{
    return static_cast<QvOSXDevice*>(device);
}

} // namespace

std::atomic<void*> ptrAsioPluginID{nullptr};

AudioHardwarePlugInRef getplugin()
{
    return theAudioHardwarePlugInRef.load();
}

// The CFPlugIn factory function. It answers null for a type other than the HAL plug-in type, for a
// process without a name and when memory runs out. The object starts with a count of 1, which
// belongs to the caller and ends with release().
extern "C" void* CreateAudio(CFAllocatorRef, CFUUIDRef requestedType)
{
    QvIOTrace t("-CreateAudio", 0);
    Warning("Enter CreateAudio\n");
    if (!requestedType || !CFEqual(requestedType, kAudioHardwarePlugInTypeID)) {
        Warning("CreateAudio failed\n");
        return nullptr;
    }
    char name[64] = {};
    // The name serves the log lines alone, yet without one no plug-in is made.
    if (!GetProcessNameFromPID(getpid(), name)) {
        platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "XRLIB: %s\n",
                              "CreateAudio: No process dectected");
        Warning("No process dectected\n");
        Warning("CreateAudio failed\n");
        return nullptr;
    }
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "XRLIB: %s %s\n",
                          "CreateAudio: CurrentprocessName is", name);
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "XRLIB: %s %s\n",
                          "CreateAudio: connect to kernel class", kTalvoKernelServiceClass);
    platform::log::Writef(platform::log::Channel::System, LOG_WARNING, "CreateAudio: CurrentprocessName %s %s\n", name,
                          kTalvoKernelServiceClass);
    // With nothrow an allocation failure becomes a null result instead of an exception leaving a C
    // entry point.
    auto* driver = new (std::nothrow) QvAsioDriver(requestedType);
    if (!driver)
        return nullptr;
    ptrAsioPluginID = driver;
    return driver->plugin();
}

// ---- life ---------------------------------------------------------------------------------------

QvAsioDriver::QvAsioDriver(CFUUIDRef factoryID) : mRef{getInterface(), this}, mFactoryID(factoryID)
{
    QvIOTrace t("QvAsioDriver::QvAsioDriver", static_cast<void*>(this));
    // The retain and the instance registration belong together; the destructor undoes both.
    if (mFactoryID) {
        CFRetain(mFactoryID);
        CFPlugInAddInstanceForFactory(mFactoryID);
    }
    theAudioHardwarePlugInRef = plugin();
}

QvAsioDriver::~QvAsioDriver()
{
    QvIOTrace t("QvAsioDriver::~QvAsioDriver", static_cast<void*>(this));
    t.trace("mRefCount", int(mRefCount.load()));
    // A local copy is needed because a failed compare-exchange overwrites its expected value.
    AudioHardwarePlugInRef mine = plugin();
    // Cleared only while it still names this object: if A is made, then B, the end of A leaves B's
    // reference in place.
    theAudioHardwarePlugInRef.compare_exchange_strong(mine, nullptr);
    if (mFactoryID) {
        CFPlugInRemoveInstanceForFactory(mFactoryID);
        CFRelease(mFactoryID);
        mFactoryID = nullptr;
    }
    // Covers an object released without a teardown. After an earlier teardown with no
    // initialization since, there is no discovery left to end and the call costs little beyond its
    // one-second sleep.
    logIfRefused(onTeardown(), "onTeardown");
    void* self = this;
    ptrAsioPluginID.compare_exchange_strong(self, nullptr);
}

QvAsioDriver* QvAsioDriver::fromRef(AudioHardwarePlugInRef ref)
{
    // The reference is the address of mRef, which lies inside the object and so is not the
    // object's own address; mOwner leads back to it.
    return ref ? static_cast<PlugInRef*>(ref)->mOwner : nullptr;
}

uint32_t QvAsioDriver::retain()
{
    QvIOTrace t("QvAsioDriver::retain", static_cast<void*>(this));
    return mRefCount.fetch_add(1) + 1;
}

uint32_t QvAsioDriver::release()
{
    QvIOTrace t("QvAsioDriver::release", static_cast<void*>(this));
    // Decrement and result are one atomic step, so of two threads that drop the last two
    // references just one sees 0 and deletes. The count is kept in a local because the members are
    // gone after the delete.
    const uint32_t count = mRefCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

OSStatus QvAsioDriver::onInitialize(AudioObjectID)
{
    QvIOTrace t("QvAsioDriver::onInitialize", static_cast<void*>(this));
    std::lock_guard lock(mManagerLock);
    // A repeated initialization keeps the discovery that is already there and still succeeds.
    if (m_pDeviceManager)
        return 0;
    // Each device the discovery makes comes from here, which is what AsDevice relies on; without
    // memory the result is null.
    OSXDeviceFactory factory = [](void* plugIn, DeviceManagerClient* client, io_service_t service,
                                  OSXDeviceManager* manager) -> OSXManagedDevice* {
        return new (std::nothrow) QvOSXDevice(plugIn, client, service, manager);
    };
    m_pDeviceManager = new (std::nothrow) OSXDeviceManager(plugin(), *this, true, factory);
    // Runs after the pointer is stored and still under mManagerLock, so a teardown on another
    // thread cannot delete the discovery in between.
    if (m_pDeviceManager)
        m_pDeviceManager->enableCallbacks();
    return 0;
}

OSStatus QvAsioDriver::onTeardown()
{
    QvIOTrace t("QvAsioDriver::onTeardown", static_cast<void*>(this));
    // The pause comes before a lock is taken, so look-ups and an initialization are not held up by
    // it.
    platform::SleepMs(1000);
    {
        // The discovery ends first, then the devices are dropped: its end
        // lets an arrival under way finish, which publishes its device here,
        // so dropping the devices first would leave that one published by a
        // plug-in without a discovery. A device that a HAL call still holds
        // outlives both, whatever the order; the discovery's end tells each
        // device it lists to forget it (discoveryEnded), so none keeps a
        // pointer to the freed discovery (its IO thread's end, a removal or
        // a firmware-update change would follow it).
        std::lock_guard lock(mManagerLock);
        if (m_pDeviceManager) {
            t.trace("delete m_pDeviceManager");
            OSXDeviceManager* manager = m_pDeviceManager;
            // Cleared before the delete: the lock is recursive, so a callback on this thread could
            // get in, and it then sees no discovery instead of one half destroyed.
            m_pDeviceManager = nullptr;
            delete manager;
        }
    }
    removeAllDevices();
    return 0;
}

void QvAsioDriver::removeAllDevices()
{
    // The references are dropped outside the lock: the last one deletes the
    // device, which may wait for its IO thread.
    QvCollection dropped;
    {
        // Each entry goes into `dropped` before the list is emptied, which keeps the devices alive
        // until the lock is released. Unlike deviceRemoved, this neither clears the audio IDs nor
        // tells the HAL of a death.
        std::lock_guard lock(mDevicesLock);
        for (int i = 0; i < mDevices.count(); ++i)
            logIfFailed(dropped.add(mDevices.atPos(i)), "add");
        mDevices.removeAll();
    }
    dropped.removeAll();
}

// ---- lookups --------------------------------------------------------------------------------------

QvOSXDevice* QvAsioDriver::getDeviceAndRetain(uint32_t deviceID)
{
    std::lock_guard lock(mDevicesLock);
    for (int i = 0; i < mDevices.count(); ++i) {
        auto* device = static_cast<QvOSXDevice*>(mDevices.atPos(i));
        if (device && device->getAudioDeviceID() == deviceID) {
            // The reference is taken while the lock still keeps the device listed; after
            // unlocking, a removal could drop the last one before the caller had its own.
            device->incReferences();
            return device;
        }
    }
    return nullptr;
}

QvOSXDevice* QvAsioDriver::getDeviceAndRetainFromStreamID(uint32_t streamID)
{
    std::lock_guard lock(mDevicesLock);
    for (int i = 0; i < mDevices.count(); ++i) {
        auto* device = static_cast<QvOSXDevice*>(mDevices.atPos(i));
        if (!device)
            continue;
        // The input ID counts only for a device with inputs. One without keeps 0 there, and a
        // search for stream 0 would otherwise match it.
        if (device->getOutAudioStreamID() == streamID ||
            (!device->hasNoInputs() && device->getInAudioStreamID() == streamID)) {
            device->incReferences();
            return device;
        }
    }
    return nullptr;
}

int QvAsioDriver::publishedCount()
{
    std::lock_guard lock(mDevicesLock);
    // A snapshot: devices may come or go as soon as the lock is released.
    return mDevices.count();
}

// Only a null pointer argument is an error. A UID that matches no listed device answers 0 with
// *outDeviceID set to 0, so callers must look at the ID and not just at the status.
OSStatus QvAsioDriver::getAudioDeviceIDFromUID(const CFStringRef* uid, uint32_t* outDeviceID)
{
    if (!outDeviceID || !uid)
        return kIOReturnBadArgument;
    *outDeviceID = 0;
    char text[256] = {};
    // The conversion takes at most 254 characters and the final zero. A longer UID, or one that is
    // not ASCII, counts as unknown.
    if (!*uid || !CFStringGetCString(*uid, text, 255, kCFStringEncodingASCII))
        return 0;
    std::lock_guard lock(mDevicesLock);
    for (int i = 0; i < mDevices.count(); ++i) {
        auto* device = static_cast<QvOSXDevice*>(mDevices.atPos(i));
        if (device && std::strcmp(device->mDeviceUID, text) == 0) {
            *outDeviceID = device->getAudioDeviceID();
            break;
        }
    }
    return 0;
}

// ---- publication ----------------------------------------------------------------------------------

void QvAsioDriver::deviceAdded(OSXManagedDevice* managed)
{
    // Publication goes in a fixed order: claim the IDs, give them to the device, list it, then
    // announce the device and last its streams. A refused claim ends it before the device is
    // listed or given IDs.
    QvOSXDevice* device = AsDevice(managed);
    AudioDeviceID deviceID = 0;
    AudioStreamID inStreamID = 0;
    AudioStreamID outStreamID = 0;
    if (AudioHardwareClaimAudioDeviceID(plugin(), &deviceID) != 0)
        return;
    const bool withInputs = !device->hasNoInputs();
    if (withInputs && AudioHardwareClaimAudioStreamID(plugin(), deviceID, &inStreamID) != 0)
        return;
    if (AudioHardwareClaimAudioStreamID(plugin(), deviceID, &outStreamID) != 0)
        return;
    // Set before the device is listed, so a look-up cannot find it without its IDs.
    device->setAudioIDs(deviceID, inStreamID, outStreamID);
    {
        // The lock covers the list alone. The HAL may ask about the new device from within the
        // announcement below, and those look-ups take this same lock.
        std::lock_guard lock(mDevicesLock);
        logIfFailed(mDevices.add(device), "add");
    }
    // The device is already listed here, so the HAL's questions during the call find it; if the
    // HAL refuses, the listing is taken back.
    if (AudioHardwareDevicesCreated(plugin(), 1, &deviceID) != 0) {
        std::lock_guard lock(mDevicesLock);
        mDevices.remove(device); // the discovery keeps its own reference
        return;
    }
    // Input first, output second. A device without inputs passes the address of the second entry
    // with a count of 1, so the unclaimed input ID 0 does not reach the HAL.
    const AudioStreamID streams[2] = {inStreamID, outStreamID};
    if (withInputs)
        logIfRefused(AudioHardwareStreamsCreated(plugin(), deviceID, 2, streams), "AudioHardwareStreamsCreated");
    else
        logIfRefused(AudioHardwareStreamsCreated(plugin(), deviceID, 1, &streams[1]), "AudioHardwareStreamsCreated");
}

void QvAsioDriver::deviceRemoved(OSXManagedDevice* managed)
{
    QvIOTrace t("QvAsioDriver::deviceRemoved", static_cast<void*>(managed));
    QvOSXDevice* device = AsDevice(managed);
    // Out of the list first, under the list's lock, where every look-up
    // reads the IDs: a look-up finds the device with its IDs or not at all.
    // Then the IDs are cleared (HAL calls that still hold the device read
    // them atomically), then the HAL hears of the death, so that nothing it
    // asks in return finds the device. The discovery holds a reference for
    // the duration of this call.
    AudioDeviceID deviceID = 0;
    {
        std::lock_guard lock(mDevicesLock);
        // Kept for the death notice, since the device itself reads 0 once its IDs are cleared.
        deviceID = device->getAudioDeviceID();
        mDevices.remove(device);
    }
    device->setAudioIDs(0, 0, 0);
    t.trace("id is ", int(deviceID));
    // The status is only traced: the device is gone whatever the HAL answers.
    const OSStatus status = AudioHardwareDevicesDied(plugin(), 1, &deviceID);
    t.trace("AudioHardwareDevicesDied returned", int(status));
}

// ---- change callbacks -----------------------------------------------------------------------------

void QvAsioDriver::notifyEachChannel(QvOSXDevice& device, bool isInput, uint32_t lastChannel,
                                     std::initializer_list<AudioObjectPropertySelector> selectors)
{
    // The bound is inclusive and channel 0 is the master: with lastChannel 2 and two selectors,
    // channels 0, 1 and 2 give six notices. A refused notice does not stop the rest.
    for (uint32_t channel = 0; channel <= lastChannel; ++channel)
        for (AudioObjectPropertySelector selector : selectors)
            logIfRefused(AudioHardwareDevicePropertyChanged(plugin(), device.getAudioDeviceID(), channel, isInput, selector), "AudioHardwareDevicePropertyChanged");
}

void QvAsioDriver::onVolumeChanged(OSXManagedDevice* managed)
{
    if (!managed)
        return;
    QvOSXDevice& device = *AsDevice(managed);
    // Zeroed first, so if a refused query leaves a format untouched, its channel count is 0 and
    // that side reports just the master channel.
    AudioStreamBasicDescription in{}, out{};
    logIfRefused(device.getStreamFormat(true, &in, false), "getStreamFormat");
    logIfRefused(device.getStreamFormat(false, &out, false), "getStreamFormat");
    // Scalar and decibels are two views of one volume, so both are reported. The list's array
    // lives as long as `selectors`, which lets both calls use it.
    const auto selectors = {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyVolumeDecibels};
    notifyEachChannel(device, true, in.mChannelsPerFrame, selectors);
    notifyEachChannel(device, false, out.mChannelsPerFrame, selectors);
}

void QvAsioDriver::onMuteChanged(OSXManagedDevice* managed)
{
    // Mute is reported for the master channel only, once per direction. The device must not be
    // null.
    const AudioDeviceID id = AsDevice(managed)->getAudioDeviceID();
    logIfRefused(AudioHardwareDevicePropertyChanged(plugin(), id, 0, true, kAudioDevicePropertyMute), "AudioHardwareDevicePropertyChanged");
    logIfRefused(AudioHardwareDevicePropertyChanged(plugin(), id, 0, false, kAudioDevicePropertyMute), "AudioHardwareDevicePropertyChanged");
}

void QvAsioDriver::onMonitorChanged(OSXManagedDevice* managed)
{
    if (!managed)
        return;
    QvOSXDevice& device = *AsDevice(managed);
    // Play-through is reported on the input side, and the channel range comes from the device's
    // reported settings, not from a stream format as in onVolumeChanged.
    notifyEachChannel(device, true, device.mReportedSettings.iInChannels, {kAudioDevicePropertyPlayThru});
}

void QvAsioDriver::onDataSourceChanged(OSXManagedDevice* managed)
{
    QvOSXDevice& device = *AsDevice(managed);
    const AudioDeviceID id = device.getAudioDeviceID();
    // The change is told on the streams and again on both sides of the device, so listeners
    // registered on either kind of object hear of it.
    logIfRefused(AudioHardwareStreamPropertyChanged(plugin(), id, device.getInAudioStreamID(), 0, kAudioDevicePropertyDataSource), "AudioHardwareStreamPropertyChanged");
    logIfRefused(AudioHardwareStreamPropertyChanged(plugin(), id, device.getOutAudioStreamID(), 0, kAudioDevicePropertyDataSource), "AudioHardwareStreamPropertyChanged");
    logIfRefused(AudioHardwareDevicePropertyChanged(plugin(), id, 0, true, kAudioDevicePropertyDataSource), "AudioHardwareDevicePropertyChanged");
    logIfRefused(AudioHardwareDevicePropertyChanged(plugin(), id, 0, false, kAudioDevicePropertyDataSource), "AudioHardwareDevicePropertyChanged");
}

void QvAsioDriver::onDeviceStopped(OSXManagedDevice* managed)
{
    const AudioDeviceID id = AsDevice(managed)->getAudioDeviceID();
    // The notice carries no value: a listener queries the running state again, so the device must
    // already answer with the new one.
    logIfRefused(AudioHardwareDevicePropertyChanged(plugin(), id, 0, true, kAudioDevicePropertyDeviceIsRunning), "AudioHardwareDevicePropertyChanged");
    logIfRefused(AudioHardwareDevicePropertyChanged(plugin(), id, 0, false, kAudioDevicePropertyDeviceIsRunning), "AudioHardwareDevicePropertyChanged");
}
