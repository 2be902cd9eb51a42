// The read side of the device's properties: routing by object ID to the
// device, stream and control handlers, and the device's own properties.
#include "drivers/audioserver/Plug-In/JvASPlugInClientKind.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPropertyValues.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/DriverIdentifiers.h"
#include "drivers/tools/ProcessNames.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/coreaudio/CAException.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

using namespace jv_property;

namespace {

// Goes with every not-enough-space report made through RequireDeviceSpace, so it should keep
// matching the name of the method that does the reading.
constexpr const char* kDeviceReader = "JvASPlugInDevice::Device_GetPropertyData";
// A POSIX path into the bundle of a system utility, handed out as a file URL by the
// kAudioDevicePropertyIcon case. Nothing here checks that the image exists, and the text has to
// stay ASCII because it is converted with that encoding.
constexpr const char kIconPath[] = "/Applications/Utilities/Audio MIDI Setup.app/Contents/Resources/USB.png";

// The global scope fails this test, so a property guarded by it exists only per direction.
bool InOrOut(const AudioObjectPropertyAddress& address)
{
    return address.mScope == kAudioObjectPropertyScopeInput || address.mScope == kAudioObjectPropertyScopeOutput;
}

// Narrows the scope test to the master element: input scope with the master element passes, input
// scope with element 1 does not.
bool InOrOutMaster(const AudioObjectPropertyAddress& address)
{
    return InOrOut(address) && address.mElement == kAudioObjectPropertyElementMaster;
}

// "<name> for the device", the tail of the device's not-enough-space line.
void RequireDeviceSpace(UInt32 size, UInt32 needed, const char* name)
{
    // snprintf cuts a name that would overrun the 128 bytes and still terminates it, so a long
    // selector name shortens the log text and does no other harm.
    char text[128];
    std::snprintf(text, sizeof text, "%s for the device", name);
    RequireSpaceNamed(size, needed, kDeviceReader, text);
}

// Writes the first `count` IDs of a list that fit into `dataSize` bytes.
void WriteIDList(const AudioObjectID* ids, SInt32 length, UInt32 dataSize, UInt32& outDataSize, void* outData)
{
    // The division drops a trailing partial ID, and the quotient of a 32-bit size by 4 always fits
    // a signed value. With dataSize 7 and length 4 one ID is written and outDataSize becomes 4;
    // with dataSize 12 and length 2 both are written and it becomes 8. A short buffer is therefore
    // answered with a shorter list, not an error, and a negative length ends up as 0.
    SInt32 items = SInt32(dataSize / sizeof(AudioObjectID));
    items = std::min(items, length);
    if (items < 0)
        items = 0;
    // The copy knows nothing of the size of the source array, so callers that pass a count member
    // as length rely on that count not exceeding the array they built.
    std::memcpy(outData, ids, size_t(items) * sizeof(AudioObjectID));
    outDataSize = UInt32(items) * sizeof(AudioObjectID);
}

} // namespace

// ---- routing ---------------------------------------------------------------------------------

bool JvASPlugInDevice::isControl(AudioObjectID objectID) const
{
    // These are the same six IDs that the kAudioObjectPropertyControlList case reports. A control
    // added to one place has to be added to the other, or the host would be told of an object that
    // targetOf then rejects.
    return objectID == mInputVolumeID || objectID == mOutputVolumeID || objectID == mInputMuteID ||
           objectID == mOutputMuteID || objectID == mInputSourceID || objectID == mOutputSourceID;
}

// Sorts an ID into device, stream or control, in that order. The result is used as an array index
// by the routing methods, so there is no "unknown" value: an ID that matches nothing leaves by the
// exception, before any handler is picked.
JvASPlugInDevice::PropertyTarget JvASPlugInDevice::targetOf(AudioObjectID objectID) const
{
    if (objectID == GetObjectID())
        return PropertyTarget::Device;
    if (isStream(objectID))
        return PropertyTarget::Stream;
    if (isControl(objectID))
        return PropertyTarget::Control;
    throw CAException(kAudioHardwareBadObjectError);
}

// Each operation hands the call, unchanged, to the handler of the object the
// ID names; the handlers are listed in PropertyTarget's order.
bool JvASPlugInDevice::HasProperty(AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress& address) const
{
    // The element type is taken from the device handler, so the stream and control handlers must
    // have exactly the same signature, const included. Position 0, 1 and 2 must stay in step with
    // the enumerators of PropertyTarget, since the cast to int below is the only link between
    // them.
    static constexpr decltype(&JvASPlugInDevice::Device_HasProperty) kHandlers[] = {
        &JvASPlugInDevice::Device_HasProperty, &JvASPlugInDevice::Stream_HasProperty,
        &JvASPlugInDevice::Control_HasProperty};
    return (this->*kHandlers[int(targetOf(objectID))])(objectID, clientPID, address);
}

bool JvASPlugInDevice::IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                          const AudioObjectPropertyAddress& address) const
{
    static constexpr decltype(&JvASPlugInDevice::Device_IsPropertySettable) kHandlers[] = {
        &JvASPlugInDevice::Device_IsPropertySettable, &JvASPlugInDevice::Stream_IsPropertySettable,
        &JvASPlugInDevice::Control_IsPropertySettable};
    return (this->*kHandlers[int(targetOf(objectID))])(objectID, clientPID, address);
}

UInt32 JvASPlugInDevice::GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                             const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                             const void* qualifierData) const
{
    static constexpr decltype(&JvASPlugInDevice::Device_GetPropertyDataSize) kHandlers[] = {
        &JvASPlugInDevice::Device_GetPropertyDataSize, &JvASPlugInDevice::Stream_GetPropertyDataSize,
        &JvASPlugInDevice::Control_GetPropertyDataSize};
    return (this->*kHandlers[int(targetOf(objectID))])(objectID, clientPID, address, qualifierDataSize,
                                                        qualifierData);
}

// Unlike the three queries above, reading a value first requires an active device. The check comes
// before the ID is looked at, so on an inactive device even an unknown ID gets
// kAudioHardwareNotRunningError and not the bad-object error.
void JvASPlugInDevice::GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                       const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                                       void* outData) const
{
    if (!IsActive()) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR, "Device inactive, returning\n");
        throw CAException(kAudioHardwareNotRunningError);
    }
    static constexpr decltype(&JvASPlugInDevice::Device_GetPropertyData) kHandlers[] = {
        &JvASPlugInDevice::Device_GetPropertyData, &JvASPlugInDevice::Stream_GetPropertyData,
        &JvASPlugInDevice::Control_GetPropertyData};
    (this->*kHandlers[int(targetOf(objectID))])(objectID, clientPID, address, qualifierDataSize, qualifierData,
                                                 dataSize, outDataSize, outData);
}

bool JvASPlugInDevice::GetProcessNameFromPID(pid_t pid, char* name) const
{
    // The leading :: is essential. Without it the name would resolve to this member function,
    // which accepts the same arguments, and the call would recurse without end.
    return ::GetProcessNameFromPID(int(pid), name);
}

// ---- the device's own properties -------------------------------------------------------------

bool JvASPlugInDevice::isTwoClockSourceModel() const
{
    // Both the vendor and the product have to match. The answer decides which names the clock
    // source IDs 0 and 1 are given in the kAudioDevicePropertyClockSourceNameForID case.
    return isDevice(kClockSourceMakerVendorID, kTwoClockProductID);
}

// Walks the table until a vendor and product pair matches. A listed model shows the "_CoreAudio"
// ending to every client that gets as far as reading the name, whatever kind of client it is.
bool JvASPlugInDevice::isSuffixNameModel() const
{
    for (const DeviceIdentity& model : kSuffixNameDevices)
        if (isDevice(model.idVendor, model.idProduct))
            return true;
    return false;
}

// Answers by selector alone for the first group, ignoring scope and element. The selectors here
// recur in the settable, size and data switches below; one added only here would be announced as
// present and then fall through to the private or base class handling in the others.
bool JvASPlugInDevice::Device_HasProperty(AudioObjectID objectID, pid_t clientPID,
                                          const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyManufacturer:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
    case kAudioDevicePropertyConfigurationApplication:
    case kAudioDevicePropertyTransportType:
    case kAudioDevicePropertyClockDomain:
    case kAudioDevicePropertyRelatedDevices:
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyStreams:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioObjectPropertyControlList:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioDevicePropertyIsHidden:
    case kAudioDevicePropertyIcon:
    case kAudioDevicePropertyZeroTimeStampPeriod:
    case kAudioDevicePropertyClockSource:
    case kAudioDevicePropertyClockSources:
    case kAudioDevicePropertyClockSourceNameForID:
    case kAudioObjectPropertyCustomPropertyInfoList:
        return true;
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyPreferredChannelsForStereo:
        // For these the address matters: asked with the global scope, or with an element other
        // than the master, the property does not exist. The answer is final and the base class is
        // not consulted.
        return InOrOutMaster(address);
    case kAudioDevicePropertyPreferredChannelLayout:
    case kAudioObjectPropertyElementName:
        // Any element is accepted here, because the element is the channel number that the name is
        // later looked up by.
        return InOrOut(address);
    default:
        // Private selectors are tried before the base class, and the other three switches keep the
        // same order, so a selector is handled by the same side in all four.
        if (isPrivateProperty(address.mSelector))
            return true;
        return JvASPlugInObject::HasProperty(objectID, clientPID, address);
    }
}

// Of the standard properties only the sample rate and the clock source can be set. The long list
// of read-only ones is spelled out so that they are answered here and do not reach the default
// branch, where the private table or the base class decides.
bool JvASPlugInDevice::Device_IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                                 const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyClockSource:
        return true;
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyManufacturer:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
    case kAudioDevicePropertyConfigurationApplication:
    case kAudioDevicePropertyTransportType:
    case kAudioDevicePropertyClockDomain:
    case kAudioDevicePropertyRelatedDevices:
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyStreams:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioObjectPropertyControlList:
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioDevicePropertyIsHidden:
    case kAudioDevicePropertyIcon:
    case kAudioDevicePropertyPreferredChannelsForStereo:
    case kAudioDevicePropertyPreferredChannelLayout:
    case kAudioObjectPropertyElementName:
    case kAudioDevicePropertyZeroTimeStampPeriod:
    case kAudioDevicePropertyClockSources:
    case kAudioDevicePropertyClockSourceNameForID:
    case kAudioObjectPropertyCustomPropertyInfoList:
        return false;
    default:
        if (isPrivateProperty(address.mSelector))
            return isPrivatePropertySettable(address.mSelector);
        return JvASPlugInObject::IsPropertySettable(objectID, clientPID, address);
    }
}

// Gives the size a host should allocate before it reads. For lists this is a figure for the full
// list, while the reader reports through outDataSize what it really wrote, which may be less.
UInt32 JvASPlugInDevice::Device_GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                                    const AudioObjectPropertyAddress& address,
                                                    UInt32 qualifierDataSize, const void* qualifierData) const
{
    const bool noInputs = hasNoInputs();
    switch (address.mSelector) {
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyManufacturer:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
    case kAudioDevicePropertyConfigurationApplication:
    case kAudioDevicePropertyIcon:
    case kAudioObjectPropertyElementName:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyPreferredChannelsForStereo:
        // Three kinds of value share this size: a Core Foundation reference on a 64-bit system,
        // the Float64 sample rate, and the pair of UInt32 channel numbers for stereo.
        return 8;
    case kAudioDevicePropertyTransportType:
    case kAudioDevicePropertyClockDomain:
    case kAudioDevicePropertyRelatedDevices:
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyIsHidden:
    case kAudioDevicePropertyZeroTimeStampPeriod:
    case kAudioDevicePropertyClockSource:
        return 4;
    case kAudioDevicePropertyStreams:
    case kAudioObjectPropertyOwnedObjects: {
        // A direction has one stream ID, 4 bytes, but up to four owned objects: stream, volume,
        // mute and source, 4 * 4 = 16 bytes. The global scope covers both directions, which gives
        // 8 bytes for the streams and 32 for the owned objects, the latter matching the
        // eight-entry array in the reader.
        const UInt32 perStream = address.mSelector == kAudioDevicePropertyStreams ? 4 : 16;
        if (address.mScope == kAudioObjectPropertyScopeGlobal)
            return 2 * perStream;
        if (address.mScope == kAudioObjectPropertyScopeInput)
            return noInputs ? 0 : perStream;
        if (address.mScope == kAudioObjectPropertyScopeOutput)
            return perStream;
        return 0;
    }
    case kAudioObjectPropertyControlList:
        // Six control IDs of 4 bytes each, as many as the reader's array holds.
        return 24;
    case kAudioDevicePropertyAvailableNominalSampleRates:
        // Called with a null buffer and a capacity of 0, getSampleRates serves as a counter. A
        // range is two Float64 values, so four rates would need 4 * 16 = 64 bytes.
        return UInt32(sizeof(AudioValueRange)) * commons().getSampleRates(nullptr, 0);
    case kAudioDevicePropertyPreferredChannelLayout:
        return sizeof(AudioChannelLayoutStereo);
    case kAudioDevicePropertyClockSources:
        return 4 * getNumClockSources();
    case kAudioDevicePropertyClockSourceNameForID:
        // The size of the translation record only. The buffers for the ID and the name belong to
        // the caller and are reached through pointers inside it.
        return sizeof(AudioValueTranslation);
    case kAudioObjectPropertyCustomPropertyInfoList:
        return CustomPropertyListSize();
    default:
        // A private property is passed as a single Core Foundation reference, so its size does not
        // depend on what the object contains.
        if (isPrivateProperty(address.mSelector))
            return sizeof(CFTypeRef);
        return JvASPlugInObject::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData);
    }
}

// Reads one device property into outData and sets outDataSize to the bytes written. Fixed-size
// values check the space first and then go out through WriteValue; lists cut themselves to the
// buffer instead. Core Foundation objects created here are not released, because the reference
// passes to the caller, who has to release it. The answer can depend on who asks: the name and the
// transport type vary with the client process.
void JvASPlugInDevice::Device_GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                              const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                              const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                                              void* outData) const
{
    // The client is classified before the switch, so a client of the refused kind gets the
    // not-running error for every device property, whatever the selector. This applies to the
    // device object; streams and controls are read through their own handlers.
    const JvClientKind kind = JvPropertyClientKind(clientPID);
    if (kind == kJvClientItch)
        throw CAException(kAudioHardwareNotRunningError);
    // Tells input from everything else. Latency, safety offset and channel names therefore treat
    // any scope other than input as output.
    const bool isInputScope = address.mScope == kAudioObjectPropertyScopeInput;

    switch (address.mSelector) {
    case kAudioObjectPropertyName: {
        RequireSpaceQuiet(dataSize, 8);
        QvString name(mDeviceName);
        const bool namedClient = kind == kJvClientItch || kind == kJvClientSeratoDJ ||
                                 kind == kJvClientProToolsExpress || kind == kJvClientTraktor;
        // The || binds tighter than the ?:, so either condition alone selects the first ending. A
        // device called "Box" reads as "Box_CoreAudio" for those clients and models and as "Box
        // (Core Audio)" otherwise. Two processes can thus see different names for one device,
        // which is why the name should not be used to identify it.
        name += namedClient || isSuffixNameModel() ? "_CoreAudio" : " (Core Audio)";
        CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
        CFShowStr(value);
        WriteValue(outData, outDataSize, value);
        return;
    }
    case kAudioObjectPropertyManufacturer:
        RequireDeviceSpace(dataSize, 8, "kAudioObjectPropertyManufacturer");
        WriteValue(outData, outDataSize,
                   CFStringCreateWithCString(kCFAllocatorDefault, mVendorName, kCFStringEncodingASCII));
        return;
    case kAudioDevicePropertyDeviceUID:
        RequireDeviceSpace(dataSize, 8, "kAudioDevicePropertyDeviceUID");
        WriteValue(outData, outDataSize,
                   CFStringCreateWithCString(kCFAllocatorDefault, mDeviceIDString, kCFStringEncodingASCII));
        return;
    case kAudioDevicePropertyModelUID:
        RequireSpaceQuiet(dataSize, 8);
        // Built from the same member as the device UID, so the two properties always read alike.
        WriteValue(outData, outDataSize,
                   CFStringCreateWithCString(kCFAllocatorDefault, mDeviceIDString, kCFStringEncodingASCII));
        return;
    case kAudioDevicePropertyConfigurationApplication:
        RequireDeviceSpace(dataSize, 8, "kAudioDevicePropertyConfigurationApplication");
        WriteValue(outData, outDataSize,
                   CFStringCreateWithCString(kCFAllocatorDefault, kTalvoControlCenterBundleID,
                                             kCFStringEncodingASCII));
        return;
    case kAudioDevicePropertyTransportType: {
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyTransportType");
        UInt32 transport = kAudioDeviceTransportTypeUSB;
        // The buffer starts zeroed and is compared only if the lookup succeeds; a process whose
        // name cannot be found gets the USB answer. The comparison covers the first six
        // characters, so a name that continues after them, with a version number for example,
        // matches as well.
        char name[32] = {};
        if (GetProcessNameFromPID(clientPID, name) && std::strncmp(name, "Cubase", 6) == 0)
            transport = kAudioDeviceTransportTypeUnknownOther;
        WriteValue(outData, outDataSize, transport);
        return;
    }
    case kAudioDevicePropertyClockDomain:
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyClockDomain");
        // In Core Audio a clock domain of 0 means that the device's relation to other clocks is
        // not known, so the host will not assume it runs in step with another device.
        WriteValue(outData, outDataSize, UInt32(0));
        return;
    // The device is related only to itself. As this goes through WriteIDList, a buffer below 4
    // bytes yields an empty list and no error.
    case kAudioDevicePropertyRelatedDevices: {
        const AudioObjectID self = GetObjectID();
        WriteIDList(&self, 1, dataSize, outDataSize, outData);
        return;
    }
    case kAudioDevicePropertyDeviceIsAlive:
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyDeviceIsAlive");
        WriteValue(outData, outDataSize, UInt32(IsActive() ? 1 : 0));
        return;
    case kAudioDevicePropertyDeviceIsRunning: {
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyDeviceIsRunning");
        // The lock is taken after the space check and held until the value is written, so the
        // running state cannot change under this read by code that holds the same mutex. It is
        // released by scope, also if something throws.
        CAMutex::Locker lock(mStateMutex);
        WriteValue(outData, outDataSize, UInt32(isRunningSomewhere() ? 1 : 0));
        return;
    }
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
        RequireDeviceSpace(dataSize, 4,
                           address.mSelector == kAudioDevicePropertyDeviceCanBeDefaultDevice
                               ? "kAudioDevicePropertyDeviceCanBeDefaultDevice"
                               : "kAudioDevicePropertyDeviceCanBeDefaultSystemDevice");
        // The only refusal is the input side of a device without inputs; every other combination
        // answers 1. Both default-device selectors share this rule and differ only in the name
        // passed to the space check.
        WriteValue(outData, outDataSize, UInt32(isInputScope && hasNoInputs() ? 0 : 1));
        return;
    case kAudioDevicePropertyLatency:
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyLatency");
        WriteValue(outData, outDataSize, commons().getLatency(isInputScope));
        return;
    case kAudioDevicePropertySafetyOffset:
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertySafetyOffset");
        WriteValue(outData, outDataSize, commons().getSafetyOffset(isInputScope));
        return;
    case kAudioDevicePropertyStreams: {
        // Input comes first, so a global read with room for just one ID returns the input stream.
        const AudioObjectID both[2] = {mInputStreamID, mOutputStreamID};
        if (address.mScope == kAudioObjectPropertyScopeGlobal)
            WriteIDList(both, 2, dataSize, outDataSize, outData);
        else if (address.mScope == kAudioObjectPropertyScopeInput)
            WriteIDList(&mInputStreamID, 1, dataSize, outDataSize, outData);
        else if (address.mScope == kAudioObjectPropertyScopeOutput)
            WriteIDList(&mOutputStreamID, 1, dataSize, outDataSize, outData);
        else
            outDataSize = 0;
        return;
    }
    case kAudioObjectPropertyOwnedObjects: {
        if (address.mScope == kAudioObjectPropertyScopeGlobal) {
            // Eight entries, four for each direction. mOwnedObjectCount must not exceed 8, since
            // WriteIDList would otherwise copy past the end of the array.
            AudioObjectID ids[8];
            OwnedObjectIDs(ids);
            WriteIDList(ids, SInt32(mOwnedObjectCount), dataSize, outDataSize, outData);
        } else if (address.mScope == kAudioObjectPropertyScopeInput) {
            // The order matters because the count cuts the list from the tail: with a count of 1
            // only the stream is reported, with 3 the source selector is left out. The count may
            // be 4 at most, and the output branch follows the same pattern.
            const AudioObjectID ids[4] = {mInputStreamID, mInputVolumeID, mInputMuteID, mInputSourceID};
            WriteIDList(ids, SInt32(mInputOwnedObjectCount), dataSize, outDataSize, outData);
        } else if (address.mScope == kAudioObjectPropertyScopeOutput) {
            const AudioObjectID ids[4] = {mOutputStreamID, mOutputVolumeID, mOutputMuteID, mOutputSourceID};
            WriteIDList(ids, SInt32(mOutputOwnedObjectCount), dataSize, outDataSize, outData);
        } else {
            outDataSize = 0;
        }
        return;
    }
    case kAudioObjectPropertyControlList: {
        // mControlCount takes this many entries from the front, so it may be 6 at most, and a
        // lower count drops the source selectors first, then the mutes.
        const AudioObjectID ids[6] = {mInputVolumeID, mOutputVolumeID, mInputMuteID,
                                      mOutputMuteID,  mInputSourceID,  mOutputSourceID};
        WriteIDList(ids, SInt32(mControlCount), dataSize, outDataSize, outData);
        return;
    }
    case kAudioDevicePropertyNominalSampleRate: {
        RequireDeviceSpace(dataSize, 8, "kAudioDevicePropertyNominalSampleRate");
        // The rate is read under the state mutex, as the running state and the clock source are,
        // so it is not picked up while another holder of the lock is changing the device.
        CAMutex::Locker lock(mStateMutex);
        WriteValue(outData, outDataSize, Float64(commons().getFrequency()));
        return;
    }
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        // There is no minimum size here; a short buffer gets as many whole ranges as fit. With 40
        // bytes and four rates on offer, 40 / 16 gives 2, so two ranges are requested. outDataSize
        // follows the number getSampleRates says it wrote, not the number asked for.
        unsigned requested = dataSize / sizeof(AudioValueRange);
        requested = std::min(requested, commons().getSampleRates(nullptr, 0));
        const unsigned written = commons().getSampleRates(static_cast<AudioValueRange*>(outData), requested);
        outDataSize = UInt32(written * sizeof(AudioValueRange));
        return;
    }
    case kAudioDevicePropertyIsHidden:
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyIsHidden");
        WriteValue(outData, outDataSize, UInt32(0));
        return;
    case kAudioDevicePropertyIcon: {
        RequireDeviceSpace(dataSize, 8, "kAudioDevicePropertyIcon");
        CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, kIconPath, kCFStringEncodingASCII);
        // The URL does not depend on the caller's reference to the path, so the path is released
        // right after this call. The final false says that the path names a file and not a
        // directory. The URL itself is kept, as it is the value handed over.
        CFURLRef icon = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
        CFRelease(path);
        CFShow(icon);
        WriteValue(outData, outDataSize, icon);
        return;
    }
    case kAudioDevicePropertyPreferredChannelsForStereo: {
        RequireDeviceSpace(dataSize, 8, "kAudioDevicePropertyPreferredChannelsForStereo");
        // Channel numbers in Core Audio count from 1, with 0 standing for the master element, so
        // the first two channels are 1 and 2.
        const UInt32 channels[2] = {1, 2};
        WriteValue(outData, outDataSize, channels);
        return;
    }
    case kAudioDevicePropertyPreferredChannelLayout: {
        RequireDeviceSpace(dataSize, sizeof(AudioChannelLayoutStereo),
                           "kAudioDevicePropertyPreferredChannelLayout");
        // The braces zero the whole record, so the flags, the coordinates and the channel bitmap
        // are defined when it is copied out. The tag set next tells the reader to go by the
        // descriptions, and their number must agree with the two labels filled in below.
        AudioChannelLayoutStereo layout{};
        layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
        layout.mNumberChannelDescriptions = 2;
        layout.mChannelDescriptions[0].mChannelLabel = kAudioChannelLabel_Left;
        layout.mChannelDescriptions[1].mChannelLabel = kAudioChannelLabel_Right;
        WriteValue(outData, outDataSize, layout);
        return;
    }
    case kAudioObjectPropertyElementName:
        RequireSpaceQuiet(dataSize, 8);
        // The element is used as the channel number and the scope picks the direction, so input
        // element 2 asks for the name of the second input channel.
        WriteValue(outData, outDataSize, commons().getChannelName(isInputScope, int(address.mElement)));
        return;
    case kAudioDevicePropertyZeroTimeStampPeriod:
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyZeroTimeStampPeriod");
        LogWarning("AudioServer: %s %d\n", "mZeroTimeStampPeriod", int(mZeroTimeStampPeriod));
        WriteValue(outData, outDataSize, mZeroTimeStampPeriod);
        return;
    case kAudioDevicePropertyClockSource:
        LogWarning("AudioServer: %s\n", "kAudioDevicePropertyClockSource");
        RequireDeviceSpace(dataSize, 4, "kAudioDevicePropertyClockSource");
        {
            // The kernel's, read under the lock a deactivation unmaps it under.
            CAMutex::Locker lock(mStateMutex);
            WriteValue(outData, outDataSize, UInt32(clockSourceInForce()));
        }
        return;
    case kAudioDevicePropertyClockSources: {
        LogWarning("AudioServer: %s\n", "kAudioDevicePropertyClockSources");
        // The sources the device offers, the only ones a set asks for.
        const UInt32 sources = getNumClockSources();
        // This check is what keeps the second loop below inside the buffer: it needs room for
        // every source, while the first loop is bounded by dataSize itself.
        RequireDeviceSpace(dataSize, 4 * sources, "kAudioDevicePropertyClockSources");
        auto* slots = static_cast<unsigned char*>(outData);
        const UInt32 none = 0xFFFFFFFFu;
        // Marks the whole buffer before the real IDs go in, so that a caller who looks beyond
        // outDataSize finds no stale values there. With 16 bytes and two sources the slots end up
        // as 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, and outDataSize is 8. The copies go through memcpy and
        // so make no demand on the buffer's alignment.
        for (UInt32 i = 0; i < dataSize / 4; ++i)
            std::memcpy(slots + 4 * i, &none, 4);
        for (UInt32 i = 0; i < sources; ++i)
            std::memcpy(slots + 4 * i, &i, 4);
        outDataSize = 4 * sources;
        return;
    }
    case kAudioDevicePropertyClockSourceNameForID: {
        LogWarning("AudioServer: %s\n", "kAudioDevicePropertyClockSourceNameForID");
        RequireSpaceQuiet(dataSize, sizeof(AudioValueTranslation));
        // Here outData is input as well as output: the caller has filled it with a record that
        // points to the source ID and to a buffer for the name. It is copied to a local first, and
        // the record in outData is left as it came.
        AudioValueTranslation translation;
        std::memcpy(&translation, outData, sizeof translation);
        // A request without an ID to read is refused before anything is read.
        if (!translation.mInputData || translation.mInputDataSize < sizeof(UInt32))
            throw CAException(kAudioHardwareBadPropertySizeError);
        UInt32 id = 0;
        std::memcpy(&id, translation.mInputData, sizeof id);
        const char* name = "";
        // What an ID means depends on the model: 0 is the internal clock on a two-clock model and
        // the hardware clock on the others, while 1 is S/PDIF on the former and the internal clock
        // on the latter.
        if (id == 0)
            name = isTwoClockSourceModel() ? "Internal" : "Hardware";
        else if (id == 1)
            name = isTwoClockSourceModel() ? "S/PDIF" : "internal";
        if (translation.mOutputData && translation.mOutputDataSize > 0) {
            auto* out = static_cast<char*>(translation.mOutputData);
            // strncpy adds no terminator when the name fills the buffer, so the last byte is set
            // to zero afterwards. With a 5-byte buffer "Hardware" is returned as "Hard". The size
            // test above also keeps the index mOutputDataSize - 1 from wrapping around at 0.
            std::strncpy(out, name, translation.mOutputDataSize);
            out[translation.mOutputDataSize - 1] = 0;
        }
        // Reports the size of the record, not the length of the name, since the text went to the
        // caller's own buffer.
        outDataSize = sizeof(AudioValueTranslation);
        return;
    }
    case kAudioObjectPropertyCustomPropertyInfoList:
        GetCustomPropertyList(dataSize, outDataSize, outData);
        return;
    default:
        // Reached by selectors that have no case above. The private reader receives the qualifier
        // along with everything else, and what is not private goes to the base class, in the same
        // order as in the other three switches.
        if (isPrivateProperty(address.mSelector))
            return Private_GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                           outDataSize, outData);
        JvASPlugInObject::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                          outDataSize, outData);
        return;
    }
}
