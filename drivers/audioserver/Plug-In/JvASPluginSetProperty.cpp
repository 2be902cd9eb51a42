// Setting the properties of the device, its streams and its controls: what
// the kernel driver can take is applied at once, what changes the IO
// configuration (rate, clock source, stream format, data source) becomes a
// configuration-change request the host performs later, under the rule
// beside PerformConfigChange (a setting reported is a setting in force).
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASDeviceModels.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPropertyValues.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/iokit/IOReturn.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cmath>
#include <syslog.h>
#include <vector>

using namespace jv_property;

namespace {

constexpr const char* kDeviceSetter = "JvASPlugInDevice::Device_SetPropertyData";
constexpr const char* kStreamSetter = "JvASPlugInDevice::Stream_SetPropertyData";
constexpr const char* kControlSetter = "JvASPlugInDevice::Control_SetPropertyData";

// Logs "<setter>: <text>" at notice level and throws `status`.
[[noreturn]] void Refuse(const char* setter, const char* text, OSStatus status)
{
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "%s: %s", setter, text);
    throw CAException(status);
}

// Null data is refused before it is read.
void RequireData(const void* data, const char* setter, const char* name)
{
    if (data)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "data null for %s", name);
    Refuse(setter, text, kIOReturnInternalError);
}

} // namespace

// A set runs whole under the state lock (SetPropertyData takes it) and
// first answers 'stop' for a device that is not active. A deactivation
// clears the flag and then closes the connection under that lock, so a set
// either runs wholly before the close, against the open connection (what
// reaches the kernel or is asked of the host does so then), or finds the
// device inactive and does nothing; nothing of the kernel's state is read
// outside the lock. Test: DeviceConfigTest
// ASetMeetingADeactivationAnswersStopAndAsksNothing.
void JvASPlugInDevice::requireActive(const char* setter) const
{
    if (!IsActive())
        Refuse(setter, "the device is not active", kAudioHardwareNotRunningError);
}

UInt64 JvASPlugInDevice::rateAfterWaitingChanges() const
{
    // A format carries a rate too.
    if (const auto waiting =
            mConfigChanges.LatestFromHost({kChangeSampleRate, kChangePhysicalFormat, kChangePhysicalFormatToo}))
        return waiting->action == kChangeSampleRate ? waiting->record.number(sizeof(UInt64))
                                                    : UInt64(waiting->record.format.mSampleRate);
    CAMutex::Locker lock(mStateMutex);
    return m_pDriverSM ? currentSettings().iFrequency : m_cTrueChannels.iFrequency;
}

bool JvASPlugInDevice::takesFormat(bool isInput, const AudioStreamBasicDescription& format, bool& inForce) const
{
    AudioStreamBasicDescription current{};
    {
        CAMutex::Locker lock(mStateMutex);
        inForce = commons().getStreamFormat(isInput, &current, true, streamChannelLimit(isInput)) == 0 &&
                  sameFormat(current, format);
    }
    if (inForce)
        return true;
    if (isDevice(jvas::kChannelModeModel.idVendor, jvas::kChannelModeModel.idProduct))
        return false;
    const std::vector<AudioStreamRangedDescription> offered = offeredFormats(isInput);
    return std::any_of(offered.begin(), offered.end(),
                       [&](const AudioStreamRangedDescription& entry) { return sameFormat(entry.mFormat, format); });
}

void JvASPlugInDevice::requestClockSource(UInt32 source)
{
    // Only a source the device lists ('csc#') is asked for: the kernel would
    // keep any other as the first.
    if (source >= getNumClockSources())
        Refuse(kDeviceSetter, "unsupported value for kAudioDevicePropertyClockSource",
               kAudioHardwareIllegalOperationError);
    requestValueChange(kChangeClockSource, JvConfigChangeRequest::Number(source, sizeof source));
}

void JvASPlugInDevice::SetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                       const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData, UInt32 dataSize, const void* data)
{
    QvIOTrace trace(nullptr, 0);
    // The setters' rule, beside requireActive.
    CAMutex::Locker state(mStateMutex);
    static constexpr decltype(&JvASPlugInDevice::Device_SetPropertyData) kHandlers[] = {
        &JvASPlugInDevice::Device_SetPropertyData, &JvASPlugInDevice::Stream_SetPropertyData,
        &JvASPlugInDevice::Control_SetPropertyData};
    (this->*kHandlers[int(targetOf(objectID))])(objectID, clientPID, address, qualifierDataSize, qualifierData,
                                                 dataSize, data);
}

void JvASPlugInDevice::Device_SetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                              const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                              const void* qualifierData, UInt32 dataSize, const void* data)
{
    requireActive(kDeviceSetter);
    switch (address.mSelector) {
    case kAudioDevicePropertyNominalSampleRate: {
        if (dataSize != sizeof(Float64))
            Refuse(kDeviceSetter, "wrong size for the data for kAudioDevicePropertyNominalSampleRate",
                   kAudioHardwareBadPropertySizeError);
        RequireData(data, kDeviceSetter, "kAudioDevicePropertyNominalSampleRate for the device");
        const Float64 rate = ReadValue<Float64>(data);
        std::vector<AudioValueRange> ranges(getSampleRates(nullptr, 0));
        ranges.resize(getSampleRates(ranges.data(), unsigned(ranges.size())));
        bool supported = false;
        for (const AudioValueRange& range : ranges)
            if (range.mMinimum <= rate && rate <= range.mMaximum) {
                supported = true;
                break;
            }
        if (!supported)
            Refuse(kDeviceSetter, "unsupported value for kAudioDevicePropertyNominalSampleRate",
                   kAudioHardwareIllegalOperationError);
        // Compared with what the device will run once what waits is
        // performed: a rate asked again after another is asked again.
        const UInt64 requested = UInt64(rate);
        if (requested != rateAfterWaitingChanges())
            requestValueChange(kChangeSampleRate, JvConfigChangeRequest::Number(requested, sizeof requested));
        return;
    }
    case kAudioDevicePropertyClockSource: {
        if (dataSize < sizeof(UInt32))
            Refuse(kDeviceSetter, "not enough space for the value of kAudioDevicePropertyClockSource for the device",
                   kAudioHardwareBadPropertySizeError);
        RequireData(data, kDeviceSetter, "kAudioDevicePropertyClockSource for the device");
        requestClockSource(ReadValue<UInt32>(data));
        return;
    }
    default:
        Private_SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize, data);
        return;
    }
}

void JvASPlugInDevice::Stream_SetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                              const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                              const void* qualifierData, UInt32 dataSize, const void* data)
{
    requireActive(kStreamSetter);
    QvIOTrace trace("JvASPlugInDevice::Stream_SetPropertyData", int(objectID));
    const bool isInput = objectID == mInputStreamID;
    switch (address.mSelector) {
    case kAudioStreamPropertyPhysicalFormat:
    case kAudioStreamPropertyVirtualFormat: {
        if (dataSize != sizeof(AudioStreamBasicDescription))
            Refuse(kStreamSetter, "wrong size for the data for kAudioStreamPropertyPhysicalFormat",
                   kAudioHardwareBadPropertySizeError);
        RequireData(data, kStreamSetter, "kAudioStreamPropertyPhysicalFormat for the stream");
        const auto format = ReadValue<AudioStreamBasicDescription>(data);
        if (format.mFormatID != kAudioFormatLinearPCM)
            Refuse(kStreamSetter, "unsupported format ID for kAudioStreamPropertyPhysicalFormat",
                   kAudioDeviceUnsupportedFormatError);
        // Only what the stream offers is asked for (and its format in force):
        // the channel-mode model offers its format in force alone, as its
        // channels follow its mode, and has nothing to change for it.
        bool inForce = false;
        if (!takesFormat(isInput, format, inForce))
            Refuse(kStreamSetter, "format not offered for kAudioStreamPropertyPhysicalFormat",
                   kAudioDeviceUnsupportedFormatError);
        if (inForce && isDevice(jvas::kChannelModeModel.idVendor, jvas::kChannelModeModel.idProduct))
            return;
        JvConfigChangeRequest record;
        record.isInput = isInput ? 1 : 0;
        record.format = format;
        char name[32] = {};
        if (GetProcessNameFromPID(clientPID, name))
            LogWarning("AudioServer: %s %s\n", "req_prep kJvConfigChangePhysicalFormat caller", name);
        else
            LogWarning("AudioServer: %s %d\n", "req_prep kJvConfigChangePhysicalFormat caller", int(clientPID));
        LogWarning("AudioServer: %s %d\n", "req_prep kJvConfigChangePhysicalFormat isInput", int(isInput));
        LogWarning("AudioServer: %s %d\n", "req_prep kJvConfigChangePhysicalFormat freq", int(format.mSampleRate));
        LogWarning("AudioServer: %s %d\n", "req_prep kJvConfigChangePhysicalFormat channels",
                   int(format.mChannelsPerFrame));
        requestValueChange(kChangePhysicalFormatToo, record);
        return;
    }
    case kAudioStreamPropertyIsActive: {
        if (dataSize != sizeof(UInt32))
            throw CAException(kAudioHardwareBadPropertySizeError);
        RequireData(data, kStreamSetter, "kAudioStreamPropertyIsActive for the stream");
        const bool active = ReadValue<UInt32>(data) != 0;
        bool changed = false;
        {
            std::atomic<bool>& flag = isInput ? mInputStreamActive : mOutputStreamActive;
            changed = flag.exchange(active) != active;
        }
        // The IO cycle honours it (an inactive stream moves silence); the
        // host's other listeners hear of it.
        if (changed)
            tellHost(objectID, {kAudioStreamPropertyIsActive});
        return;
    }
    default:
        JvASPlugInObject::SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                          data);
        return;
    }
}

void JvASPlugInDevice::Control_SetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                               const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                               const void* qualifierData, UInt32 dataSize, const void* data)
{
    requireActive(kControlSetter);
    switch (address.mSelector) {
    case kAudioLevelControlPropertyScalarValue:
    case kAudioLevelControlPropertyDecibelValue: {
        const bool scalar = address.mSelector == kAudioLevelControlPropertyScalarValue;
        if (dataSize != sizeof(Float32)) {
            if (scalar)
                Refuse("NullAudio_SetControlPropertyData",
                       "wrong size for the data for kAudioLevelControlPropertyScalarValue",
                       kAudioHardwareBadPropertySizeError);
            throw CAException(kAudioHardwareBadPropertySizeError);
        }
        RequireData(data, kControlSetter, "the level of the volume control");
        const bool isInput = objectID == mInputVolumeID;
        Float32 value = ReadValue<Float32>(data);
        if (std::isnan(value))
            Refuse(kControlSetter, "not a number for the level of the volume control",
                   kAudioHardwareIllegalOperationError);
        // Every channel of the unit with a level, in one request: the kernel
        // takes all or none. A level in decibels is that level on the unit
        // (the nearest its range holds; JvASLevelScale.h).
        bool taken = false;
        {
            int channels[kLevelChannelsMax];
            const std::span<const int> all(channels, levelChannels(isInput, channels));
            taken = scalar ? setVolumeScalars(isInput, all, value) : setVolumeDecibels(isInput, all, value);
        }
        // Told either way: a level not taken is the kernel's, read again.
        tellHost(objectID, {kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue});
        if (!taken)
            Refuse(kControlSetter, "the level of the volume control was not taken, the level in force stays",
                   kAudioHardwareIllegalOperationError);
        return;
    }
    case kAudioBooleanControlPropertyValue: {
        if (dataSize != sizeof(UInt32))
            throw CAException(kAudioHardwareBadPropertySizeError);
        RequireData(data, kControlSetter, "the mute value of the mute control");
        bool taken = false;
        {
            taken = setMute(objectID == mInputMuteID, 0, ReadValue<UInt32>(data) != 0 ? 1 : 0);
        }
        // Both level values, as a level setter tells, and the mute value;
        // told either way, as the level.
        tellHost(objectID, {kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue,
                            kAudioBooleanControlPropertyValue});
        if (!taken)
            Refuse(kControlSetter, "the mute value of the mute control was not taken, the value in force stays",
                   kAudioHardwareIllegalOperationError);
        return;
    }
    case kAudioSelectorControlPropertyCurrentItem: {
        if (dataSize != sizeof(UInt32))
            Refuse(kControlSetter, "wrong size for the data for kAudioSelectorControlPropertyCurrentItem",
                   kAudioHardwareBadPropertySizeError);
        RequireData(data, kControlSetter, "kAudioSelectorControlPropertyCurrentItem");
        const bool output = objectID == mOutputSourceID;
        const UInt32 count = output ? mOutputSourceCount : mInputSourceCount;
        const uint32_t action = output ? kChangeOutputDataSource : kChangeInputDataSource;
        const UInt32 item = ReadValue<UInt32>(data);
        if (item < 1 || item > count)
            Refuse(kControlSetter,
                   "requested item not in available items list for kAudioSelectorControlPropertyCurrentItem",
                   kAudioHardwareBadPropertySizeError);
        // Compared with the item the selector will have once what waits is
        // performed: the host's last item still waiting, else the kernel's.
        UInt32 after = 0;
        if (const auto waiting = mConfigChanges.LatestFromHost(action, false)) {
            after = UInt32(waiting->number(sizeof(UInt32)));
        } else {
            after = dataSourceInForce(!output);
        }
        if (item != after)
            requestValueChange(action, JvConfigChangeRequest::Number(item, sizeof item));
        return;
    }
    default:
        JvASPlugInObject::SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                          data);
        return;
    }
}
