/*
 * Defines the binary contract between a legacy HAL plug-in and the HAL, in both directions. The
 * HAL calls the plug-in through a COM-style table of function pointers, and the plug-in calls back
 * through the free functions near the end. Device and stream calls come in two styles: the older
 * ones name a property by channel, direction and selector, the object ones by an
 * AudioObjectPropertyAddress. A plug-in claims a device ID before it can claim stream IDs under
 * it, and reports objects by the IDs it claimed.
 */
#pragma once
// The legacy Core Audio HAL plug-in interface: the 30-word function table a
// HAL plug-in hands the HAL, the UUIDs of its type and interface versions,
// the device properties of the legacy device-property form, and the HAL's
// side of the bargain: device and stream ID claims and the created and died
// reports. The HAL's side reaches an installed HALPlugInHost (a HAL or a
// test); without one every call answers kAudioHardwareNotRunningError.
#include "platform/coreaudio/AudioHardware.h"
#include "platform/corefoundation/CFPlugInCOM.h"

#include <cstddef>

// ---- UUIDs ------------------------------------------------------------------------------------

#define kAudioHardwarePlugInTypeID                                                                                     \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xF8, 0xBB, 0x1C, 0x28, 0xBA, 0xE8, 0x11, 0xD6, 0x9C, 0x31, 0x00, 0x03,    \
                                   0x93, 0x15, 0xCD, 0x46)
// Each macro is an expression evaluated where it is used, with the default allocator and the
// sixteen bytes of the UUID in order. The UUID it yields is a Core Foundation constant, so callers
// must not release it.
#define kAudioHardwarePlugInInterfaceID                                                                                \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xFA, 0xFC, 0xAF, 0xC3, 0xBA, 0xE8, 0x11, 0xD6, 0xB4, 0xA8, 0x00, 0x03,    \
                                   0x93, 0x15, 0xCD, 0x46)
#define kAudioHardwarePlugInInterface2ID                                                                               \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5D, 0x80, 0xCB, 0x6C, 0x48, 0x4F, 0x11, 0xD7, 0x85, 0x71, 0x00, 0x0A,    \
                                   0x95, 0x77, 0x12, 0x82)
#define kAudioHardwarePlugInInterface3ID                                                                               \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x38, 0xD7, 0x8A, 0x18, 0x77, 0xA5, 0x11, 0xD8, 0xB8, 0xB8, 0x00, 0x0A,    \
                                   0x95, 0x88, 0x78, 0x7E)
#define kAudioHardwarePlugInInterface4ID                                                                               \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xE9, 0x6C, 0x3E, 0x92, 0xE7, 0x45, 0x4C, 0xB7, 0xBA, 0x91, 0xB3, 0x3C,    \
                                   0x68, 0xF2, 0xF0, 0x26)

// ---- the function table -----------------------------------------------------------------------

struct AudioHardwarePlugInInterface {
    // Takes the slot that CFPlugIn's COM layout puts ahead of the three IUnknown calls. Entries
    // are found by position, so no field in this table may be removed, reordered or inserted.
    void* _reserved;
    // By COM rules a successful query adds a reference for the caller, to be balanced by one
    // Release. Here self is the interface pointer, which points at a pointer to this table.
    HRESULT (*QueryInterface)(void* self, REFIID iid, LPVOID* out);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    OSStatus (*Initialize)(AudioHardwarePlugInRef self);
    OSStatus (*Teardown)(AudioHardwarePlugInRef self);
    // In this older form the proc pointer is also the handle: DeviceRemoveIOProc gets no client
    // data, so it cannot tell apart two registrations of one proc.
    OSStatus (*DeviceAddIOProc)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc,
                                void* clientData);
    OSStatus (*DeviceRemoveIOProc)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc);
    // AudioDeviceIOProcID is an alias of AudioDeviceIOProc, so this one parameter takes a proc
    // from DeviceAddIOProc or an ID from DeviceCreateIOProcID. The compiler cannot tell which was
    // passed.
    OSStatus (*DeviceStart)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc procOrID);
    OSStatus (*DeviceStop)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc procOrID);
    OSStatus (*DeviceRead)(AudioHardwarePlugInRef self, AudioDeviceID device, const AudioTimeStamp* startTime,
                           AudioBufferList* data);
    OSStatus (*DeviceGetCurrentTime)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioTimeStamp* outTime);
    // The flags in outTime are read as well as written: on entry they say which time
    // representations the caller wants.
    OSStatus (*DeviceTranslateTime)(AudioHardwarePlugInRef self, AudioDeviceID device, const AudioTimeStamp* inTime,
                                    AudioTimeStamp* outTime);
    // Channel, isInput and selector together do the work of an object address: element, scope and
    // selector. Channel 0 stands for the device as a whole.
    OSStatus (*DeviceGetPropertyInfo)(AudioHardwarePlugInRef self, AudioDeviceID device, UInt32 channel,
                                      Boolean isInput, AudioObjectPropertySelector selector, UInt32* outSize,
                                      Boolean* outWritable);
    // ioSize holds the room in outData on entry and the bytes written on return, so it has to be
    // set again before each call.
    OSStatus (*DeviceGetProperty)(AudioHardwarePlugInRef self, AudioDeviceID device, UInt32 channel, Boolean isInput,
                                  AudioObjectPropertySelector selector, UInt32* ioSize, void* outData);
    // A null time asks for the change at once. The size is passed by value, as nothing is returned
    // through the data.
    OSStatus (*DeviceSetProperty)(AudioHardwarePlugInRef self, AudioDeviceID device, const AudioTimeStamp* when,
                                  UInt32 channel, Boolean isInput, AudioObjectPropertySelector selector, UInt32 size,
                                  const void* data);
    // The stream calls have no isInput because a stream runs in one direction only, which it
    // reports through kAudioStreamPropertyDirection.
    OSStatus (*StreamGetPropertyInfo)(AudioHardwarePlugInRef self, AudioStreamID stream, UInt32 channel,
                                      AudioObjectPropertySelector selector, UInt32* outSize, Boolean* outWritable);
    OSStatus (*StreamGetProperty)(AudioHardwarePlugInRef self, AudioStreamID stream, UInt32 channel,
                                  AudioObjectPropertySelector selector, UInt32* ioSize, void* outData);
    OSStatus (*StreamSetProperty)(AudioHardwarePlugInRef self, AudioStreamID stream, const AudioTimeStamp* when,
                                  UInt32 channel, AudioObjectPropertySelector selector, UInt32 size,
                                  const void* data);
    // The start time is not const, so the plug-in can write back the time it really settled on.
    OSStatus (*DeviceStartAtTime)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc procOrID,
                                  AudioTimeStamp* requestedStartTime, UInt32 flags);
    OSStatus (*DeviceGetNearestStartTime)(AudioHardwarePlugInRef self, AudioDeviceID device,
                                          AudioTimeStamp* ioRequestedStartTime, UInt32 flags);
    // Differs from Initialize in giving the plug-in the object ID by which the object calls below
    // can address it.
    OSStatus (*InitializeWithObjectID)(AudioHardwarePlugInRef self, AudioObjectID objectID);
    OSStatus (*ObjectShow)(AudioHardwarePlugInRef self, AudioObjectID objectID);
    // Answers a Boolean and not a status, so an unknown object and an unknown property look the
    // same to the caller.
    Boolean (*ObjectHasProperty)(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                 const AudioObjectPropertyAddress* address);
    OSStatus (*ObjectIsPropertySettable)(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                         const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
    // The qualifier is extra input that some properties need, such as the UID for
    // kAudioPlugInPropertyTranslateUIDToDevice. Others take size 0 and null. A size asked for with
    // one qualifier need not fit the data for another.
    OSStatus (*ObjectGetPropertyDataSize)(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                          const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                          const void* qualifierData, UInt32* outDataSize);
    OSStatus (*ObjectGetPropertyData)(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                      const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                      const void* qualifierData, UInt32* ioDataSize, void* outData);
    OSStatus (*ObjectSetPropertyData)(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                      const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                      const void* qualifierData, UInt32 dataSize, const void* data);
    // The ID returned stands for this pairing of proc and client data, so a proc can be registered
    // twice and each registration started, stopped and destroyed by itself.
    OSStatus (*DeviceCreateIOProcID)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc,
                                     void* clientData, AudioDeviceIOProcID* outID);
    OSStatus (*DeviceDestroyIOProcID)(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProcID id);
};
// One reserved word, three COM calls and 26 HAL calls make 30 pointers, 240 bytes on a 64-bit
// build.
static_assert(sizeof(AudioHardwarePlugInInterface) == 30 * sizeof(void*));
// The reserved word, the COM calls and the nine entries from Initialize to DeviceTranslateTime
// fill slots 0 to 12, so this entry is slot 13. Two entries of like size swapped between the
// checked slots still compile, so the order has to be kept by hand.
static_assert(offsetof(AudioHardwarePlugInInterface, DeviceGetPropertyInfo) == 13 * sizeof(void*));
static_assert(offsetof(AudioHardwarePlugInInterface, DeviceDestroyIOProcID) == 29 * sizeof(void*));

// ---- the device properties of the legacy form ---------------------------------------------------

constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = CoreAudioFourCC("****");
constexpr AudioObjectPropertySelector kAudioObjectPropertyListenerAdded = CoreAudioFourCC("lisa");
constexpr AudioObjectPropertySelector kAudioObjectPropertyListenerRemoved = CoreAudioFourCC("lisr");

constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceName = CoreAudioFourCC("name");
// Same code as kAudioObjectPropertyName, while 'name' above answers a plain C string. The
// manufacturer pair works alike: 'makr' for the C string, 'lmak' for the CFString shared with
// kAudioObjectPropertyManufacturer.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceNameCFString = CoreAudioFourCC("lnam");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceManufacturer = CoreAudioFourCC("makr");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceManufacturerCFString = CoreAudioFourCC("lmak");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPlugIn = CoreAudioFourCC("plug");
constexpr AudioObjectPropertySelector kAudioDeviceProcessorOverload = CoreAudioFourCC("over");
constexpr AudioObjectPropertySelector kAudioDevicePropertySupportsMixing = CoreAudioFourCC("mix?");
constexpr AudioObjectPropertySelector kAudioDevicePropertyJackIsConnected = CoreAudioFourCC("jack");
constexpr AudioObjectPropertySelector kAudioDevicePropertyHogMode = CoreAudioFourCC("oink");
constexpr AudioObjectPropertySelector kAudioDevicePropertyUsesVariableBufferFrameSizes = CoreAudioFourCC("vfsz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDriverShouldOwniSub = CoreAudioFourCC("isub");
constexpr AudioObjectPropertySelector kAudioDevicePropertySubMute = CoreAudioFourCC("smut");
constexpr AudioObjectPropertySelector kAudioDevicePropertySubVolumeDecibels = CoreAudioFourCC("svld");
constexpr AudioObjectPropertySelector kAudioDevicePropertySubVolumeScalar = CoreAudioFourCC("svlm");
constexpr AudioObjectPropertySelector kAudioDevicePropertyActualSampleRate = CoreAudioFourCC("asrt");
// Gives the limits for 'fsiz', counted in frames; 'bsz#' does the same for 'bsiz', counted in
// bytes.
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange = CoreAudioFourCC("fsz#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferSizeRange = CoreAudioFourCC("bsz#");
// The data is an AudioBufferList with one buffer per stream, so its size varies. On a 64-bit build
// the head takes 8 bytes and each AudioBuffer 16: two streams need 8 + 2 * 16 = 40 bytes.
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = CoreAudioFourCC("slay");
// The data is an AudioHardwareIOProcStreamUsage, whose mIOProc the caller fills in even for a
// read, to say whose usage is meant. On a 64-bit build the flags start at byte 12, so two streams
// need 12 + 2 * 4 = 20 bytes.
constexpr AudioObjectPropertySelector kAudioDevicePropertyIOProcStreamUsage = CoreAudioFourCC("suse");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormats = CoreAudioFourCC("sfm#");
// A question put through the data: the caller passes a format in, and the returned status tells
// whether it is supported.
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormatSupported = CoreAudioFourCC("sfm?");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormatMatch = CoreAudioFourCC("sfmm");
// A different code from 'pfta', kAudioStreamPropertyAvailablePhysicalFormats, so a plug-in that
// serves both names needs a case for each.
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormats = CoreAudioFourCC("pft#");
// The number is the same as kAudioMuteControlClassID. Class IDs and selectors are both 32-bit
// integers, so the compiler does not notice one used for the other.
constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = CoreAudioFourCC("mute");
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = CoreAudioFourCC("volm");
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeDecibels = CoreAudioFourCC("vold");
// Converts in place, like the level control's conversions: decibels go in through the buffer and
// the scalar comes back in it.
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeDecibelsToScalar = CoreAudioFourCC("db2v");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPlayThru = CoreAudioFourCC("thru");
constexpr AudioObjectPropertySelector kAudioDevicePropertyChannelNameCFString = CoreAudioFourCC("lchn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDataSource = CoreAudioFourCC("ssrc");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDataSources = CoreAudioFourCC("ssc#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDataSourceNameForID = CoreAudioFourCC("sscn");
// 'lscn' here and 'lcsn' below differ only in the order of their middle letters: the first names
// data sources, the second clock sources. Both yield CFStrings through an AudioValueTranslation.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDataSourceNameForIDCFString = CoreAudioFourCC("lscn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSourceNameForIDCFString = CoreAudioFourCC("lcsn");

// A channel layout: a 12-byte head and one description per channel.
struct AudioChannelLayout {
    UInt32 mChannelLayoutTag;
    UInt32 mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    // The true size is 12 + 20 * n bytes, so sizeof is right for one channel only. Two channels
    // take 52 bytes, the size of AudioChannelLayoutStereo, and a layout without descriptions takes
    // 12. Allocate and check sizes by the count.
    AudioChannelDescription mChannelDescriptions[1]; // mNumberChannelDescriptions entries
};
static_assert(sizeof(AudioChannelLayout) == 32);
static_assert(offsetof(AudioChannelLayout, mChannelDescriptions) == 12);

// A single bit for mChannelFlags, to be combined with the others by OR; it says that distances in
// mCoordinates are in metres.
constexpr UInt32 kAudioChannelFlags_Meters = 4;

// ---- the HAL's side ---------------------------------------------------------------------------

[[nodiscard]] OSStatus AudioHardwareClaimAudioDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outDeviceID);
// The owning device is named here, so its ID has to be claimed first.
[[nodiscard]] OSStatus AudioHardwareClaimAudioStreamID(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice,
                                         AudioStreamID* outStreamID);
// One call can report several devices: count is the number of IDs in the array, not its size in
// bytes.
[[nodiscard]] OSStatus AudioHardwareDevicesCreated(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices);
[[nodiscard]] OSStatus AudioHardwareDevicesDied(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices);
// Streams are reported per device, so a plug-in with streams on two devices makes two calls.
[[nodiscard]] OSStatus AudioHardwareStreamsCreated(AudioHardwarePlugInRef plugIn, AudioDeviceID owningDevice, UInt32 count,
                                     const AudioStreamID* streams);

namespace platform::coreaudio {

// Receives the claims and object reports of the HAL plug-ins of this process.
class HALPlugInHost {
public:
    virtual ~HALPlugInHost() = default;
    // The free functions pass their arguments through unchecked, so an implementation has to deal
    // with null pointers and a zero count itself. Calls arrive on whichever thread the plug-in
    // used.
    [[nodiscard]] virtual OSStatus claimDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outID) = 0;
    [[nodiscard]] virtual OSStatus claimStreamID(AudioHardwarePlugInRef plugIn, AudioDeviceID device, AudioStreamID* outID) = 0;
    [[nodiscard]] virtual OSStatus devicesCreated(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices) = 0;
    [[nodiscard]] virtual OSStatus devicesDied(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices) = 0;
    [[nodiscard]] virtual OSStatus streamsCreated(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 count,
                                    const AudioStreamID* streams) = 0;
};

// Installs the host (null removes it); answers the one it replaces.
HALPlugInHost* SetHALPlugInHost(HALPlugInHost* host);

} // namespace platform::coreaudio
