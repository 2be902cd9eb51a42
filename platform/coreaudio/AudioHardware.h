#pragma once
// The legacy Core Audio HAL as a device library sees it: buffer lists, the
// IOProc form, stream usage, the host time and the property-change calls a
// HAL plug-in makes. The change calls go to a notification host that the
// process installs (a HAL or a test); without one they answer 'who?'.
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/AudioTimeStamp.h"

#include <cstdint>

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1]; // mNumberBuffers entries
};

using AudioDeviceID = AudioObjectID;
using AudioStreamID = AudioObjectID;
using AudioHardwarePlugInRef = void*;

typedef OSStatus (*AudioDeviceIOProc)(UInt32 inDevice, const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                                      const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
                                      const AudioTimeStamp* inOutputTime, void* inClientData);
using AudioDeviceIOProcID = AudioDeviceIOProc;

struct AudioHardwareIOProcStreamUsage {
    void* mIOProc;
    UInt32 mNumberStreams;
    UInt32 mStreamIsOn[1]; // mNumberStreams entries
};

constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferSize = CoreAudioFourCC("bsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = CoreAudioFourCC("fsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere = CoreAudioFourCC("gone");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceHasChanged = CoreAudioFourCC("diff");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat = CoreAudioFourCC("sfmt");

// The host time in host-clock ticks.
UInt64 AudioGetCurrentHostTime();

[[nodiscard]] OSStatus AudioHardwareDevicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 channel,
                                            Boolean isInput, AudioObjectPropertySelector selector);
[[nodiscard]] OSStatus AudioHardwareStreamPropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device,
                                            AudioStreamID stream, UInt32 channel,
                                            AudioObjectPropertySelector selector);
[[nodiscard]] OSStatus AudioObjectPropertiesChanged(AudioHardwarePlugInRef plugIn, AudioObjectID object, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses);

namespace platform::coreaudio {

// Receives the HAL property-change calls of this process.
class HALNotificationHost {
public:
    virtual ~HALNotificationHost() = default;
    [[nodiscard]] virtual OSStatus devicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 channel,
                                           bool isInput, AudioObjectPropertySelector selector) = 0;
    [[nodiscard]] virtual OSStatus streamPropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, AudioStreamID stream,
                                           UInt32 channel, AudioObjectPropertySelector selector) = 0;
    [[nodiscard]] virtual OSStatus objectPropertiesChanged(AudioHardwarePlugInRef plugIn, AudioObjectID object, UInt32 count,
                                             const AudioObjectPropertyAddress* addresses) = 0;
};

// Installs the host (null removes it); answers the one it replaces.
HALNotificationHost* SetHALNotificationHost(HALNotificationHost* host);

} // namespace platform::coreaudio
