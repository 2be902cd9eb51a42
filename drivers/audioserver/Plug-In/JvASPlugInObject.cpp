/*
 * Answers the four properties common to all driver objects: base class, class, owner and owned
 * objects. HasProperty says whether an address exists, GetPropertyDataSize gives the bytes needed
 * and GetPropertyData fills the caller's buffer, so the selector lists in these methods must stay
 * in step. A selector outside the list is a plain false from HasProperty but a thrown CAException
 * from the others. The identity values are fixed at construction; only the active flag changes
 * afterwards.
 */
#include "drivers/audioserver/Plug-In/JvASPlugInObject.h"

#include "platform/coreaudio/CAException.h"
#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>

JvASPlugInObject::JvASPlugInObject(AudioObjectID objectID, AudioClassID classID, AudioClassID baseClassID,
                                   AudioObjectID ownerID)
    : mObjectID(objectID), mClassID(classID), mBaseClassID(baseClassID), mOwnerID(ownerID)
{
}

JvASPlugInObject::~JvASPlugInObject() = default;

// The release store pairs with the acquire load in IsActive: a thread that sees true also sees
// everything written before Activate was called.
void JvASPlugInObject::Activate() { mIsActive.store(true, std::memory_order_release); }

void JvASPlugInObject::Deactivate() { mIsActive.store(false, std::memory_order_release); }

bool JvASPlugInObject::IsGlobalMain(const AudioObjectPropertyAddress& address)
{
    return address.mScope == kAudioObjectPropertyScopeGlobal && address.mElement == kAudioObjectPropertyElementMaster;
}

// A larger buffer passes: with needed 4, a size of 8 returns quietly, while 2 logs and throws.
void JvASPlugInObject::RequireSpace(UInt32 size, UInt32 needed, const char* owner, const char* name)
{
    if (size >= needed)
        return;
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE,
                          "%s: not enough space for the return value of %s", owner, name);
    throw CAException(kAudioHardwareBadPropertySizeError);
}

// The one query here that checks scope and element; the size and data methods switch on the
// selector alone.
bool JvASPlugInObject::HasProperty(AudioObjectID, pid_t, const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyOwnedObjects:
        return IsGlobalMain(address);
    default:
        return false;
    }
}

// The four known properties are read-only, and an unknown selector throws rather than returning
// false.
bool JvASPlugInObject::IsPropertySettable(AudioObjectID, pid_t, const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyOwnedObjects:
        return false;
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
}

UInt32 JvASPlugInObject::GetPropertyDataSize(AudioObjectID, pid_t, const AudioObjectPropertyAddress& address, UInt32,
                                             const void*) const
{
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
        return sizeof(UInt32);
    // The base object owns nothing, so its list is empty: size 0 here, and GetPropertyData reports
    // 0 bytes to match.
    case kAudioObjectPropertyOwnedObjects:
        return 0;
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
}

void JvASPlugInObject::GetPropertyData(AudioObjectID, pid_t, const AudioObjectPropertyAddress& address, UInt32,
                                       const void*, UInt32 dataSize, UInt32& outDataSize, void* outData) const
{
    static constexpr const char* kOwner = "JvASPlugInObject::GetPropertyData";
    // Class IDs and object IDs are both 32-bit, so one local serves all three identity properties.
    UInt32 value = 0;
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
        RequireSpace(dataSize, sizeof(UInt32), kOwner, "kAudioObjectPropertyBaseClass");
        value = mBaseClassID;
        break;
    case kAudioObjectPropertyClass:
        RequireSpace(dataSize, sizeof(UInt32), kOwner, "kAudioObjectPropertyClass");
        value = mClassID;
        break;
    case kAudioObjectPropertyOwner:
        RequireSpace(dataSize, sizeof(UInt32), kOwner, "kAudioObjectPropertyOwner");
        value = mOwnerID;
        break;
    case kAudioObjectPropertyOwnedObjects:
        // Returns before the copy below, so outData is left untouched and no buffer space is
        // required.
        outDataSize = 0;
        return;
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
    // Reached only after RequireSpace has accepted the buffer. Copying bytes puts no alignment
    // demand on outData, and the size reported is the 4 bytes written, not the size of the buffer.
    std::memcpy(outData, &value, sizeof value);
    outDataSize = sizeof value;
}

// Nothing is settable at this level, so every selector throws, including the four that
// IsPropertySettable knows.
void JvASPlugInObject::SetPropertyData(AudioObjectID, pid_t, const AudioObjectPropertyAddress&, UInt32, const void*,
                                       UInt32, const void*)
{
    throw CAException(kAudioHardwareUnknownPropertyError);
}
