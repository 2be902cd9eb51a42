/*
 * Carries one block of audio, automation and notes between a host and a plug-in through plain
 * structs and abstract classes. The host describes the format in ProcessSetup, then hands process
 * a ProcessData whose pointers lead to bus buffers, parameter queues, event lists and the
 * transport. Both sides are built separately, so field order, padding and the order of virtual
 * methods are the contract; the static asserts pin the struct half at compile time, with 8-byte
 * pointers.
 */
#pragma once
// The processing face of a VST 3 plug-in: set-up, the per-block data with
// buses, parameter changes, events and the transport context, and the
// presentation-latency extension.
#include "platform/vst3/FUnknown.h"

namespace Steinberg::Vst {

enum ProcessModes : int32 { kRealtime = 0, kPrefetch, kOffline };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 };

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};
// Three int32 fields end at byte 12; the 8-byte alignment of sampleRate adds 4 bytes of padding,
// giving 16 + 8 = 24.
static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16);

struct AudioBusBuffers {
    int32 numChannels = 0;
    // One bit per channel, bit 0 for channel 0: a stereo bus with both channels silent has the
    // value 3.
    uint64 silenceFlags = 0;
    // Both members share one pointer slot; symbolicSampleSize of the block tells which is meant,
    // and reading the other would take floats for doubles.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
    AudioBusBuffers() : channelBuffers32(nullptr) {}
};
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && offsetof(AudioBusBuffers, channelBuffers32) == 16);

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    // The nominal whole rate; the flags adjust it, so 29.97 drop-frame is 30 with kPullDownRate
    // and kDropRate both set, the value 3.
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    // Tells which of the fields below hold usable values as well as the transport state: 1026 is
    // kPlaying (2) plus kTempoValid (1024), so tempo may be read but the time signature may not.
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};
// Chord fills 4 bytes, which lets smpteOffsetSubframes follow at 92 with no gap;
// samplesToNextClock ends at 108 and alignment rounds the size up to 112.
static_assert(sizeof(ProcessContext) == 112);
static_assert(offsetof(ProcessContext, sampleRate) == 8 && offsetof(ProcessContext, systemTime) == 24 &&
              offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, tempo) == 72 &&
              offsetof(ProcessContext, timeSigNumerator) == 80 && offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);

// ---- events

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};
// The order differs from NoteOnEvent: noteId sits at byte 8 here and at byte 16 there, so a note
// must be read through the union member its type names.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};
struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };
    uint32 size;
    uint32 type;
    // Copying an Event copies this pointer and not the size bytes behind it.
    const uint8* bytes;
};
struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};
struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};
struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};
struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};
struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};
// A MIDI controller message in the legacy form; controller numbers above 127
// name channel pressure, pitch bend, program change and poly pressure.
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};
enum ControllerNumbers : int16 {
    kAfterTouch = 128,
    kPitchBend = 129,
    kCtrlProgramChange = 130,
    kCtrlPolyPressure = 131,
};

// A tagged union: type selects the member that is valid. The fields before it take 20 bytes,
// padded to 24 for the pointers and doubles inside, and the largest member adds 24, giving 48.
struct Event {
    enum EventFlags : uint16 { kIsLive = 1 << 0, kUserReserved1 = 1 << 14, kUserReserved2 = 1 << 15 };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(DataEvent) == 16 &&
              sizeof(PolyPressureEvent) == 12 && sizeof(NoteExpressionTextEvent) == 24 &&
              sizeof(LegacyMIDICCOutEvent) == 4);
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, sampleOffset) == 4 && offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
              offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    [[nodiscard]] virtual tresult getEvent(int32 index, Event& e) = 0;
    [[nodiscard]] virtual tresult addEvent(Event& e) = 0;
    static inline const UID iid{0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44};
};

// The changes of one parameter within a block, as points of sample offset and value; addPoint
// reports through index where the point was placed.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    [[nodiscard]] virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    [[nodiscard]] virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
    static inline const UID iid{0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA};
};

// Holds one queue per changed parameter; index counts queues and is not a ParamID, which the queue
// itself reports through getParameterId.
class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
    static inline const UID iid{0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D};
};

struct ProcessData {
    int32 processMode = 0;
    int32 symbolicSampleSize = kSample32;
    int32 numSamples = 0;
    // Counts buses, not channels: a stereo main input with a mono side chain gives numInputs 2,
    // with numChannels 2 and 1 in inputs[0] and inputs[1].
    int32 numInputs = 0;
    int32 numOutputs = 0;
    AudioBusBuffers* inputs = nullptr;
    AudioBusBuffers* outputs = nullptr;
    IParameterChanges* inputParameterChanges = nullptr;
    IParameterChanges* outputParameterChanges = nullptr;
    IEventList* inputEvents = nullptr;
    IEventList* outputEvents = nullptr;
    ProcessContext* processContext = nullptr;
};
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24 &&
              offsetof(ProcessData, inputParameterChanges) == 40 && offsetof(ProcessData, inputEvents) == 56 &&
              offsetof(ProcessData, processContext) == 72);

// Calls come in a fixed order: setupProcessing while the component is inactive, then
// IComponent::setActive, setProcessing and process for the blocks. numSamples of a block may be
// lower than maxSamplesPerBlock but not higher.
class IAudioProcessor : public FUnknown {
public:
    [[nodiscard]] virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    [[nodiscard]] virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    [[nodiscard]] virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    [[nodiscard]] virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    [[nodiscard]] virtual tresult setProcessing(TBool state) = 0;
    [[nodiscard]] virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
    static inline const UID iid{0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
};

class IAudioPresentationLatency : public FUnknown {
public:
    [[nodiscard]] virtual tresult setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex, uint32 latencyInSamples) = 0;
    static inline const UID iid{0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6};
};

} // namespace Steinberg::Vst
