// The read side of the device's two stream objects. A stream keeps no state
// but its active flag: direction, formats and latency come from the device.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPropertyValues.h"
#include "platform/coreaudio/AudioDeviceProperties.h"

#include <vector>

using namespace jv_property;

namespace {

constexpr const char* kStreamReader = "JvASPlugInDevice::Stream_GetPropertyData";

bool IsStreamSelector(AudioObjectPropertySelector selector)
{
    switch (selector) {
    case kAudioStreamPropertyIsActive:
    case kAudioStreamPropertyDirection:
    case kAudioStreamPropertyTerminalType:
    case kAudioStreamPropertyStartingChannel:
    case kAudioStreamPropertyLatency:
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyPhysicalFormat:
    case kAudioStreamPropertyAvailablePhysicalFormats:
        return true;
    default:
        return false;
    }
}

} // namespace

bool JvASPlugInDevice::Stream_HasProperty(AudioObjectID objectID, pid_t clientPID,
                                          const AudioObjectPropertyAddress& address) const
{
    if (IsStreamSelector(address.mSelector))
        return IsGlobalMain(address);
    return JvASPlugInObject::HasProperty(objectID, clientPID, address);
}

bool JvASPlugInDevice::Stream_IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                                 const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioStreamPropertyIsActive:
    case kAudioStreamPropertyVirtualFormat:
        return true;
    case kAudioStreamPropertyPhysicalFormat:
        return !isVarnakFarlink();
    default:
        if (IsStreamSelector(address.mSelector))
            return false;
        return JvASPlugInObject::IsPropertySettable(objectID, clientPID, address);
    }
}

UInt32 JvASPlugInDevice::Stream_GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                                    const AudioObjectPropertyAddress& address,
                                                    UInt32 qualifierDataSize, const void* qualifierData) const
{
    const bool isInput = objectID == mInputStreamID;
    switch (address.mSelector) {
    case kAudioStreamPropertyIsActive:
    case kAudioStreamPropertyDirection:
    case kAudioStreamPropertyTerminalType:
    case kAudioStreamPropertyStartingChannel:
    case kAudioStreamPropertyLatency:
        return sizeof(UInt32);
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat:
        return sizeof(AudioStreamBasicDescription);
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats: {
        // The lists read the kernel's state block, which a deactivation
        // unmaps under this lock.
        CAMutex::Locker lock(mStateMutex);
        return UInt32(sizeof(AudioStreamRangedDescription) * offeredFormats(isInput).size());
    }
    default:
        return JvASPlugInObject::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData);
    }
}

void JvASPlugInDevice::Stream_GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                              const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                              const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                                              void* outData) const
{
    const bool isInput = objectID == mInputStreamID;
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
        RequireSpaceQuiet(dataSize, 4);
        WriteValue(outData, outDataSize, kAudioObjectClassID);
        return;
    case kAudioObjectPropertyClass:
        RequireSpaceQuiet(dataSize, 4);
        WriteValue(outData, outDataSize, kAudioStreamClassID);
        return;
    case kAudioObjectPropertyOwner:
        RequireSpaceQuiet(dataSize, 4);
        WriteValue(outData, outDataSize, GetObjectID());
        return;
    case kAudioStreamPropertyIsActive: {
        RequireSpaceNamed(dataSize, 4, kStreamReader, "kAudioStreamPropertyIsActive for the stream");
        CAMutex::Locker lock(mStateMutex);
        WriteValue(outData, outDataSize, UInt32((isInput ? mInputStreamActive : mOutputStreamActive) ? 1 : 0));
        return;
    }
    case kAudioStreamPropertyDirection:
        RequireSpaceNamed(dataSize, 4, kStreamReader, "kAudioStreamPropertyDirection for the stream");
        WriteValue(outData, outDataSize, UInt32(isInput ? 1 : 0));
        return;
    case kAudioStreamPropertyTerminalType:
        RequireSpaceNamed(dataSize, 4, kStreamReader, "kAudioStreamPropertyTerminalType for the stream");
        WriteValue(outData, outDataSize, kAudioStreamTerminalTypeDigitalAudioInterface);
        return;
    case kAudioStreamPropertyStartingChannel:
        RequireSpaceNamed(dataSize, 4, kStreamReader, "kAudioStreamPropertyStartingChannel for the stream");
        WriteValue(outData, outDataSize, UInt32(1));
        return;
    case kAudioStreamPropertyLatency:
        RequireSpaceQuiet(dataSize, 4);
        WriteValue(outData, outDataSize, commons().getLatency(isInput));
        return;
    // A virtual format that is set is applied as the physical one, so the
    // virtual formats read as the physical ones.
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat: {
        RequireSpaceNamed(dataSize, sizeof(AudioStreamBasicDescription), kStreamReader,
                          address.mSelector == kAudioStreamPropertyPhysicalFormat
                              ? "kAudioStreamPropertyPhysicalFormat for the stream"
                              : "kAudioStreamPropertyVirtualFormat for the stream");
        CAMutex::Locker lock(mStateMutex);
        AudioStreamBasicDescription format{};
        // No format without the kernel's state (a deactivation that came
        // while this read waited for the lock): 'stop', never success over
        // a buffer left as it was. Test: DeviceConfigTest
        // AReadMeetingADeactivationAnswersAnErrorOrItsValue.
        if (commons().getStreamFormat(isInput, &format, true, streamChannelLimit(isInput)) != 0)
            throw CAException(kAudioHardwareNotRunningError);
        std::memcpy(outData, &format, sizeof format);
        outDataSize = sizeof format;
        return;
    }
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats: {
        // What the stream can take and then report (JvASPlugInDeviceConfig's
        // rule): the whole list into a buffer that holds it (a larger one
        // too), or one entry, the format in force. A buffer of more than
        // one entry but less than the list gets nothing: a part of the
        // list would read as all the stream offers.
        const UInt32 count = dataSize / sizeof(AudioStreamRangedDescription);
        CAMutex::Locker lock(mStateMutex);
        std::vector<AudioStreamRangedDescription> list = offeredFormats(isInput);
        if (count == 1 && list.size() != 1) {
            AudioStreamBasicDescription format{};
            if (commons().getStreamFormat(isInput, &format, true, streamChannelLimit(isInput)) != 0) {
                outDataSize = 0;
                return;
            }
            list.assign(1, AudioStreamRangedDescription{format, {format.mSampleRate, format.mSampleRate}});
        }
        if (count == 0 || count < list.size()) {
            outDataSize = 0;
            return;
        }
        std::memcpy(outData, list.data(), list.size() * sizeof(AudioStreamRangedDescription));
        outDataSize = UInt32(list.size() * sizeof(AudioStreamRangedDescription));
        return;
    }
    default:
        JvASPlugInObject::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                          outDataSize, outData);
        return;
    }
}
