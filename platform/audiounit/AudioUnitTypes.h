/*
 * Fixes the binary contract between hosts, components and the dispatch between them. Handles are
 * pointers to records that are only declared here, so users pass them around without seeing their
 * fields. A call travels as one ComponentParameters whose selector picks the operation, and larger
 * values travel by pointer as the plain structs below. Both sides are compiled separately, so
 * field order, field widths and constant values must not change; the static_asserts stop the build
 * when a layout drifts.
 */
#pragma once
// The Audio Unit interface's types, records, constants and status codes,
// as Audio Unit hosts and components use them. Records a host and a
// component exchange are packed with their published layouts.
#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/system/MacTypes.h"

#include <cstddef>
#include <cstdint>

typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioUnitRenderActionFlags;
typedef UInt32 MusicDeviceInstrumentID;
typedef UInt32 MusicDeviceGroupID;
typedef UInt32 NoteInstanceID;
typedef SInt32 ComponentResult;

// A registered component and an open instance of one.
typedef struct ComponentRecord* Component;
typedef struct ComponentInstanceRecord* ComponentInstance;
// Both names are the same pointer type as ComponentInstance, so an AudioUnit goes to
// CloseComponent or CallComponentDispatch without a cast.
typedef ComponentInstance AudioUnit;
typedef ComponentInstance AudioComponentInstance;

// Serves both as a component's identity and as a search pattern. In FindNextComponent a zero type,
// subtype or manufacturer matches everything, and the two flag fields are not compared.
struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};
static_assert(sizeof(ComponentDescription) == 20);

// A call to a component: its selector and its arguments, first argument
// first, each widened to a pointer-sized slot.
struct ComponentParameters {
    UInt8 flags;
    // A byte is wide enough: ten 8-byte slots make 80.
    UInt8 paramSize;  // bytes of arguments
    SInt16 what;      // the selector
    intptr_t params[10];
};

// A component's single entry point. The second argument is whatever the component stored on the
// instance, and is null during the open call because nothing has been stored yet.
typedef ComponentResult (*ComponentRoutine)(ComponentParameters* params, void* storage);

// These values are what a component's entry switches on. Negative selectors concern the component
// as such, like the open and close that OpenAComponent and CloseComponent send; positive ones are
// audio unit calls, with the music-device group starting above 0x0100.
enum : SInt16 {
    kComponentOpenSelect = -1,
    kComponentCloseSelect = -2,
    kComponentVersionSelect = -4,
    kAudioUnitInitializeSelect = 1,
    kAudioUnitUninitializeSelect = 2,
    kAudioUnitGetPropertyInfoSelect = 3,
    kAudioUnitGetPropertySelect = 4,
    kAudioUnitSetPropertySelect = 5,
    kAudioUnitGetParameterSelect = 6,
    kAudioUnitSetParameterSelect = 7,
    kAudioUnitResetSelect = 9,
    kAudioUnitAddPropertyListenerSelect = 10,
    kAudioUnitRenderSelect = 14,
    kMusicDeviceMIDIEventSelect = 0x0101,
    kMusicDeviceSysExSelect = 0x0102,
    kMusicDeviceStartNoteSelect = 0x0105,
    kMusicDeviceStopNoteSelect = 0x0106,
};

// The two hexadecimal codes exceed the positive range of a signed 32-bit status, so they need the
// explicit cast; without it the enumerator would be a narrowing error. 0x80008001 becomes
// -2147450879.
enum : OSStatus {
    badComponentInstance = OSStatus(0x80008001),
    badComponentSelector = OSStatus(0x80008002),
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
};

enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 4,
};

enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_GetUIComponentList = 18,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_RenderQuality = 26,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_CocoaUI = 31,
    kAudioUnitProperty_ParameterStringFromValue = 33,
    kAudioUnitProperty_ParameterClumpName = 35,
    kAudioUnitProperty_OfflineRender = 37,
    kAudioUnitProperty_PresentationLatency = 40,
    kMusicDeviceProperty_InstrumentCount = 1000,
    kMusicDeviceProperty_DualSchedulingMode = 1013,
};

// The canonical flags combine to 1 | 8 = 9. Adding the non-interleaved bit, 32, gives 41 and moves
// each channel into an AudioBuffer of its own.
enum : UInt32 {
    kAudioFormatLinearPCM = 0x6C70636D, // 'lpcm'
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagsCanonical = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
};

// For linear PCM a packet is one frame, so the packet and frame byte counts agree. Stereo 32-bit
// float has mBytesPerFrame 8 when interleaved but 4 when non-interleaved, since the sizes then
// describe a single channel while mChannelsPerFrame stays 2.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);
// One 8-byte Float64 and five 4-byte fields come first: 8 + 20 = 28.
static_assert(offsetof(AudioStreamBasicDescription, mChannelsPerFrame) == 28);

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};
static_assert(sizeof(SMPTETime) == 24);
static_assert(offsetof(SMPTETime, mCounter) == 4 && offsetof(SMPTETime, mType) == 8);

// Bits for AudioTimeStamp::mFlags, each vouching for one field. A stamp with sample and host time
// carries 1 | 2 = 3, and a reader should test the bit before using the field.
enum : UInt32 {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
    kAudioTimeStampWordClockTimeValid = 1u << 3,
    kAudioTimeStampSMPTETimeValid = 1u << 4,
};

struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64);
// Four 8-byte fields put the SMPTE time at 32, and its 24 bytes put mFlags at 56.
static_assert(offsetof(AudioTimeStamp, mSMPTETime) == 32 && offsetof(AudioTimeStamp, mFlags) == 56);

// mDataByteSize counts bytes, not frames: 512 frames of one Float32 channel are 2048.
struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};
static_assert(sizeof(AudioBuffer) == 16);

// Allocate by count, not by sizeof, which covers one buffer only. Two buffers need 8 + 2 * 16 = 40
// bytes; the 8 is mNumberBuffers plus padding that aligns the pointer in AudioBuffer.
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1]; // as many as mNumberBuffers
};
static_assert(sizeof(AudioBufferList) == 24 && offsetof(AudioBufferList, mBuffers) == 8);

typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                     AudioBufferList* ioData);

// The value of kAudioUnitProperty_SetRenderCallback. inputProcRefCon comes back as the callback's
// first argument, so what it points to must outlive the callback's use.
struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};

struct AudioUnitConnection {
    AudioUnit sourceAudioUnit;
    UInt32 sourceOutputNumber;
    UInt32 destInputNumber;
};

// Signed because negative counts are wildcards: {-1, -1} accepts any channel count as long as
// input and output match.
struct AUChannelInfo {
    SInt16 inChannels;
    SInt16 outChannels;
};

// Host callbacks for beat, musical time and transport; absent ones are null.
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* inHostUserData, Float64* outCurrentBeat,
                                                 Float64* outCurrentTempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void* inHostUserData, UInt32* outDeltaSampleOffsetToNextBeat,
                                                        Float32* outTimeSigNumerator, UInt32* outTimeSigDenominator,
                                                        Float64* outCurrentMeasureDownBeat);
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
                                                   Boolean* outTransportStateChanged,
                                                   Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                                   Float64* outCycleStartBeat, Float64* outCycleEndBeat);

// hostUserData is the first argument to each of the three callbacks, and a component has to test
// each pointer for null before calling it.
struct HostCallbackInfo {
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
};

enum : UInt32 {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_CustomUnit = 26,
};

// Single bits, not listed in bit order, so check the whole list before adding one. The unsigned 1u
// matters for bit 31, which a signed shift would turn negative.
enum : UInt32 {
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21,
    kAudioUnitParameterFlag_HasClump = 1u << 20,
    kAudioUnitParameterFlag_IsHighResolution = 1u << 23,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

// The flags say how to read the rest: cfNameString counts only with HasCFNameString, clumpID only
// with HasClump, and CFNameRelease passes the duty to release cfNameString to the receiver.
struct AudioUnitParameterInfo {
    char name[52];
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    UInt32 unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    UInt32 flags;
};
// Alignment adds three gaps: 4 bytes after the 52-byte name, 4 after clumpID, and 4 after flags,
// which ends at 100.
static_assert(sizeof(AudioUnitParameterInfo) == 104);
static_assert(offsetof(AudioUnitParameterInfo, unitName) == 56 && offsetof(AudioUnitParameterInfo, clumpID) == 64 &&
              offsetof(AudioUnitParameterInfo, cfNameString) == 72 && offsetof(AudioUnitParameterInfo, unit) == 80 &&
              offsetof(AudioUnitParameterInfo, flags) == 96);

// Carries a request and its answer in one record: the host fills the in fields and the component
// writes outString.
struct AudioUnitParameterStringFromValue {
    AudioUnitParameterID inParamID;
    const AudioUnitParameterValue* inValue;
    CFStringRef outString;
};
static_assert(sizeof(AudioUnitParameterStringFromValue) == 24);

struct AudioUnitParameterNameInfo {
    UInt32 inID;
    SInt32 inDesiredLength;
    CFStringRef outName;
};
static_assert(sizeof(AudioUnitParameterNameInfo) == 16);

// The class array may run past one element. Its length follows from the property size: 16 bytes
// hold (16 - 8) / 8 = 1 class, 24 bytes hold 2.
struct AudioUnitCocoaViewInfo {
    CFURLRef mCocoaAUViewBundleLocation;
    CFStringRef mCocoaAUViewClass[1];
};
static_assert(sizeof(AudioUnitCocoaViewInfo) == 16);

// argCount counts the floats after it, so pitch and velocity alone make it 2.
struct MusicDeviceNoteParams {
    UInt32 argCount;
    Float32 mPitch;
    Float32 mVelocity;
};

// Notifications.
struct AudioUnitParameter {
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

struct AudioUnitProperty {
    AudioUnit mAudioUnit;
    AudioUnitPropertyID mPropertyID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

enum : UInt32 {
    kAudioUnitEvent_ParameterValueChange = 0,
    kAudioUnitEvent_BeginParameterChangeGesture = 1,
    kAudioUnitEvent_EndParameterChangeGesture = 2,
    kAudioUnitEvent_PropertyChange = 3,
};

// mEventType decides which union member is valid: mProperty for PropertyChange, mParameter for the
// value change and the two gesture events.
struct AudioUnitEvent {
    UInt32 mEventType;
    union {
        AudioUnitParameter mParameter;
        AudioUnitProperty mProperty;
    } mArgument;
};

typedef struct AUListenerBase* AUEventListenerRef;
typedef AUEventListenerRef AUParameterListenerRef;

// Receives the refCon given to AudioUnitAddPropertyListener and only the property's identity; a
// listener that needs the new value fetches it with AudioUnitGetProperty.
typedef void (*AudioUnitPropertyListenerProc)(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement);
