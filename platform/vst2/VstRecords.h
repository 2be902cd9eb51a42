/*
 * Defines the memory that VST 2 opcodes point at through their ptr argument or result. Event
 * records share a common head, so a reader looks at the type first and then casts to the matching
 * record. Several records carry flag bits that say which of their other fields hold something.
 * Text fields are fixed arrays sized by the constants of VstTypes.h, so changing one of those
 * moves the fields behind it and trips the asserts here.
 */
#pragma once
// Records passed by pointer between a VST 2 host and a plug-in: events,
// time information, pin and parameter properties, editor rectangle and key
// code, speaker arrangements and variable IO. Layouts are those of 64-bit
// Linux, each checked by static_asserts.

#include "platform/vst2/VstTypes.h"

// ---- Events ---------------------------------------------------------------

enum VstEventTypes : VstInt32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

enum VstMidiEventFlags : VstInt32 {
    kVstMidiEventIsRealtime = 1 << 0,  // play at once, the position is only a hint
};

// The common head of the event records. A list holds pointers to this type, and type says whether
// the memory is really a VstMidiEvent or a VstMidiSysexEvent.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;  // size of the record after these two fields
    // Position of the event in sample frames, counted from the start of the block that follows.
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};
static_assert(sizeof(VstEvent) == 32);
static_assert(offsetof(VstEvent, deltaFrames) == 8 && offsetof(VstEvent, flags) == 12 &&
              offsetof(VstEvent, data) == 16);

// Repeats the four head fields of VstEvent at the same offsets and has the same 32 bytes, with its
// own fields lying where data is.
struct VstMidiEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // The raw MIDI message, status byte first. Plain char may be signed, so cast to an unsigned
    // type before comparing with values such as 0x90.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, type) == 0 && offsetof(VstMidiEvent, byteSize) == 4 &&
              offsetof(VstMidiEvent, deltaFrames) == 8 && offsetof(VstMidiEvent, flags) == 12 &&
              offsetof(VstMidiEvent, noteLength) == 16 && offsetof(VstMidiEvent, noteOffset) == 20 &&
              offsetof(VstMidiEvent, midiData) == 24 && offsetof(VstMidiEvent, detune) == 28 &&
              offsetof(VstMidiEvent, noteOffVelocity) == 29 && offsetof(VstMidiEvent, reserved1) == 30 &&
              offsetof(VstMidiEvent, reserved2) == 31);

// At 48 bytes it is larger than VstEvent, so copying one through a VstEvent value would cut it off
// after 32 bytes and lose the dump pointer.
struct VstMidiSysexEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    // Begins at 24, not 20: four bytes of padding follow dumpBytes to align the 8-byte field.
    VstIntPtr resvd1;
    // The dump lies outside the record, with its length in dumpBytes, so it has to stay alive as
    // long as the event is in use.
    char* sysexDump;
    VstIntPtr resvd2;
};
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16 && offsetof(VstMidiSysexEvent, resvd1) == 24 &&
              offsetof(VstMidiSysexEvent, sysexDump) == 32 && offsetof(VstMidiSysexEvent, resvd2) == 40);

// A block of events; the host allocates as many pointers as numEvents says.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // Two is only the declared size. A list of 5 needs 16 + 5 * 8 = 56 bytes, so neither sizeof
    // nor a plain copy of the struct covers a longer list.
    VstEvent* events[2];
};
static_assert(sizeof(VstEvents) == 32);
static_assert(offsetof(VstEvents, numEvents) == 0 && offsetof(VstEvents, reserved) == 8 &&
              offsetof(VstEvents, events) == 16);

// ---- Time information -----------------------------------------------------

enum VstTimeInfoFlags : VstInt32 {
    // The low bits describe the transport and automation state. The bits named Valid, from 1 << 8
    // on, say which fields of VstTimeInfo are filled in, so a reader checks the bit before it uses
    // the field.
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// The SMPTE frame rates of VstTimeInfo::smpteFrameRate.
enum VstSmpteFrameRate : VstInt32 {
    kVstSmpte24fps = 0,
    kVstSmpte25fps = 1,
    kVstSmpte2997fps = 2,
    kVstSmpte30fps = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    // The numbering jumps from 7 to 10, so these values have to be written out rather than
    // counted.
    kVstSmpte239fps = 10,
    kVstSmpte249fps = 11,
    kVstSmpte599fps = 12,
    kVstSmpte60fps = 13,
};

// Eight doubles fill the first 64 bytes and six 32-bit integers the other 24, which gives 88 with
// no padding.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    // Song position in quarter notes. At a steady 120 beats per minute and 48000 Hz, sample 48000
    // is at 48000 / 48000 * 120 / 60 = 2.0.
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, samplePos) == 0 && offsetof(VstTimeInfo, sampleRate) == 8 &&
              offsetof(VstTimeInfo, nanoSeconds) == 16 && offsetof(VstTimeInfo, ppqPos) == 24 &&
              offsetof(VstTimeInfo, tempo) == 32 && offsetof(VstTimeInfo, barStartPos) == 40 &&
              offsetof(VstTimeInfo, cycleStartPos) == 48 && offsetof(VstTimeInfo, cycleEndPos) == 56 &&
              offsetof(VstTimeInfo, timeSigNumerator) == 64 && offsetof(VstTimeInfo, timeSigDenominator) == 68 &&
              offsetof(VstTimeInfo, smpteOffset) == 72 && offsetof(VstTimeInfo, smpteFrameRate) == 76 &&
              offsetof(VstTimeInfo, samplesToNextClock) == 80 && offsetof(VstTimeInfo, flags) == 84);

// ---- Pins and parameters --------------------------------------------------

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    // Says that arrangementType holds a value to go by.
    kVstPinUseSpeaker = 1 << 2,
};

// 64 bytes of label, two integers, 8 bytes of short label and 48 spare bytes make 128. A new field
// would have to be taken out of future to keep that size.
struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64 && offsetof(VstPinProperties, arrangementType) == 68 &&
              offsetof(VstPinProperties, shortLabel) == 72 && offsetof(VstPinProperties, future) == 80);

// Each Uses or Supports bit vouches for a group of fields in VstParameterProperties, for example
// kVstParameterUsesFloatStep for the three float steps. Fields without their bit are not to be
// relied on.
enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    // Four 16-bit fields fill bytes 104 to 111, reserved being the last of them, which keeps
    // categoryLabel at 112.
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, smallStepFloat) == 4 &&
              offsetof(VstParameterProperties, largeStepFloat) == 8 && offsetof(VstParameterProperties, label) == 12 &&
              offsetof(VstParameterProperties, flags) == 76 && offsetof(VstParameterProperties, minInteger) == 80 &&
              offsetof(VstParameterProperties, maxInteger) == 84 && offsetof(VstParameterProperties, stepInteger) == 88 &&
              offsetof(VstParameterProperties, largeStepInteger) == 92 &&
              offsetof(VstParameterProperties, shortLabel) == 96 &&
              offsetof(VstParameterProperties, displayIndex) == 104 &&
              offsetof(VstParameterProperties, category) == 106 &&
              offsetof(VstParameterProperties, numParametersInCategory) == 108 &&
              offsetof(VstParameterProperties, reserved) == 110 &&
              offsetof(VstParameterProperties, categoryLabel) == 112 &&
              offsetof(VstParameterProperties, future) == 136);

// ---- Editor ---------------------------------------------------------------

struct ERect {
    // The order is top, left, bottom, right, so a brace list in x, y order would transpose the
    // rectangle. Width is right - left and height is bottom - top, in 16-bit numbers.
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};
static_assert(sizeof(ERect) == 8);
static_assert(offsetof(ERect, left) == 2 && offsetof(ERect, bottom) == 4 && offsetof(ERect, right) == 6);

// A key for effEditKeyDown/effEditKeyUp: index = character, value = virtual
// key, opt = modifier bits.
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};
// The fields take 6 bytes; two bytes of padding at the end round the record up to the 4-byte
// alignment of character.
static_assert(sizeof(VstKeyCode) == 8);
static_assert(offsetof(VstKeyCode, virt) == 4 && offsetof(VstKeyCode, modifier) == 5);

// ---- Speakers and variable IO ---------------------------------------------

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;
    char future[28];
};
static_assert(sizeof(VstSpeakerProperties) == 112);
static_assert(offsetof(VstSpeakerProperties, name) == 16 && offsetof(VstSpeakerProperties, type) == 80 &&
              offsetof(VstSpeakerProperties, future) == 84);

// Holds up to eight speakers inline; larger arrangements are allocated with
// room for numChannels entries (AudioEffectX::allocateArrangement).
struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    // Eight entries give 8 + 8 * 112 = 904 bytes. An arrangement of 10 channels needs 8 + 10 * 112
    // = 1128, so copy by numChannels, not by sizeof.
    VstSpeakerProperties speakers[8];
};
static_assert(sizeof(VstSpeakerArrangement) == 904);
static_assert(offsetof(VstSpeakerArrangement, numChannels) == 4 && offsetof(VstSpeakerArrangement, speakers) == 8);

// Carries separate sample counts for input and output, for processing where the two may differ.
struct VstVariableIo {
    float** inputs;
    float** outputs;
    VstInt32 numSamplesInput;
    VstInt32 numSamplesOutput;
    // This field and the next are pointers so that the plug-in can report back how many samples it
    // took in and put out.
    VstInt32* numSamplesInputProcessed;
    VstInt32* numSamplesOutputProcessed;
};
static_assert(sizeof(VstVariableIo) == 40);
static_assert(offsetof(VstVariableIo, numSamplesInput) == 16 && offsetof(VstVariableIo, numSamplesOutput) == 20 &&
              offsetof(VstVariableIo, numSamplesInputProcessed) == 24 &&
              offsetof(VstVariableIo, numSamplesOutputProcessed) == 32);

// Records of the offline, MIDI program, file selector and patch-info
// operations. Nothing in the system looks into them: they pass between host
// and plug-in by pointer only, so they stay incomplete here.
struct VstOfflineTask;
struct VstAudioFile;
struct MidiProgramName;
struct MidiProgramCategory;
struct MidiKeyName;
struct VstFileSelect;
struct VstPatchChunkInfo;
typedef VstInt32 VstOfflineOption;
