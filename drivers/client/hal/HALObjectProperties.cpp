// The HAL's stream-property and object-property entries mapped onto the
// device-property switch: a stream is its device with the stream's
// direction; an object is a device or one of its streams, the address's
// element the channel and its scope the direction.
#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/QvAsioDriver.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/system/Log.h"

#include <syslog.h>

namespace {

// Translates stream and object property calls into the driver's device-property calls, so the
// property logic itself lives in one place. The stream entries find the device by stream ID and
// compare that ID with the input stream's to get the direction. The object entries refuse a
// qualifier first where they take one, let FindObject resolve object and scope, and put the
// returned device in a DeviceHold before going on. Each object entry passes its own
// ObjectCallTexts, so the shared helpers log under that entry's name. A failing status is traced
// with its selector in the entries that report one, and returned unchanged.
void NoticeValue(const char* text, const char* format, unsigned value)
{
    char line[192];
    // The format must take a string and then one integer, in that order. A longer text is cut to
    // the buffer, and the finished line is logged through "%s" so that its characters are not read
    // as a format again.
    std::snprintf(line, sizeof line, format, text, value);
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "%s", line);
}

// The texts of one object-property call.
struct ObjectCallTexts {
    // Null keeps the refusal of a missing address out of the log.
    const char* nullAddress;
    const char* noObject;
    // Handed to halNotice without a null test, unlike the two above, so every set has to supply
    // it.
    const char* unknownScope;
    // Used only by QualifierRefused; sets whose entry has no qualifier arguments leave it null.
    const char* qualifier;
    const char* failure;
};

// A probe for a missing object or address leaves no log line, while an unknown scope is still
// logged. No failure text is needed, since the answer is only yes or no.
constexpr ObjectCallTexts kHasProperty{nullptr, nullptr, "error in QvAsioDriver::onObjectHasProperty- unknown scope",
                                       nullptr, nullptr};
constexpr ObjectCallTexts kIsSettable{
    "error in QvAsioDriver::onObjectIsPropertySettable", "QvAsioDriver::onObjectIsPropertySettable - no object with id",
    "error in QvAsioDriver::onObjectIsPropertySettable- unknown scope", nullptr,
    "******************** QvAsioDriver::onObjectIsPropertySettable REQUEST FAILED"};
constexpr ObjectCallTexts kDataSize{
    "error in QvAsioDriver::onObjectGetPropertyDataSize",
    "QvAsioDriver::onObjectGetPropertyDataSize - no object with id",
    "error in QvAsioDriver::onObjectGetPropertyDataSize- unknown scope",
    "error in QvAsioDriver::onObjectGetPropertyDataSize -  qualifier datat is not NULL",
    "******************** QvAsioDriver::onObjectGetPropertyDataSize REQUEST FAILED"};
constexpr ObjectCallTexts kGetData{
    "error in QvAsioDriver::onObjectGetPropertyData", "QvAsioDriver::onObjectGetPropertyData - no object with id",
    "error in QvAsioDriver::onObjectGetPropertyData- unknown scope",
    "error in QvAsioDriver::onObjectGetPropertyData -  qualifier datat is not NULL",
    "******************** QvAsioDriver::onObjectGetPropertyData REQUEST FAILED"};
constexpr ObjectCallTexts kSetData{
    "error in QvAsioDriver::onObjectSetPropertyData", "QvAsioDriver::onObjectSetPropertyData - no object with id",
    "error in QvAsioDriver::onObjectSetPropertyData- unknown scope",
    "error in QvAsioDriver::onObjectSetPropertyData -  qualifier datat is not NULL",
    "******************** QvAsioDriver::onObjectSetPropertyData REQUEST FAILED"};

} // namespace

// ---- stream entries -------------------------------------------------------------------------------

OSStatus QvAsioDriver::onStreamGetPropertyInfo(AudioStreamID streamID, uint32_t channel, uint32_t selector,
                                               uint32_t* outSize, uint8_t* outWritable)
{
    QvIOTrace t("QvAsioDriver::onStreamGetPropertyInfo", static_cast<void*>(this));
    DeviceHold device(getDeviceAndRetainFromStreamID(streamID));
    if (!device) {
        t.trace("QvAsioDriver::onStreamGetProperty no device with stream id", int(streamID));
        return kIOReturnNoDevice;
    }
    // The lookup has already tied the ID to this device, so a stream that is not its input stream
    // counts as output.
    const bool isInput = streamID == device->getInAudioStreamID();
    // The handler takes the device's ID and not the pointer; the hold above keeps the device
    // referenced across this nested call.
    const OSStatus status =
        onDeviceGetPropertyInfo(device->getAudioDeviceID(), channel, isInput, selector, outSize, outWritable);
    if (status != 0)
        tracerequest("******************** onStreamGetPropertyInfo REQUEST FAILED", selector);
    return status;
}

OSStatus QvAsioDriver::onStreamGetProperty(AudioStreamID streamID, uint32_t channel, uint32_t selector,
                                           uint32_t* ioSize, void* data)
{
    QvIOTrace t("QvAsioDriver::onStreamGetProperty", static_cast<void*>(this));
    DeviceHold device(getDeviceAndRetainFromStreamID(streamID));
    if (!device) {
        t.trace("QvAsioDriver::onStreamGetProperty no device with stream id", int(streamID));
        return kIOReturnNoDevice;
    }
    const bool isInput = streamID == device->getInAudioStreamID();
    // The size and buffer pointers go through untouched, so the device handler's size rules apply
    // to streams as well.
    const OSStatus status = onDeviceGetProperty(device->getAudioDeviceID(), channel, isInput, selector, ioSize, data);
    if (status != 0)
        tracerequest("******************** onStreamGetProperty REQUEST FAILED", selector);
    return status;
}

OSStatus QvAsioDriver::onStreamSetProperty(AudioStreamID streamID, const AudioTimeStamp* when, uint32_t channel,
                                           uint32_t selector, uint32_t size, const void* data)
{
    QvIOTrace t("QvAsioDriver::onStreamSetProperty", static_cast<void*>(this));
    DeviceHold device(getDeviceAndRetainFromStreamID(streamID));
    if (!device)
        return kIOReturnNoDevice;
    const bool isInput = streamID == device->getInAudioStreamID();
    // The time stamp is passed on as received; the object form of a set has none to give.
    const OSStatus status =
        onDeviceSetProperty(device->getAudioDeviceID(), when, channel, isInput, selector, size, data);
    if (status != 0)
        tracerequest("******************** onStreamSetProperty REQUEST FAILED", selector);
    return status;
}

// ---- object entries -------------------------------------------------------------------------------

namespace {

// The object of an object-property call: its device (held) and direction,
// or the refusal's status.
struct ObjectTarget {
    // Carries a reference when not null, but as a plain pointer: the receiver must put it in
    // exactly one DeviceHold, and copying the struct does not add a reference.
    QvOSXDevice* device = nullptr;
    bool isInput = false;
    // Says why the search failed when device is null; it stays 0 when an object was found.
    OSStatus status = 0;
};

bool QualifierRefused(const ObjectCallTexts& texts, uint32_t qualifierSize, const void* qualifier)
{
    // Both parts must be empty. A size of 4 with a null pointer is refused, and so is a size of 0
    // with a pointer that is not null.
    if (qualifierSize == 0 && !qualifier)
        return false;
    halNotice(texts.qualifier);
    NoticeValue("inQualifierDataSize", "XRLIB: %s %d\n", qualifierSize);
    // Only the low 32 bits of the pointer are logged: 0x7F8012345678 appears as 0x12345678.
    NoticeValue("inQualifierData", "XRLIB: %s 0x%X\n", unsigned(reinterpret_cast<uintptr_t>(qualifier)));
    return true;
}

} // namespace

// Finds the object, applies the scope; with `texts.noObject` null the
// refusals are silent (the has-property form).
[[nodiscard]] static ObjectTarget FindObject(QvAsioDriver& driver, AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                               const ObjectCallTexts& texts)
{
    ObjectTarget target;
    // Comes before the lookups, so this return has no reference to give back.
    if (!address) {
        if (texts.nullAddress)
            halNotice(texts.nullAddress);
        target.status = kAudioHardwareUnspecifiedError;
        return target;
    }
    // The ID is tried as a device first and as a stream only if that fails. Both lookups return a
    // retained device, so one reference is held whichever of them succeeds.
    QvOSXDevice* device = driver.getDeviceAndRetain(objectID);
    if (!device)
        device = driver.getDeviceAndRetainFromStreamID(objectID);
    if (!device) {
        if (texts.noObject)
            NoticeValue(texts.noObject, "XRLIB: %s 0x%X\n", objectID);
        target.status = kAudioHardwareBadObjectError;
        return target;
    }
    // The direction used when the scope does not decide. With device 40, input stream 41 and
    // output stream 42, a global scope gives input for 41 and output for 42; it also gives output
    // for 40, because a device ID does not equal the stream ID.
    bool isInput = objectID == device->getInAudioStreamID();
    // An explicit input or output scope wins even over a stream's own direction: input stream 41
    // asked with the output scope is answered as output.
    switch (address->mScope) {
    case kAudioObjectPropertyScopeOutput:
        isInput = false;
        break;
    case kAudioObjectPropertyScopeInput:
        isInput = true;
        break;
    case kAudioObjectPropertyScopeGlobal:
    case kAudioObjectPropertyScopeWildcard:
        break;
    default: {
        halNotice(texts.unknownScope);
        const char scope[5] = {char(address->mScope), char(address->mScope >> 8), char(address->mScope >> 16),
                               char(address->mScope >> 24), 0};
        platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "XRLIB: %s %s\n", "mScope is ", scope);
        // No DeviceHold exists yet, so the reference is given back by hand. target.device is still
        // null, which tells the caller there is nothing to hold.
        device->decReferences();
        target.status = kAudioHardwareUnspecifiedError;
        return target;
    }
    }
    // Set only after every check has passed, so a non-null device means success and hands the
    // reference to the caller.
    target.device = device;
    target.isInput = isInput;
    return target;
}

bool QvAsioDriver::onObjectHasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address)
{
    const ObjectTarget target = FindObject(*this, objectID, address, kHasProperty);
    DeviceHold device(target.device);
    if (!device)
        return false;
    // Asks for neither size nor writable flag; status 0 alone means the property exists. The
    // address can be read here because FindObject gives no device for a null one.
    return onDeviceGetPropertyInfo(device->getAudioDeviceID(), address->mElement, target.isInput,
                                   address->mSelector, nullptr, nullptr) == 0;
}

OSStatus QvAsioDriver::onObjectIsPropertySettable(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                                  Boolean* outSettable)
{
    const ObjectTarget target = FindObject(*this, objectID, address, kIsSettable);
    DeviceHold device(target.device);
    // FindObject sets a nonzero status whenever it returns no device, so this cannot report
    // success by accident.
    if (!device)
        return target.status;
    // Cleared before the query, so a failed one leaves "not settable" behind. A refused object
    // returns earlier and leaves the caller's value as it was.
    if (outSettable)
        *outSettable = 0;
    uint8_t writable = 0;
    const OSStatus status = onDeviceGetPropertyInfo(device->getAudioDeviceID(), address->mElement, target.isInput,
                                                    address->mSelector, nullptr, &writable);
    if (status == 0 && outSettable)
        *outSettable = writable;
    if (status != 0)
        tracerequest(kIsSettable.failure, address->mSelector);
    return status;
}

OSStatus QvAsioDriver::onObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                                   uint32_t qualifierSize, const void* qualifier, uint32_t* outSize)
{
    // Tested before the object is looked up, so no reference is held yet; a bad qualifier on an
    // unknown object therefore answers kAudioHardwareUnspecifiedError and not
    // kAudioHardwareBadObjectError.
    if (QualifierRefused(kDataSize, qualifierSize, qualifier))
        return kAudioHardwareUnspecifiedError;
    const ObjectTarget target = FindObject(*this, objectID, address, kDataSize);
    DeviceHold device(target.device);
    if (!device)
        return target.status;
    if (outSize)
        *outSize = 0;
    // The handler fills a local, and the caller sees the size only on success; after a failure
    // *outSize stays 0 whatever was written here.
    uint32_t size = 0;
    const OSStatus status = onDeviceGetPropertyInfo(device->getAudioDeviceID(), address->mElement, target.isInput,
                                                    address->mSelector, &size, nullptr);
    if (status == 0 && outSize)
        *outSize = size;
    if (status != 0)
        tracerequest(kDataSize.failure, address->mSelector);
    return status;
}

OSStatus QvAsioDriver::onObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                               uint32_t qualifierSize, const void* qualifier, uint32_t* ioSize,
                                               void* data)
{
    if (QualifierRefused(kGetData, qualifierSize, qualifier))
        return kAudioHardwareUnspecifiedError;
    const ObjectTarget target = FindObject(*this, objectID, address, kGetData);
    DeviceHold device(target.device);
    if (!device)
        return target.status;
    // Unlike the size query, nothing is cleared beforehand: what ioSize and data hold after a
    // failure is up to the device handler.
    const OSStatus status = onDeviceGetProperty(device->getAudioDeviceID(), address->mElement, target.isInput,
                                                address->mSelector, ioSize, data);
    if (status != 0)
        tracerequest(kGetData.failure, address->mSelector);
    return status;
}

OSStatus QvAsioDriver::onObjectSetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                               uint32_t qualifierSize, const void* qualifier, uint32_t size,
                                               const void* data)
{
    if (QualifierRefused(kSetData, qualifierSize, qualifier))
        return kAudioHardwareUnspecifiedError;
    const ObjectTarget target = FindObject(*this, objectID, address, kSetData);
    DeviceHold device(target.device);
    if (!device)
        return target.status;
    // Object calls have no time stamp argument, so null is passed where the stream form forwards
    // the caller's.
    const OSStatus status = onDeviceSetProperty(device->getAudioDeviceID(), nullptr, address->mElement,
                                                target.isInput, address->mSelector, size, data);
    if (status != 0)
        tracerequest(kSetData.failure, address->mSelector);
    return status;
}
