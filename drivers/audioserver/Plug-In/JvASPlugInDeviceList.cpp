// Device discovery: the plug-in watches for published services of the
// kernel driver's device class, creates, lists and activates a device object
// for each, registers the notifications through which the service and the
// system's power management reach that device, and retires a device when
// its service terminates. Every notification runs on the plug-in's queue.
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/tools/IOObjectReferences.h"
#include "drivers/tools/StepLog.h"

#include "drivers/audioserver/IOKit/JvASPlugInIOKit.h"
#include "drivers/audioserver/JvASLog.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/coreaudio/CAException.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <syslog.h>

using platform::log::Channel;

namespace {

// Serves twice: as the class in the matching dictionary and as the ConformsTo test on each service
// the iterator yields.
constexpr const char* kServiceClass = "QvKernelDeviceTalvo";

// The reference constant of a device's system-power registration: the
// plug-in's object ID in the high half, the device's service in the low.
void* powerRefCon(AudioObjectID plugIn, io_object_t service)
{
    // Widening to 64 bits before the shift matters, since shifting a 32-bit ID by 32 is undefined.
    // Plug-in 3 with service 0x1507 gives 0x0000000300001507, which IOServiceInterestHandler
    // splits again. This needs 64-bit pointers.
    return reinterpret_cast<void*>(uintptr_t(uint64_t(plugIn) << 32 | uint64_t(service)));
}

// The answer also settles how IOServiceInterestHandler reads its reference constant: for these
// types the plug-in ID sits in the high half, for the other messages in the low half.
bool isPowerMessage(UInt32 type)
{
    switch (type) {
    case kIOMessageCanSystemSleep:
    case kIOMessageSystemWillSleep:
    case kIOMessageSystemWillNotSleep:
    case kIOMessageSystemHasPoweredOn:
    case kIOMessageSystemWillPowerOn:
        return true;
    default:
        return false;
    }
}

using jvas::Log;

} // namespace

// AddDevice, RemoveDevice and CopyDeviceByIOObject take mMutex and forward to the underscore
// versions, which touch mDeviceInfoList without locking. Code that already holds the mutex calls
// the underscore versions.
void JvASPlugInPlugIn::AddDevice(JvASPlugInDevice* device)
{
    CAMutex::Locker lock(mMutex);
    _AddDevice(device);
}

void JvASPlugInPlugIn::RemoveDevice(JvASPlugInDevice* device)
{
    CAMutex::Locker lock(mMutex);
    _RemoveDevice(device);
}

// A device that is found comes back with a reference the caller must give up; the handlers below
// do so through JvASPlugInObjectReleaser.
JvASPlugInDevice* JvASPlugInPlugIn::CopyDeviceByIOObject(io_object_t service)
{
    CAMutex::Locker lock(mMutex);
    return _CopyDeviceByIOObject(service);
}

// ---- start and stop -------------------------------------------------------------------------------

void JvASPlugInPlugIn::_StartDeviceListNotifications()
{
    QvIOTrace trace("JvASPlugInPlugIn::_StartDeviceListNotifications", 0);
    // A second start while either handle exists does nothing, so repeated Initialize calls do not
    // register twice.
    if (mNotificationPort || mMatchingIterator)
        return;
    try {
        mach_port_t mainPort = 0;
        const kern_return_t error = IOMasterPort(bootstrap_port, &mainPort);
        if (error != KERN_SUCCESS) {
            Log(LOG_NOTICE, "JvASPlugInPlugIn::_StartDeviceListNotifications: IOMasterPort failed, Error: 0x%X",
                unsigned(error));
            throw CAException(error);
        }
        mNotificationPort = IONotificationPortCreate(mainPort);
        if (!mNotificationPort) {
            Log(LOG_NOTICE, "JvASPlugInPlugIn::_StartDeviceListNotifications: IONotificationPortCreate failed");
            throw CAException(kAudioHardwareUnspecifiedError);
        }
        // Binding the port to the plug-in's queue comes before the registration, so later matches
        // already have a queue to arrive on.
        IONotificationPortSetDispatchQueue(mNotificationPort, mDispatchQueue.GetDispatchQueue());
        // IOServiceAddMatchingNotification consumes this dictionary reference, so there is no
        // CFRelease for it.
        CFMutableDictionaryRef matching = IOServiceMatching(kServiceClass);
        if (!matching) {
            Log(LOG_NOTICE, "JvASPlugInPlugIn::_StartDeviceListNotifications: IOServiceMatching failed");
            throw CAException(kAudioHardwareUnspecifiedError);
        }
        const kern_return_t added =
            IOServiceAddMatchingNotification(mNotificationPort, kIOFirstPublishNotification, matching,
                                             &IOServiceMatchingHandler, GetObjectIDAsPtr(), &mMatchingIterator);
        if (added != KERN_SUCCESS) {
            Log(LOG_NOTICE,
                "JvASPlugInPlugIn::_StartDeviceListNotifications: IOServiceAddMatchingNotification failed, "
                "Error: 0x%X",
                unsigned(added));
            throw CAException(added);
        }
        // The notification is armed only once its iterator has been drained. This direct call does
        // that on the caller's thread and also picks up the services that were published before
        // the plug-in started.
        IOServiceMatchingHandler(GetObjectIDAsPtr(), mMatchingIterator);
    } catch (...) {
        // A failed start gives back whatever was made and nulls both handles; otherwise the guard
        // at the top would turn the next attempt into a no-op.
        _StopDeviceListNotifications();
        throw;
    }
}

void JvASPlugInPlugIn::_StopDeviceListNotifications()
{
    // The iterator belongs to a registration on the port, so it goes before the port. Nulling both
    // handles allows a later restart and makes a second stop harmless.
    if (mMatchingIterator) {
        releaseIOObject(mMatchingIterator);
        mMatchingIterator = IO_OBJECT_NULL;
    }
    if (mNotificationPort) {
        IONotificationPortDestroy(mNotificationPort);
        mNotificationPort = nullptr;
    }
}

void JvASPlugInPlugIn::_RemoveAllDevices()
{
    QvIOTrace trace("JvASPlugInPlugIn::_RemoveAllDevices", static_cast<void*>(this));
    for (DeviceInfo& info : mDeviceInfoList) {
        // Registrations end here, at once, so no further message is requested for a device whose
        // deactivation is still waiting on the serial queue.
        ReleaseRegistrations(info);
        const AudioObjectID id = info.mDeviceObjectID;
        info.mDeviceObjectID = kAudioObjectUnknown;
        // The block captures the ID by value because the list entry is cleared below. It looks the
        // device up again when it runs, and does nothing if the ID no longer finds one.
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(false, [id] {
            try {
                JvASPlugInDevice* device = JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(id);
                if (!device)
                    return;
                // Two references are dropped here: the releaser gives back the one from the
                // lookup, and the explicit ReleaseObject gives back the one the plug-in has held
                // since the device was mapped.
                JvASPlugInObjectReleaser<JvASPlugInDevice> lookup(device);
                device->Deactivate();
                JvASPlugInObjectMap::ReleaseObject(device); // the plug-in's reference
            } catch (...) {
            }
        });
    }
    // The retired entries leave the list, so the device list never names 0.
    mDeviceInfoList.clear();
}

void JvASPlugInPlugIn::DeviceListChanged()
{
    // A change of the device list is also a change of the plug-in's owned objects, so the host is
    // told of both in one call. The count passed below must match this array.
    const AudioObjectPropertyAddress addresses[2] = {
        {kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster},
        {kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster},
    };
    Host_PropertiesChanged(GetObjectID(), 2, addresses);
}

// ---- matching ----------------------------------------------------------------------------------------

void JvASPlugInPlugIn::IOServiceMatchingHandler(void* refCon, io_iterator_t iterator)
{
    QvIOTrace trace("JvASPlugInPlugIn::IOServiceMatchingHandler", refCon);
    // The reference constant is an object ID and not a pointer, so a notification that arrives
    // after the plug-in object has gone finds nothing instead of reading freed memory.
    JvASPlugInPlugIn* found =
        JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInPlugIn>(AudioObjectID(uintptr_t(refCon)));
    if (!found) {
        Log(LOG_NOTICE, "JvASPlugInPlugIn::IOServiceMatchingHandler: no plug-in object");
        return;
    }
    JvASPlugInObjectReleaser<JvASPlugInPlugIn> plugIn(found);
    JvASPlugInIOKitIterator services(iterator, false);
    bool added = false;
    // The loop has to reach the end of the iterator, because draining it re-arms the notification.
    // That is why a foreign service is skipped with continue and one device's failure is caught
    // inside the loop.
    while (io_object_t next = services.Next()) {
        JvASPlugInIOKitObject service(next);
        if (!service.ConformsTo(kServiceClass))
            continue;
        // These two variables record how far the setup came, so that the catch block can undo
        // exactly that much.
        JvASPlugInDevice* device = nullptr;
        bool mapped = false;
        try {
            const AudioObjectID id = JvASPlugInObjectMap::GetNextObjectID();
            device = new JvASPlugInDevice(id, service.CopyObject());
            // Mapping precedes listing because _CopyDeviceByIOObject resolves the listed IDs
            // through the object map; a listed but unmapped device would be passed over.
            mapped = JvASPlugInObjectMap::MapObject(id, device);
            plugIn->AddDevice(device);
            device->Activate();
            added = true;
        } catch (...) {
            if (device) {
                // Does nothing when AddDevice itself threw, since the device then never reached
                // the list.
                plugIn->RemoveDevice(device);
                try {
                    device->Deactivate(); // closes what a part-way activation opened
                } catch (...) {
                }
                // A mapped device is owned through the object map and must be released there; one
                // that failed before mapping has no other owner and is deleted directly.
                if (mapped)
                    JvASPlugInObjectMap::ReleaseObject(device);
                else
                    delete device;
            }
        }
    }
    // One notice covers the whole batch: three services found in one pass lead to a single change
    // report, and a pass that added nothing stays silent.
    if (added)
        plugIn->DeviceListChanged();
}

void JvASPlugInPlugIn::_AddDevice(JvASPlugInDevice* device)
{
    if (!device)
        return;
    // The handles collect in this local entry, which joins the list only when all the
    // registrations have succeeded.
    DeviceInfo info;
    info.mDeviceObjectID = device->GetObjectID();
    const io_object_t service = device->GetIOKitObject();
    if (service == IO_OBJECT_NULL) { // no kernel service to watch (a device made by tests)
        mDeviceInfoList.push_back(info);
        return;
    }
    // One interest registration of the device's service on a port.
    auto addInterest = [&](IONotificationPortRef port, const char* interest, io_object_t* handle) {
        // The constant here is the plug-in's ID alone, so the handler finds it in the low half and
        // takes the device's service from its own service argument.
        const kern_return_t error = IOServiceAddInterestNotification(port, service, interest, &IOServiceInterestHandler,
                                                                     GetObjectIDAsPtr(), handle);
        if (error != KERN_SUCCESS) {
            Log(LOG_NOTICE, "JvASPlugInPlugIn::_AddDevice: Cannot add an interest callback., Error: 0x%X",
                unsigned(error));
            throw CAException(error);
        }
    };
    try {
        addInterest(mNotificationPort, kIOGeneralInterest, &info.mGeneralInterest);
        // System-power messages are not sent on behalf of the device's service, so the handler
        // could not tell which device is meant. The constant therefore carries the service beside
        // the plug-in ID.
        info.mRootPowerConnection = IORegisterForSystemPower(powerRefCon(GetObjectID(), service), &info.mPowerPort,
                                                             &IOServiceInterestHandler, &info.mPowerNotifier);
        // IORegisterForSystemPower reports failure through a null connection and gives no error
        // code, hence the general error.
        if (info.mRootPowerConnection == IO_OBJECT_NULL) {
            Log(LOG_NOTICE, "JvASPlugInPlugIn::_AddDevice: Cannot add power interest callback.");
            throw CAException(kAudioHardwareUnspecifiedError);
        }
        // This registration uses the port that IORegisterForSystemPower has just created, so it
        // cannot move above that call.
        addInterest(info.mPowerPort, kIOPriorityPowerStateInterest, &info.mInterestNotification);
        IONotificationPortSetDispatchQueue(info.mPowerPort, mDispatchQueue.GetDispatchQueue());
    } catch (...) {
        ReleaseRegistrations(info); // nothing of a failed device stays registered
        throw;
    }
    // The list's copy of the entry now holds the handles; ReleaseRegistrations gives them back
    // when the device is removed.
    mDeviceInfoList.push_back(info);
}

void JvASPlugInPlugIn::ReleaseRegistrations(DeviceInfo& info)
{
    // Works on a partly filled entry, because each handle is tested first; _AddDevice relies on
    // that when a registration fails midway. Notifications go before the connection, and the power
    // port they were made on goes last.
    if (info.mInterestNotification) {
        releaseIOObject(info.mInterestNotification);
        info.mInterestNotification = IO_OBJECT_NULL;
    }
    if (info.mGeneralInterest) {
        releaseIOObject(info.mGeneralInterest);
        info.mGeneralInterest = IO_OBJECT_NULL;
    }
    if (info.mPowerNotifier)
        logIfRefused(IODeregisterForSystemPower(&info.mPowerNotifier), "IODeregisterForSystemPower");
    if (info.mRootPowerConnection) {
        logIfRefused(IOServiceClose(info.mRootPowerConnection), "IOServiceClose");
        info.mRootPowerConnection = IO_OBJECT_NULL;
    }
    if (info.mPowerPort) {
        IONotificationPortDestroy(info.mPowerPort);
        info.mPowerPort = nullptr;
    }
}

void JvASPlugInPlugIn::_RemoveDevice(JvASPlugInDevice* device)
{
    QvIOTrace trace("JvASPlugInPlugIn::_RemoveDevice", static_cast<void*>(this));
    if (!device)
        return;
    // Entries are found by object ID. A device that was never listed, or was removed already,
    // leaves the list untouched, and the device's own reference stays with the caller.
    auto entry = std::find_if(mDeviceInfoList.begin(), mDeviceInfoList.end(), [&](const DeviceInfo& info) {
        return info.mDeviceObjectID == device->GetObjectID();
    });
    if (entry == mDeviceInfoList.end())
        return;
    platform::log::Writef(Channel::System, LOG_WARNING, "_RemoveDevice: found device %d\n",
                          int(device->GetObjectID()));
    // The handles live only in the entry, so they must be released before the erase discards it.
    ReleaseRegistrations(*entry);
    mDeviceInfoList.erase(entry);
    platform::log::Writef(Channel::System, LOG_WARNING, "_RemoveDevice: removed device %d\n",
                          int(device->GetObjectID()));
}

JvASPlugInDevice* JvASPlugInPlugIn::_CopyDeviceByIOObject(io_object_t service)
{
    // Devices are matched by the UID read from the service, not by comparing service handles. A
    // service without a UID matches nothing, and with equal UIDs the first listed device wins.
    CFStringRef uid = JvASPlugInDevice::HW_CopyDeviceUID(service);
    if (!uid)
        return nullptr;
    JvASPlugInDevice* match = nullptr;
    for (const DeviceInfo& info : mDeviceInfoList) {
        JvASPlugInObjectReleaser<JvASPlugInDevice> device(
            JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(info.mDeviceObjectID));
        // An ID may outlive its object in the map; such an entry is skipped.
        if (!device.IsValid())
            continue;
        CFStringRef deviceUID = device->CopyDeviceUID();
        const bool same = deviceUID && CFStringCompare(deviceUID, uid, 0) == kCFCompareEqualTo;
        if (deviceUID)
            CFRelease(deviceUID);
        if (same) {
            // The releaser drops the lookup reference at the end of this pass, so a second one is
            // taken for the caller.
            JvASPlugInObjectMap::RetainObject(device);
            match = device;
            break;
        }
    }
    CFRelease(uid);
    return match;
}

// ---- interest messages ---------------------------------------------------------------------------------

void JvASPlugInPlugIn::IOServiceInterestHandler(void* refCon, io_service_t service, UInt32 messageType,
                                                void* messageArgument)
{
    // Drops messages that name no usable service: 0 is the null port name and all ones the dead
    // one.
    if (service == 0 || service == 0xFFFFFFFFu)
        return;
    // Two layouts arrive here. An interest registration of plug-in 3 gives low 3 and high 0; a
    // power registration of the same plug-in for service 0x1507 gives high 3 and low 0x1507.
    const uint64_t constant = uint64_t(uintptr_t(refCon));
    const AudioObjectID low = AudioObjectID(constant & 0xFFFFFFFFu);
    const AudioObjectID high = AudioObjectID(constant >> 32);
    try {
        if (isPowerMessage(messageType)) {
            platform::log::Writef(Channel::System, LOG_WARNING, "IOServiceInterestHandler theObject=%d, theService=%d\n",
                                  int(high), int(low));
            JvASPlugInObjectReleaser<JvASPlugInPlugIn> plugIn(
                JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInPlugIn>(high));
            if (!plugIn.IsValid()) {
                platform::log::Writef(Channel::System, LOG_ERR,
                                      "JvASPlugInPlugIn::IOServiceInterestHandler: no plugin object, receiving %08X",
                                      unsigned(messageType));
                return;
            }
            // The service comes from the constant's low half, as the service argument of a power
            // message is not the device's.
            JvASPlugInObjectReleaser<JvASPlugInDevice> device(plugIn->CopyDeviceByIOObject(io_object_t(low)));
            if (!device.IsValid()) {
                platform::log::Writef(Channel::System, LOG_ERR,
                                      "JvASPlugInPlugIn::IOServiceInterestHandler: no device object, receiving %08X",
                                      unsigned(messageType));
                return;
            }
            device->PropertyNotificationHandler(messageType, nullptr);
            return;
        }
        if (messageType == kStateChangeMessage) {
            const auto* change = static_cast<const JV_StateChange*>(messageArgument);
            // The size field must equal this build's structure before the change is passed on, so
            // a message of another layout, or one without an argument, is dropped with a warning.
            if (!change || change->size != sizeof(JV_StateChange)) {
                LogWarning("AudioServer: %s %d %d\n", "pJV_StateChange->size != sizeof(JV_StateChange) ",
                           change ? int(change->size) : 0, int(sizeof(JV_StateChange)));
                return;
            }
            JvASPlugInObjectReleaser<JvASPlugInPlugIn> plugIn(
                JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInPlugIn>(low));
            if (!plugIn.IsValid()) {
                Log(LOG_NOTICE, "JvASPlugInPlugIn::IOServiceInterestHandler: no plug-in object");
                return;
            }
            JvASPlugInObjectReleaser<JvASPlugInDevice> device(plugIn->CopyDeviceByIOObject(service));
            if (!device.IsValid()) {
                platform::log::Writef(Channel::System, LOG_ERR,
                                      "IOServiceInterestHandler, Device NULL, returning. Message was "
                                      "PropertyChange:%03X\n",
                                      unsigned(change->code));
                return;
            }
            device->PropertyNotificationHandler(messageType, change);
            return;
        }
        if (messageType == kIOMessageServiceIsTerminated) {
            LogWarning("AudioServer: %s\n", "Service terminated");
            JvASPlugInObjectReleaser<JvASPlugInPlugIn> plugIn(
                JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInPlugIn>(low));
            if (!plugIn.IsValid()) {
                Log(LOG_NOTICE, "JvASPlugInPlugIn::IOServiceInterestHandler: no plug-in object");
                return;
            }
            JvASPlugInObjectReleaser<JvASPlugInDevice> device(plugIn->CopyDeviceByIOObject(service));
            if (!device.IsValid())
                return;
            // Unlisting comes first: it ends the registrations and hides the device from later
            // lookups before it is shut down. The local releaser keeps the object alive through
            // the remaining steps.
            plugIn->RemoveDevice(device);
            device->Deactivate();
            JvASPlugInObjectMap::ReleaseObject(device); // the plug-in's reference
            // Sent last, so a host that reads the device list in response no longer finds the
            // retired device.
            plugIn->DeviceListChanged();
        }
    } catch (...) {
        // the message ends here; the device keeps its state
    }
}
