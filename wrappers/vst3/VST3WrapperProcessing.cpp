// The VST 3 wrapper's audio-thread side: processing set-up, each block's
// parameter changes and events as VST 2 MIDI events, the host's buses on the
// core's two inputs and eight outputs, and the time record the core asks
// for while it processes.
#include "wrappers/vst3/VST3Wrapper.h"

#include "plugin/shell/VSTPlugIn.h"
#include "plugin/shell/VendorSpecificCall.h"
#include "wrappers/vst3/HostState.h"
#include "wrappers/vst3/MidiValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
constexpr char kLinearKnobHost[] = "Fruity Wrapper";

// Every output channel the host gave, silent for the block, in the
// block's sample size.
void silenceHostOutputs(ProcessData& data)
{
    if (!data.outputs || data.numSamples <= 0)
        return;
    const size_t bytes = size_t(data.numSamples) * (data.symbolicSampleSize == kSample64 ? sizeof(Sample64)
                                                                                          : sizeof(Sample32));
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        // The two sample sizes share the channel array.
        void** channels = reinterpret_cast<void**>(bus.channelBuffers32);
        if (!channels)
            continue;
        for (int32 c = 0; c < bus.numChannels; ++c)
            if (channels[c])
                std::memset(channels[c], 0, bytes);
        bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
    }
}

// The channels the core has no output for (buses beyond its pairs,
// channels beyond a pair), silent for the block.
void silenceOutputsBeyond(ProcessData& data, VstInt32 coreOutputs)
{
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        for (int32 c = 0; bus.channelBuffers32 && c < bus.numChannels; ++c)
            if (bus.channelBuffers32[c] && (b >= coreOutputs / 2 || c >= 2))
                std::memset(bus.channelBuffers32[c], 0, sizeof(float) * size_t(data.numSamples));
    }
}

// The VST 2 SMPTE rate of a frame count with its pull-down and drop flags;
// -1 for a rate VST 2 has no code for.
VstInt32 smpteRate(const FrameRate& rate)
{
    const bool pullDown = rate.flags & FrameRate::kPullDownRate;
    const bool drop = rate.flags & FrameRate::kDropRate;
    switch (rate.framesPerSecond) {
    case 24:
        return pullDown ? kVstSmpte239fps : kVstSmpte24fps;
    case 25:
        return pullDown ? kVstSmpte249fps : kVstSmpte25fps;
    case 30:
        if (drop)
            return pullDown ? kVstSmpte2997dfps : kVstSmpte30dfps;
        return pullDown ? kVstSmpte2997fps : kVstSmpte30fps;
    case 60:
        return pullDown ? kVstSmpte599fps : kVstSmpte60fps;
    default:
        return -1;
    }
}

// The core's marks around one of the host's process calls.
class HostProcessCall {
public:
    explicit HostProcessCall(CVSTPlugIn& core) : mCore(core) { mark(kProcessCallBegins); }
    ~HostProcessCall() { mark(kProcessCallEnds); }
    HostProcessCall(const HostProcessCall&) = delete;
    HostProcessCall& operator=(const HostProcessCall&) = delete;

private:
    void mark(VstIntPtr which) { mCore.vendorSpecific(kMaker, which, nullptr, 0.0f); }
    CVSTPlugIn& mCore;
};
} // namespace

void VST3Wrapper::tellCoreSwitched(bool on)
{
    if (mCore)
        mCore->vendorSpecific(kMaker, on ? kSwitchedOn : kSwitchedOff, nullptr, 0.0f);
}

tresult VST3Wrapper::setProcessing(TBool state)
{
    // Processing switched on counts only while the plug-in is active; off,
    // it stays off through a deactivation until the host switches it on.
    if (!state) {
        mProcessingOff = true;
        tellCoreSwitched(false);
    } else if (mState.load() == 2) {
        mProcessingOff = false;
        tellCoreSwitched(true);
    }
    return SingleComponentEffect::setProcessing(state);
}

uint32 VST3Wrapper::getLatencySamples()
{
    return mEffect && mEffect->initialDelay > 0 ? uint32(mEffect->initialDelay) : 0;
}

tresult VST3Wrapper::setAudioPresentationLatencySamples(BusDirection dir, int32, uint32 latencyInSamples)
{
    if (dir != kOutput)
        return kNotImplemented;
    mOutputPresentationLatency = int32(latencyInSamples);
    return kResultOk;
}

VstInt32 VST3Wrapper::getCurrentProcessLevel() const
{
    switch (mProcessMode) {
    case kOffline:
        return kVstProcessLevelOffline;
    case kPrefetch:
        return kVstProcessLevelPrefetch;
    case kRealtime:
        return kVstProcessLevelRealtime;
    default:
        return kVstProcessLevelUnknown;
    }
}

tresult VST3Wrapper::setupProcessing(ProcessSetup& setup)
{
    // Inputs silent, outputs whatever the core leaves in them; made here, off
    // the audio thread.
    const int32 frames = std::max<int32>(setup.maxSamplesPerBlock, 0);
    bool made = true;
    for (auto& buffer : mScratchInputs)
        made &= bool(buffer = std::unique_ptr<float[]>(new (std::nothrow) float[size_t(frames) + 1]()));
    for (auto& buffer : mScratchOutputs)
        made &= bool(buffer = std::unique_ptr<float[]>(new (std::nothrow) float[size_t(frames) + 1]()));
    mScratchFrames = made ? frames : 0;

    if (mCore) {
        mCore->setBlockSize(setup.maxSamplesPerBlock);
        mCore->setSampleRate(float(setup.sampleRate));
        mCore->setProcessPrecision(setup.symbolicSampleSize == kSample64 ? kVstProcessPrecision64
                                                                          : kVstProcessPrecision32);
        if (mCore->getEditor()) {
            if (std::strcmp(mHostName, kLinearKnobHost) == 0)
                mKnobMode = kLinearMode;
            passKnobModeToEditor();
        }
    }
    mProcessMode = setup.processMode;
    return SingleComponentEffect::setupProcessing(setup);
}

// A host event reaches the core as it was sent or not at all: a channel
// outside 0-15, a key outside 0-127, a velocity or pressure that is no
// number, a legacy controller number or value that is no MIDI data byte
// would reach it as another message (a channel's bits in the status, a
// status byte as data). Such an event is refused and counted.
void VST3Wrapper::refuseHostEvent()
{
    mRefusedHostEvents.fetch_add(1, std::memory_order_relaxed);
}

void VST3Wrapper::addKeyEvent(uint8 status, int16 channel, int16 pitch, float value, int32 offset, int32 flags,
                              int8 detune, int32 length)
{
    if (channel < 0 || channel > 15 || pitch < 0 || pitch > 127 || std::isnan(value)) {
        refuseHostEvent();
        return;
    }
    const uint8 bytes[3] = {uint8(status + channel), uint8(pitch), vst3wrapper::midiData7(value)};
    addMidi(bytes, 3, offset, flags, detune, length);
}

void VST3Wrapper::addMidi(const uint8* bytes, int32 length, int32 offset, int32 flags, int8 detune, int32 noteLength)
{
    // A full list counts the drop (reported from the main thread); what the
    // event would have ended is owed to the core.
    if (!mEventList->addMidiEvent(bytes, length, offset, flags, detune, noteLength))
        mCoreEvents.Dropped(bytes, false);
}

void VST3Wrapper::addHostEvent(const Event& e)
{
    uint8 bytes[3] = {};
    switch (e.type) {
    case Event::kNoteOnEvent:
        addKeyEvent(0x90, e.noteOn.channel, e.noteOn.pitch, e.noteOn.velocity, e.sampleOffset, e.flags,
                    int8(e.noteOn.tuning), e.noteOn.length);
        return;
    case Event::kNoteOffEvent:
        addKeyEvent(0x80, e.noteOff.channel, e.noteOff.pitch, e.noteOff.velocity, e.sampleOffset, e.flags, 0, 0);
        return;
    case Event::kPolyPressureEvent:
        addKeyEvent(0xA0, e.polyPressure.channel, e.polyPressure.pitch, e.polyPressure.pressure, e.sampleOffset,
                    e.flags, 0, 0);
        return;
    case Event::kDataEvent:
        if (e.data.type == DataEvent::kMidiSysEx && e.data.bytes && e.data.size > 0 && e.data.size <= 0x7FFFFFFF)
            (void)mEventList->addSysexEvent(e.data.bytes, int32(e.data.size), e.sampleOffset); // a full list counts the drop, reported from the main thread
        return;
    case Event::kLegacyMIDICCOutEvent: {
        const LegacyMIDICCOutEvent& cc = e.midiCCOut;
        // A data value below 0 is a byte with the status bit.
        bool whole = cc.channel >= 0 && cc.channel <= 15 && cc.value >= 0;
        const uint8 channel = uint8(cc.channel);
        int32 length = 3;
        switch (cc.controlNumber) {
        case kAfterTouch:
            bytes[0] = uint8(0xD0 + channel), bytes[1] = uint8(cc.value), length = 2;
            break;
        case kPitchBend:
            bytes[0] = uint8(0xE0 + channel), bytes[1] = uint8(cc.value), bytes[2] = uint8(cc.value2);
            whole = whole && cc.value2 >= 0;
            break;
        case kCtrlProgramChange:
            bytes[0] = uint8(0xC0 + channel), bytes[1] = uint8(cc.value), length = 2;
            break;
        case kCtrlPolyPressure:
            bytes[0] = uint8(0xA0 + channel), bytes[1] = uint8(cc.value), bytes[2] = uint8(cc.value2);
            whole = whole && cc.value2 >= 0;
            break;
        default:
            bytes[0] = uint8(0xB0 + channel), bytes[1] = cc.controlNumber, bytes[2] = uint8(cc.value);
            whole = whole && cc.controlNumber < 128;
            break;
        }
        if (!whole) {
            refuseHostEvent();
            return;
        }
        addMidi(bytes, length, e.sampleOffset, 0, 0, 0);
        return;
    }
    default:
        return;
    }
}

// What one process call writes and what the host's events and parameter
// changes of the call become, by the state the host left the plug-in in
// (the rule of what the core gets of the host's MIDI:
// wrappers/common/CoreEvents.h). Every call writes every output channel the
// host gives, or nothing is there to write (no output bus).
//
// | host state at the call                          | outputs                    | events, parameter changes   | test |
// |-------------------------------------------------|----------------------------|-----------------------------|------|
// | active, set up, the block within the set-up's   | the core's audio (scratch  | to the core in the call,    | a    |
// | maximum, 32-bit samples                         | buffers for missing ones)  | held inside the block       |      |
// | inactive (the core suspended)                   | silence                    | to the core in the call     | b    |
// | active, never set up, or the block longer than  | silence (counted, logged   | to the core in the call     | c    |
// | the set-up's maximum                            | from the main thread)      |                             |      |
// | active, 64-bit samples (refused at set-up)      | silence, 64-bit            | to the core in the call     | c    |
// | no output bus, or a call without samples        | nothing to write           | to the core in the call     | d    |
// | no core (initialize failed, or terminated)      | silence                    | dropped: no core hears them | e    |
// | more events than the list holds                 | as above                   | the first 1,024 to the core;| f    |
// |                                                 |                            | the rest dropped, the notes |      |
// |                                                 |                            | they end ended next call    |      |
// | rate or set-up changed between calls            | as the rows above, at the  | as above                    | g    |
// |                                                 | new set-up                 |                             |      |
//
// Every call answers kResultOk: it wrote every output it was given.
// Tests: a: ProcessingTest.NotesBecomeMidiEventsWithOffsetsFlagsAndVelocities; b:
// ProcessingTest.AnInactiveInstanceRendersSilenceWithoutTheCore; c:
// ProcessingTest.EveryBlockTheCoreCannotRenderIsSilence (64-bit samples too);
// d: ProcessingTest.MissingBusesAndChannelsUseScratchBuffers; e:
// LifecycleTest.WithoutACoreInitializeFailsAndNothingReachesForOne, LifecycleTest.AProcessCallAfterTerminateWritesSilence,
// LifecycleTest.ATerminateDuringAProcessCallWaitsForTheBlock (terminate waits for the call under way); f:
// ProcessingReportTest.EventsBeyondTheListAreDroppedAndTheCountReachesTheLog; every row over generated host
// sequences: ProcessingTest.EveryCallWritesItsOutputsAndItsEventsReachTheCoreInItOrEndTheirNotes.
tresult VST3Wrapper::process(ProcessData& data)
{
    // After a failed initialize or after terminate there is no core to
    // reach: silence, and the events go nowhere (nothing sounds). The core
    // this call reaches stays until the call returns (terminate waits).
    const CAudioReaders::Read reach(mCoreUse);
    if (!reach || !mCore) {
        silenceHostOutputs(data);
        return kResultOk;
    }
    // A call with audio while the plug-in is active shows its processing on:
    // a host that switched processing off, deactivated and activated the
    // plug-in and then processes without switching it on again would leave
    // the core counting the plug-in off (the host's copies of reports then
    // taken for values of its own). A call without audio (parameters passed
    // while processing is off) shows nothing.
    if (data.numSamples > 0 && mState.load() == 2 && mProcessingOff.exchange(false))
        tellCoreSwitched(true);
    // The core hears where the host's call begins and ends: the host hands
    // the core's reports back in its next process call, and a value equal
    // to a report after that call is the host's own.
    const HostProcessCall call(*mCore);
    mProcessContext = data.processContext;

    // The main thread's values first: the block's own changes and events at
    // the same offset come after them.
    addMainThreadMidiValues();
    const int32 n = coreParameterCount();
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            const int32 points = queue ? queue->getPointCount() : 0;
            if (points <= 0)
                continue;
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(points - 1, offset, value) != kResultOk)
                continue;
            const ParamID id = queue->getParameterId();
            if (id < ParamID(n)) {
                mCore->setParameter(VstInt32(id), float(value));
            } else if (id >= kMidiControllerParamBase) {
                const ParamID v = id - kMidiControllerParamBase;
                const ParamID channel = v >> 12;
                if (channel < 16)
                    addMidiParameterEvent(int32(channel), int32(v & 0xFFF), value, offset);
            }
        }
    }

    if (IEventList* events = data.inputEvents) {
        const int32 count = events->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event e;
            if (events->getEvent(i, e) == kResultOk)
                addHostEvent(e);
        }
    }

    // The call's events, after the ends the core is owed; the block (its
    // SysEx records point at the host's bytes) lives until the list is
    // cleared before this call returns.
    const VstEvents* listed = mEventList->getVstEvents();
    if (VstEvents* block = mCoreEvents.Block(listed->events, listed->numEvents, std::max<int32>(data.numSamples, 0)))
        mCore->processEvents(block);
    mEventList->clear();
    renderCall(data);
    // The host's context lives for this call only.
    mProcessContext = nullptr;
    return kResultOk;
}

// The call's audio: the core's, or silence where the core cannot render it
// (the table above).
void VST3Wrapper::renderCall(ProcessData& data)
{
    const VstInt32 coreOutputs = std::min<VstInt32>(mEffect->numOutputs, kScratchOutputs);
    if (data.numOutputs <= 0 || !data.outputs || data.numSamples <= 0)
        return;
    // An inactive instance has its core suspended: the core renders no
    // audio then. Audio reaches the core only within the set-up's block
    // size (where the scratch buffers can stand in for what the host does
    // not give) and in 32-bit samples.
    if (mState.load() != 2 || coreOutputs <= 0 || data.numSamples > mScratchFrames ||
        data.symbolicSampleSize != kSample32) {
        if (mState.load() == 2)
            mSilentBlocks.fetch_add(1, std::memory_order_relaxed);
        silenceHostOutputs(data);
        return;
    }
    const VstInt32 coreInputs = mEffect->numInputs;
    float* inputs[kScratchInputs] = {};
    float* outputs[kScratchOutputs] = {};
    if (data.numInputs > 1 && data.inputs && coreInputs == 2) {
        const AudioBusBuffers& sidechain = data.inputs[1];
        for (int32 c = 0; c < 2 && c < sidechain.numChannels && sidechain.channelBuffers32; ++c)
            inputs[c] = sidechain.channelBuffers32[c];
    }
    for (int32 b = 0; b < data.numOutputs && b < coreOutputs / 2; ++b) {
        const AudioBusBuffers& bus = data.outputs[b];
        for (int32 c = 0; c < 2 && c < bus.numChannels && bus.channelBuffers32; ++c)
            outputs[2 * b + c] = bus.channelBuffers32[c];
    }
    // Output buses beyond the core's pairs, and channels beyond a pair, are
    // silent.
    silenceOutputsBeyond(data, coreOutputs);
    for (int32 c = 0; c < kScratchInputs; ++c)
        if (!inputs[c])
            inputs[c] = mScratchInputs[c].get();
    for (int32 c = 0; c < kScratchOutputs; ++c)
        if (!outputs[c])
            outputs[c] = mScratchOutputs[c].get();
    mCore->processReplacing(inputs, outputs, data.numSamples);
}

VstTimeInfo* VST3Wrapper::getTimeInfo(VstInt32 filter)
{
    const ProcessContext* context = mProcessContext;
    if (!context)
        return nullptr;
    constexpr uint32 kTransport = ProcessContext::kPlaying | ProcessContext::kCycleActive | ProcessContext::kRecording;
    const uint32 transport = context->state & kTransport;
    const bool changed = transport != mTransportBits;
    mTransportBits = transport;

    VstTimeInfo& t = mTimeInfo;
    // Each requested field: copied with its flag when the context has it,
    // else its flag cleared and the earlier value kept.
    const auto take = [&](VstInt32 bit, auto&& copy) {
        if (!(filter & bit))
            return;
        if (context->state & uint32(bit)) {
            copy();
            t.flags |= bit;
        } else {
            t.flags &= ~bit;
        }
    };
    take(kVstNanosValid, [&] { t.nanoSeconds = double(context->systemTime); });
    take(kVstPpqPosValid, [&] { t.ppqPos = context->projectTimeMusic; });
    take(kVstTempoValid, [&] { t.tempo = context->tempo; });
    take(kVstBarsValid, [&] { t.barStartPos = context->barPositionMusic; });
    take(kVstCyclePosValid, [&] {
        t.cycleStartPos = context->cycleStartMusic;
        t.cycleEndPos = context->cycleEndMusic;
    });
    take(kVstTimeSigValid, [&] {
        t.timeSigNumerator = context->timeSigNumerator;
        t.timeSigDenominator = context->timeSigDenominator;
    });
    take(kVstSmpteValid, [&] {
        t.smpteOffset = context->smpteOffsetSubframes;
        const VstInt32 rate = smpteRate(context->frameRate);
        if (rate >= 0)
            t.smpteFrameRate = rate;
    });
    if ((filter & kVstSmpteValid) && (context->state & ProcessContext::kSmpteValid) && smpteRate(context->frameRate) < 0)
        t.flags &= ~kVstSmpteValid;  // a rate VST 2 cannot name
    take(kVstClockValid, [&] { t.samplesToNextClock = context->samplesToNextClock; });

    t.flags &= ~(kVstTransportChanged | kVstTransportPlaying | kVstTransportCycleActive | kVstTransportRecording |
                 kVstAutomationWriting | kVstAutomationReading);
    t.flags |= VstInt32(transport);
    if (changed)
        t.flags |= kVstTransportChanged;
    t.samplePos = double(context->projectTimeSamples);
    t.sampleRate = context->sampleRate;
    return &t;
}
