/*
 * Creates the plug-in object once and answers the host's property calls on it. GetInstance() runs
 * StaticInitializer() under a once-only flag, and from then on hands out what that run left in
 * sInstance. Each property method switches on the selector, deals with the plug-in's own ones here
 * and passes the rest to JvASPlugInObject. The answers about devices are built from
 * mDeviceInfoList with mMutex held, and a UID look-up also borrows each device from the object map
 * for the length of its comparison.
 */
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"

#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CAException.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

using platform::log::Channel;

std::atomic<JvASPlugInPlugIn*> JvASPlugInPlugIn::sInstance{nullptr};
std::once_flag JvASPlugInPlugIn::sStaticInitializer;

namespace {
constexpr const char* kGetPropertyData = "JvASPlugInPlugIn::GetPropertyData";
}

JvASPlugInPlugIn::JvASPlugInPlugIn()
    : JvASPlugInObject(kAudioObjectPlugInObject, kAudioPlugInClassID, kAudioObjectClassID, kAudioObjectUnknown)
{
}

JvASPlugInPlugIn::~JvASPlugInPlugIn() = default;

// Exceptions end inside this function, so call_once counts a failed run as done: there is no
// second try, and later GetInstance() calls return null.
void JvASPlugInPlugIn::StaticInitializer()
{
    // Declared outside the try so that the handler can tell how far the creation got.
    JvASPlugInPlugIn* plugIn = nullptr;
    try {
        plugIn = new JvASPlugInPlugIn();
        // Mapping comes before Activate(), so a failed activation leaves an object that is already
        // in the map; the handler must tell the two cases apart.
        if (!JvASPlugInObjectMap::MapObject(plugIn->GetObjectID(), plugIn))
            throw CAException(kAudioHardwareIllegalOperationError);
        plugIn->Activate();
        sInstance = plugIn;
    } catch (...) {
        // RetainObject() below doubles as the membership test: 0 means the object never got into
        // the map and can be deleted, while any other count has added a reference that keeps it
        // alive there.
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "JvASPlugInPlugIn::StaticInitializer: failed to create the plug-in");
        // A plug-in that got into the map stays there (the ID must not point
        // at freed memory); one that did not is freed.
        if (plugIn && !JvASPlugInObjectMap::RetainObject(plugIn))
            delete plugIn;
        sInstance = nullptr;
    }
}

JvASPlugInPlugIn* JvASPlugInPlugIn::GetInstance()
{
    // Threads that arrive during the first call wait here until the initializer has finished.
    std::call_once(sStaticInitializer, &StaticInitializer);
    return sInstance.load();
}

void JvASPlugInPlugIn::Activate()
{
    QvIOTrace trace("JvASPlugInPlugIn::Activate", static_cast<void*>(this));
    JvASPlugInObject::Activate();
}

void JvASPlugInPlugIn::Deactivate()
{
    QvIOTrace trace("JvASPlugInPlugIn::Deactivate", static_cast<void*>(this));
    // Held to the end, since the underscored methods take no lock of their own. Discovery stops
    // before the list is emptied, so that no late match adds a device behind the removal.
    CAMutex::Locker lock(mMutex);
    JvASPlugInObject::Deactivate();
    _StopDeviceListNotifications();
    _RemoveAllDevices();
}

bool JvASPlugInPlugIn::HasProperty(AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress& address) const
{
    // The owned-objects list is not among these cases: the base class says whether it exists,
    // although its size and data are answered here.
    switch (address.mSelector) {
    case kAudioPlugInPropertyDeviceList:
    case kAudioObjectPropertyManufacturer:
    case kAudioPlugInPropertyResourceBundle:
    case kAudioPlugInPropertyTranslateUIDToDevice:
        return IsGlobalMain(address);
    default:
        return JvASPlugInObject::HasProperty(objectID, clientPID, address);
    }
}

bool JvASPlugInPlugIn::IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                          const AudioObjectPropertyAddress& address) const
{
    QvIOTrace trace("JvASPlugInPlugIn::IsPropertySettable", int(objectID));
    switch (address.mSelector) {
    case kAudioPlugInPropertyDeviceList:
    case kAudioObjectPropertyManufacturer:
    case kAudioPlugInPropertyResourceBundle:
    case kAudioPlugInPropertyTranslateUIDToDevice:
        return false;
    default:
        return JvASPlugInObject::IsPropertySettable(objectID, clientPID, address);
    }
}

UInt32 JvASPlugInPlugIn::GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                             const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                             const void* qualifierData) const
{
    switch (address.mSelector) {
    case kAudioPlugInPropertyDeviceList:
    case kAudioObjectPropertyOwnedObjects: {
        // The size is a snapshot: three devices give 12 bytes, but the list may change before the
        // data is asked for, so CopyDeviceList() counts again.
        CAMutex::Locker lock(mMutex);
        return UInt32(mDeviceInfoList.size() * sizeof(AudioObjectID));
    }
    case kAudioObjectPropertyManufacturer:
    case kAudioPlugInPropertyResourceBundle:
        return sizeof(CFStringRef);
    case kAudioPlugInPropertyTranslateUIDToDevice:
        return sizeof(AudioObjectID);
    default:
        return JvASPlugInObject::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData);
    }
}

void JvASPlugInPlugIn::GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                       const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                                       void* outData) const
{
    switch (address.mSelector) {
    case kAudioPlugInPropertyDeviceList:
    case kAudioObjectPropertyOwnedObjects:
        CopyDeviceList(dataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyManufacturer: {
        RequireSpace(dataSize, sizeof(CFStringRef), kGetPropertyData, "kAudioObjectPropertyManufacturer");
        // A constant string is never freed, so a receiver that releases it does no harm.
        CFStringRef manufacturer = CFSTR("Apple Inc.");
        std::memcpy(outData, &manufacturer, sizeof manufacturer);
        outDataSize = sizeof manufacturer;
        return;
    }
    case kAudioPlugInPropertyResourceBundle: {
        RequireSpace(dataSize, sizeof(CFStringRef), "JvASPlugInGetPlugInPropertyData",
                     "kAudioPlugInPropertyResourceBundle");
        CFStringRef bundle = CFSTR("");
        std::memcpy(outData, &bundle, sizeof bundle);
        outDataSize = sizeof bundle;
        return;
    }
    // The qualifier carries the UID as a string reference, and the answer is an object ID. A UID
    // no device has is no error: the ID is then kAudioObjectUnknown.
    case kAudioPlugInPropertyTranslateUIDToDevice: {
        // A missing qualifier is as short as a too small one.
        if (qualifierDataSize < sizeof(CFStringRef) || !qualifierData) {
            platform::log::Writef(Channel::System, LOG_NOTICE,
                                  "%s: the qualifier size is too small for kAudioPlugInPropertyTranslateUIDToDevice",
                                  kGetPropertyData);
            throw CAException(kAudioHardwareBadPropertySizeError);
        }
        RequireSpace(dataSize, sizeof(AudioObjectID), kGetPropertyData, "kAudioPlugInPropertyTranslateUIDToDevice");
        CFStringRef uid = nullptr;
        std::memcpy(&uid, qualifierData, sizeof uid);
        AudioObjectID deviceID = DeviceWithUID(uid);
        std::memcpy(outData, &deviceID, sizeof deviceID);
        outDataSize = sizeof deviceID;
        return;
    }
    default:
        JvASPlugInObject::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                          outDataSize, outData);
    }
}

void JvASPlugInPlugIn::CopyDeviceList(UInt32 dataSize, UInt32& outDataSize, void* outData) const
{
    CAMutex::Locker lock(mMutex);
    // A short buffer gets the IDs that fit whole: 10 bytes with three devices listed give 10 / 4 =
    // 2 IDs, and outDataSize becomes 8.
    size_t n = std::min<size_t>(dataSize / sizeof(AudioObjectID), mDeviceInfoList.size());
    auto* ids = static_cast<unsigned char*>(outData);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(ids + i * sizeof(AudioObjectID), &mDeviceInfoList[i].mDeviceObjectID, sizeof(AudioObjectID));
    outDataSize = UInt32(n * sizeof(AudioObjectID));
}

AudioObjectID JvASPlugInPlugIn::DeviceWithUID(CFStringRef uid) const
{
    // The null test must come first, as CFGetTypeID() may not be called on null.
    if (!uid || CFGetTypeID(uid) != CFStringGetTypeID())
        return kAudioObjectUnknown;
    CAMutex::Locker lock(mMutex);
    for (const DeviceInfo& info : mDeviceInfoList) {
        // The releaser gives the reference back on every way out of the pass, continue and return
        // included. The map's mutex is taken here inside mMutex, so code holding the map's mutex
        // must not wait for this one.
        JvASPlugInObjectReleaser<JvASPlugInDevice> device(
            JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(info.mDeviceObjectID));
        if (!device.IsValid())
            continue;
        CFStringRef deviceUID = device->CopyDeviceUID();
        if (!deviceUID)
            continue;
        // Compared without options, so upper and lower case differ. The copied UID is released
        // before the result is used, which keeps both outcomes balanced.
        bool same = CFStringCompare(deviceUID, uid, 0) == kCFCompareEqualTo;
        CFRelease(deviceUID);
        if (same)
            return info.mDeviceObjectID;
    }
    return kAudioObjectUnknown;
}
