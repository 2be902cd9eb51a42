// The read side of the device's six controls: a volume, a mute and a data
// source control per direction, answered by one set of handlers.
#include "drivers/audioserver/Plug-In/JvASPlugInClientKind.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPropertyValues.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cmath>
#include <syslog.h>

using namespace jv_property;

namespace {

constexpr const char* kControlReader = "JvASPlugInDevice::Control_GetPropertyData";

// Control_HasProperty and Control_IsPropertySettable both ask this, so a selector added here
// becomes present and settable together on a volume control. It then needs a size and a case in
// the two getters, whose defaults pass it to the base object.
bool IsLevelSelector(AudioObjectPropertySelector selector)
{
    switch (selector) {
    case kAudioLevelControlPropertyScalarValue:
    case kAudioLevelControlPropertyDecibelValue:
    case kAudioLevelControlPropertyDecibelRange:
    case kAudioLevelControlPropertyConvertScalarToDecibels:
    case kAudioLevelControlPropertyConvertDecibelsToScalar:
        return true;
    default:
        return false;
    }
}

bool IsSelectorSelector(AudioObjectPropertySelector selector)
{
    return selector == kAudioSelectorControlPropertyAvailableItems ||
           selector == kAudioSelectorControlPropertyCurrentItem || selector == kAudioSelectorControlPropertyItemName;
}

// The mute value, published for a direction's channel 0.
constexpr int kMuteChannel = 0;

} // namespace

// Builds the scale from the range the unit reports for the level channel. Without a known range it
// throws instead of using the zeros, since a range of no width would make DecibelsToScalar divide
// by zero. The callers in Control_GetPropertyData hold the state lock. With minimum -8192 and
// maximum 0, Range gives -32 to 0 dB, and scalar 0.5 is step -8192 + 4096 = -4096, which is -16
// dB.
JvASLevelScale JvASPlugInDevice::levelScale(bool isInput) const
{
    int minimum = 0, maximum = 0;
    if (!getVolumeRange(isInput, kLevelChannel, minimum, maximum))
        throw CAException(kAudioHardwareNotRunningError);
    return JvASLevelScale(minimum, maximum);
}

// Packs the numbers of the channels that have a volume at the front of the array and returns how
// many there are; entries past that count are left as they were. If channels 0 and 2 answer, the
// array starts 0, 2 and the result is 2.
unsigned JvASPlugInDevice::levelChannels(bool isInput, int (&channels)[kLevelChannelsMax]) const
{
    unsigned count = 0;
    for (int channel = 0; channel < int(kLevelChannelsMax); ++channel)
        if (canVolume(isInput, channel))
            channels[count++] = channel;
    return count;
}

// The answer depends on the control being of the selector's class, on the direction having a level
// or mute at all, and on the address being global and main. A mute control asked for a scalar
// value answers false here and does not fall through to the base object.
bool JvASPlugInDevice::Control_HasProperty(AudioObjectID objectID, pid_t clientPID,
                                           const AudioObjectPropertyAddress& address) const
{
    const AudioObjectPropertySelector selector = address.mSelector;
    if (selector == kAudioControlPropertyScope || selector == kAudioControlPropertyElement)
        return IsGlobalMain(address);
    // Each control answers its own class's properties: the level selectors
    // belong to the two volume controls only (before, a mute or data-source
    // control answered them as the output's level, and a set there changed
    // the output's level). The entries ask this before any get or set.
    // Test: ServerControlsTest AControlRefusesAnotherClassesProperty.
    if (IsLevelSelector(selector))
        return (objectID == mInputVolumeID || objectID == mOutputVolumeID) &&
               canVolume(objectID == mInputVolumeID, kLevelChannel) && IsGlobalMain(address);
    // The mute ID alone is not enough: canMute is asked for that control's own direction, so an
    // input that cannot mute has no value although its control ID exists.
    if (selector == kAudioBooleanControlPropertyValue)
        return (objectID == mInputMuteID || objectID == mOutputMuteID) &&
               canMute(objectID == mInputMuteID, kMuteChannel) && IsGlobalMain(address);
    // No capability is asked for here. A direction may have no sources, and the getters answer
    // that with an empty list and the device's name.
    if (IsSelectorSelector(selector))
        return (objectID == mInputSourceID || objectID == mOutputSourceID) && IsGlobalMain(address);
    return JvASPlugInObject::HasProperty(objectID, clientPID, address);
}

// A control's own values are settable exactly where Control_HasProperty finds them; its scope and
// element are fixed.
bool JvASPlugInDevice::Control_IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                                  const AudioObjectPropertyAddress& address) const
{
    const AudioObjectPropertySelector selector = address.mSelector;
    if (selector == kAudioControlPropertyScope || selector == kAudioControlPropertyElement)
        return false;
    // Settable on the controls that have them (the rule beside Control_HasProperty).
    if (IsLevelSelector(selector) || selector == kAudioBooleanControlPropertyValue || IsSelectorSelector(selector))
        return Control_HasProperty(objectID, clientPID, address);
    return JvASPlugInObject::IsPropertySettable(objectID, clientPID, address);
}

UInt32 JvASPlugInDevice::Control_GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                                     const AudioObjectPropertyAddress& address,
                                                     UInt32 qualifierDataSize, const void* qualifierData) const
{
    switch (address.mSelector) {
    case kAudioControlPropertyScope:
    case kAudioControlPropertyElement:
    case kAudioLevelControlPropertyScalarValue:
    case kAudioLevelControlPropertyDecibelValue:
    case kAudioLevelControlPropertyConvertScalarToDecibels:
    case kAudioLevelControlPropertyConvertDecibelsToScalar:
    case kAudioBooleanControlPropertyValue:
    case kAudioSelectorControlPropertyCurrentItem:
        return 4;
    case kAudioLevelControlPropertyDecibelRange:
        return sizeof(AudioValueRange);
    case kAudioSelectorControlPropertyAvailableItems:
        // One 32-bit item ID per source. An object other than the input source is counted as the
        // output's, and the getter picks its count the same way, so the two agree.
        return 4 * (objectID == mInputSourceID ? mInputSourceCount : mOutputSourceCount);
    case kAudioSelectorControlPropertyItemName:
        return sizeof(CFStringRef);
    default:
        return JvASPlugInObject::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData);
    }
}

// Works out the control's class and direction from the object ID, then answers by selector. A
// level or mute that cannot be read leaves as a CAException, not as a made-up number. The cases
// that need the kernel's record take the state lock themselves.
void JvASPlugInDevice::Control_GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                               const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                               const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                                               void* outData) const
{
    // Used by the item name case, where one client gets the device's name in place of the
    // source's.
    const JvClientKind kind = JvPropertyClientKind(clientPID);
    const bool isVolume = objectID == mInputVolumeID || objectID == mOutputVolumeID;
    const bool isMute = objectID == mInputMuteID || objectID == mOutputMuteID;
    // An ID that is none of the three input controls counts as output, and one that is neither
    // volume nor mute is taken for a data source control.
    const bool isInputControl = objectID == mInputVolumeID || objectID == mInputMuteID || objectID == mInputSourceID;
    const bool levelInput = objectID == mInputVolumeID;
    const bool sourceInput = objectID == mInputSourceID;

    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
        RequireSpaceNamed(dataSize, 4, kControlReader, "kAudioObjectPropertyBaseClass for the volume control");
        WriteValue(outData, outDataSize,
                   isVolume ? kAudioLevelControlClassID
                            : (isMute ? kAudioBooleanControlClassID : kAudioSelectorControlClassID));
        return;
    case kAudioObjectPropertyClass:
        RequireSpaceNamed(dataSize, 4, kControlReader, "kAudioObjectPropertyClass for the volume control");
        WriteValue(outData, outDataSize,
                   isVolume ? kAudioVolumeControlClassID
                            : (isMute ? kAudioMuteControlClassID : kAudioDataSourceControlClassID));
        return;
    // The owner is the device, so this is the device's own ID and not the objectID asked about.
    case kAudioObjectPropertyOwner:
        RequireSpaceNamed(dataSize, 4, kControlReader, "kAudioObjectPropertyOwner for the volume control");
        WriteValue(outData, outDataSize, GetObjectID());
        return;
    case kAudioControlPropertyScope:
        RequireSpaceNamed(dataSize, 4, kControlReader, "kAudioControlPropertyScope for the volume control");
        WriteValue(outData, outDataSize,
                   isInputControl ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput);
        return;
    case kAudioControlPropertyElement:
        RequireSpaceNamed(dataSize, 4, kControlReader, "kAudioControlPropertyElement for the volume control");
        WriteValue(outData, outDataSize, kAudioObjectPropertyElementMaster);
        return;
    case kAudioLevelControlPropertyScalarValue:
    case kAudioLevelControlPropertyDecibelValue: {
        const bool scalar = address.mSelector == kAudioLevelControlPropertyScalarValue;
        RequireSpaceNamed(dataSize, 4, kControlReader,
                          scalar ? "kAudioLevelControlPropertyScalarValue for the volume control"
                                 : "kAudioLevelControlPropertyDecibelValue for the volume control");
        CAMutex::Locker lock(mStateMutex);
        float value = 0;
        // Both getters return whether the level is known and put it in value; the zero it starts
        // with is not sent out, as a failed read throws.
        const bool known = scalar ? getVolumeScalar(levelInput, kLevelChannel, value)
                                  : getVolumeDB(levelInput, kLevelChannel, value);
        if (!known)
            throw CAException(kAudioHardwareNotRunningError);
        WriteValue(outData, outDataSize, Float32(value));
        return;
    }
    // The range and the conversions are the unit's own (JvASLevelScale.h),
    // read under the lock a deactivation unmaps its record under.
    case kAudioLevelControlPropertyDecibelRange: {
        RequireSpaceNamed(dataSize, sizeof(AudioValueRange), kControlReader,
                          "kAudioLevelControlPropertyDecibelRange for the volume control");
        CAMutex::Locker lock(mStateMutex);
        WriteValue(outData, outDataSize, levelScale(levelInput).Range());
        return;
    }
    // The conversion is in place: the caller's scalar arrives in outData and is read before
    // WriteValue stores the decibels over it. On a range of -8192 to 0 steps, 0.25 becomes step
    // -8192 + 2048 = -6144, or -24 dB.
    case kAudioLevelControlPropertyConvertScalarToDecibels: {
        RequireSpaceQuiet(dataSize, 4);
        CAMutex::Locker lock(mStateMutex);
        WriteValue(outData, outDataSize, levelScale(levelInput).ScalarToDecibels(ReadValue<Float32>(outData)));
        return;
    }
    // The same in reverse: -24 dB is step -6144, and (-6144 + 8192) / 8192 gives 0.25 back. A
    // value below that range, such as -40 dB, is held at -8192 and gives 0.
    case kAudioLevelControlPropertyConvertDecibelsToScalar: {
        RequireSpaceQuiet(dataSize, 4);
        CAMutex::Locker lock(mStateMutex);
        WriteValue(outData, outDataSize, levelScale(levelInput).DecibelsToScalar(ReadValue<Float32>(outData)));
        return;
    }
    case kAudioBooleanControlPropertyValue: {
        RequireSpaceQuiet(dataSize, 4);
        CAMutex::Locker lock(mStateMutex);
        // A negative answer means the mute is not known; a positive one is reported as 1.
        const int mute = getMute(objectID == mInputMuteID, kMuteChannel);
        if (mute < 0)
            throw CAException(kAudioHardwareNotRunningError);
        WriteValue(outData, outDataSize, UInt32(mute ? 1 : 0));
        return;
    }
    case kAudioSelectorControlPropertyAvailableItems: {
        const UInt32 count = sourceInput ? mInputSourceCount : mOutputSourceCount;
        // A short buffer gets as many whole IDs as fit: 10 bytes hold 10 / 4 = 2, so with five
        // sources two IDs are written and outDataSize is 8.
        const UInt32 items = std::min(dataSize / 4, count);
        auto* out = static_cast<unsigned char*>(outData);
        for (UInt32 i = 0; i < items; ++i) {
            // IDs count from 1, because item 0 stands for the device's name in the item name case.
            const UInt32 id = i + 1;
            std::memcpy(out + 4 * i, &id, 4);
        }
        outDataSize = 4 * items;
        return;
    }
    case kAudioSelectorControlPropertyCurrentItem: {
        RequireSpaceQuiet(dataSize, 4);
        // The kernel's selection, read under the lock a deactivation unmaps
        // its record under.
        CAMutex::Locker lock(mStateMutex);
        WriteValue(outData, outDataSize, dataSourceInForce(sourceInput));
        return;
    }
    case kAudioSelectorControlPropertyItemName: {
        RequireSpaceQuiet(dataSize, sizeof(CFStringRef));
        // The qualifier carries the ID of the item whose name is wanted, so it must be exactly
        // four bytes.
        if (qualifierDataSize != 4 || !qualifierData) {
            platform::log::Writef(platform::log::Channel::System, LOG_NOTICE,
                                  "%s: wrong size for the qualifier of kAudioSelectorControlPropertyItemName for "
                                  "the data source control",
                                  kControlReader);
            throw CAException(kAudioHardwareBadPropertySizeError);
        }
        const UInt32 count = sourceInput ? mInputSourceCount : mOutputSourceCount;
        // An ID past the end is held at the last source: 9 with three sources names source 3. With
        // no sources it becomes 0, which the next test answers with the device's name, so
        // getDataSourcesName is asked for items 1 to count.
        const UInt32 item = std::min(ReadValue<UInt32>(qualifierData), count);
        QvString name;
        if (item == 0 || kind == kJvClientSystemUIServer) {
            name = mDeviceName;
        } else {
            // The kernel's control record, read under the lock a
            // deactivation unmaps it under; a device gone has no source
            // names ('stop'). Test: DeviceConfigTest
            // ADataSourceNameWaitsForADeactivationUnderWay.
            CAMutex::Locker lock(mStateMutex);
            if (!m_pDriverSM)
                throw CAException(kAudioHardwareNotRunningError);
            getDataSourcesName(sourceInput, item, name);
        }
        // The created string carries a reference that is not released here: it goes to the reader
        // with the pointer.
        WriteValue(outData, outDataSize, CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII));
        return;
    }
    default:
        JvASPlugInObject::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                          outDataSize, outData);
        return;
    }
}
