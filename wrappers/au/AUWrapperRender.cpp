// The real-time side: host MIDI into VST 2 events, render calls into the
// core's processing with its time information, and the idle timer. MIDI,
// SysEx and render calls may come on the audio thread: what they log waits
// in the real-time ring until the main thread's report timer hands it to
// the log.
#include "wrappers/au/AUWrapper.h"

#include "plugin/util/MidiShape.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/RealTimeLog.h"

#include <cstring>
#include "plugin/util/StepLog.h"

namespace {

// The time stamp's SMPTE type -> the VST 2 frame-rate code.
VstInt32 SmpteFrameRate(UInt32 type)
{
    static constexpr VstInt32 kRates[] = {0, 1, 5, 3, 2, 4};
    return type < sizeof kRates / sizeof kRates[0] ? kRates[type] : 0;
}

// Clears the rendering flag however the render call ends.
class CRenderingScope {
public:
    explicit CRenderingScope(std::atomic<bool>& flag) : mFlag(flag) { mFlag = true; }
    ~CRenderingScope() { mFlag = false; }
    CRenderingScope(const CRenderingScope&) = delete;
    CRenderingScope& operator=(const CRenderingScope&) = delete;

private:
    std::atomic<bool>& mFlag;
};

} // namespace

// ---- MIDI
//
// A host's note or message reaches the core as it was sent or not at all:
// the core takes channel messages on channels 0-15 with data bytes below
// 0x80. A group above 15, a pitch, velocity or data value outside 0-127, or
// a status that is no channel message would reach it as another message (the
// group's bits merged into the status, a value's eighth bit making a status
// byte); such an event is refused, counted and logged from the main thread.
//
// | entry            | refused (counted)                                   | answer                               |
// |------------------|-----------------------------------------------------|--------------------------------------|
// | StartNote        | group > 15; pitch or velocity not in 0 <= v < 128    | kAudioUnitErr_InvalidElement (group), |
// |                  | (NaN included); fractions are cut as before          | else kAudioUnitErr_InvalidPropertyValue |
// | StopNote         | group > 15; note ID > 127                            | as StartNote                         |
// | MIDIEvent        | status not 0x80-0xEF; a data value the kind uses > 127 | kAudioUnitErr_InvalidPropertyValue |
// | HandleMidiEvent  | channel > 15; status not 0x80-0xE0; data byte > 127  | kAudioUnitErr_InvalidPropertyValue   |
// | every entry      | no core: kAudioUnitErr_Uninitialized, nothing counted; else noErr and the event queued |
// Tests: MidiRender.NotesAndMessagesTheCoreCannotTakeAsSentAreRefusedAndCounted (every row, on the test
// core: before, a note in group 32 reached the core as a controller change and a velocity of 200 as 0xC8).

namespace {

bool IsMidiValue(Float32 value)
{
    return value >= 0.0f && value < 128.0f;
}

} // namespace

OSStatus AUWrapper::StartNote(MusicDeviceInstrumentID, MusicDeviceGroupID group, NoteInstanceID* outNoteInstanceID,
                              UInt32 offsetSampleFrame, const MusicDeviceNoteParams& params)
{
    if (!mPlugIn)
        return kAudioUnitErr_Uninitialized;
    if (group > 15 || !IsMidiValue(params.mPitch) || !IsMidiValue(params.mVelocity)) {
        mRefusedMidi.fetch_add(1, std::memory_order_relaxed);
        return group > 15 ? kAudioUnitErr_InvalidElement : kAudioUnitErr_InvalidPropertyValue;
    }
    const UInt8 pitch = UInt8(params.mPitch);
    if (outNoteInstanceID)
        *outNoteInstanceID = NoteInstanceID(pitch);
    return HandleMidiEvent(0x90, UInt8(group), pitch, UInt8(params.mVelocity), offsetSampleFrame);
}

OSStatus AUWrapper::StopNote(MusicDeviceGroupID group, NoteInstanceID noteInstanceID, UInt32 offsetSampleFrame)
{
    if (!mPlugIn)
        return kAudioUnitErr_Uninitialized;
    if (group > 15 || noteInstanceID > 127) {
        mRefusedMidi.fetch_add(1, std::memory_order_relaxed);
        return group > 15 ? kAudioUnitErr_InvalidElement : kAudioUnitErr_InvalidPropertyValue;
    }
    return HandleMidiEvent(0x90, UInt8(group), UInt8(noteInstanceID), 0, offsetSampleFrame);
}

OSStatus AUWrapper::MIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame)
{
    const int data = status <= 0xFF ? midishape::ChannelDataBytes(UInt8(status)) : 0;
    if (IsInitialized() && mPlugIn && (data == 0 || data1 > 127 || (data == 2 && data2 > 127))) {
        mRefusedMidi.fetch_add(1, std::memory_order_relaxed);
        return kAudioUnitErr_InvalidPropertyValue;
    }
    return MusicDeviceBase::MIDIEvent(status, data1, data2, offsetSampleFrame);
}

OSStatus AUWrapper::ForwardMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 offsetSampleFrame)
{
    return HandleMidiEvent(status, channel, data1, data2, offsetSampleFrame);
}

OSStatus AUWrapper::HandleMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 offsetSampleFrame)
{
    if (!mPlugIn)
        return kAudioUnitErr_Uninitialized;
    const int data = (status & 0x0F) == 0 ? midishape::ChannelDataBytes(status) : 0;
    if (channel > 15 || data == 0 || data1 > 127 || (data == 2 && data2 > 127)) {
        mRefusedMidi.fetch_add(1, std::memory_order_relaxed);
        return kAudioUnitErr_InvalidPropertyValue;
    }
    const CRealTimeLogScope realTime;
    if (!mEvents.AppendMidi(UInt8(status | channel), data1, data2, offsetSampleFrame, mDualScheduling)) {
        // The queue counts it; what it ends is owed to the core.
        const uint8_t midi[3] = {UInt8(status | channel), data1, data2};
        mCoreEvents.Dropped(midi, false);
    }
    return noErr;
}

OSStatus AUWrapper::HandleSysEx(const UInt8* data, UInt32 length)
{
    if (!mPlugIn || !data)
        return noErr;
    const CRealTimeLogScope realTime;
    debug("AudioUnit Sysex received\n");
    mEvents.AppendSysEx(data, length);
    return noErr;
}

void AUWrapper::ReportAudioThread()
{
    handOverRealTimeLines();
    if (const uint64_t refused = mRefusedMidi.load(std::memory_order_relaxed); refused != mRefusedMidiTold) {
        debug("ERROR: %llu MIDI events from the host refused: a group above 15, a value above 127 or a status the "
              "core cannot take would not reach it as sent\n",
              static_cast<unsigned long long>(refused - mRefusedMidiTold));
        mRefusedMidiTold = refused;
    }
    if (const uint64_t moved = mCoreEvents.TakeMoved())
        debug("ERROR: %llu MIDI events from the host had an offset outside their render call; they were moved into "
              "it\n",
              static_cast<unsigned long long>(moved));
    if (const uint64_t dropped = mEvents.TakeDropped())
        debug("ERROR: %llu MIDI events dropped: more arrived between two render calls than the queue holds, or a "
              "SysEx dump was longer than %u bytes\n",
              static_cast<unsigned long long>(dropped), unsigned(wrappers::au::CAUEventQueue::kLargestSysEx));
}

// ---- rendering
//
// What one render call writes and what the host's MIDI since the last
// render call becomes, by the state the host left the unit in (the rule of
// what the core gets of the host's MIDI: wrappers/common/CoreEvents.h):
//
// | host state at the render call                   | outputs                       | the MIDI since the last call     | test |
// |-------------------------------------------------|-------------------------------|----------------------------------|------|
// | initialised, a core, frames within the slice    | the core's audio; channels    | to the core in this call, held   | a    |
// | size                                            | the core has no output for    | inside the call's frames, in time|      |
// |                                                 | silent                        | order (dual scheduling: raised to|      |
// |                                                 |                               | the previous event first)        |      |
// | the core suspended (a restore's bracket, Reset) | the core's silence            | to the core in this call         | b    |
// | no core                                         | silence                       | refused when sent (no core)      | c    |
// | frames beyond the slice size, or uninitialised  | refused by the SDK            | waits for the next render call   | d    |
// |                                                 | (TooManyFramesToProcess,      |                                  |      |
// |                                                 | Uninitialized): nothing given |                                  |      |
// | fewer output buses than the core's pairs        | refused (InvalidElement)      | handed to the core first         | e    |
// | more than 1,024 events since the last call      | as above                      | the rest dropped when sent, the  | f    |
// |                                                 |                               | notes they end ended in this call|      |
// | bypass, rate or slice size changed between      | as the rows above             | as above                         | g    |
// | calls                                           |                               |                                  |      |
//
// Tests: a: MidiRender.NotesReachTheCoreWithNoteOffAsVelocityZero,
// MidiRender.OffsetsOutsideTheCallOrOutOfOrderReachTheCoreInsideItInTimeOrder; b:
// State.ARenderDuringASaveOrABlockSizeChangeIsTheCores; c: Component.WithoutACoreItOpensAndStaysSilent; d: the
// generated sequences below (a call beyond the slice size); e:
// MidiRender.ARenderThatFailsOnAMissingBusStillEndsRendering; f:
// MidiRender.OnlyMoreEventsThanTheRingHoldsBetweenTwoRendersAreDropped,
// MidiRender.ANoteEndTheFullQueueDropsIsEndedInTheNextRender; every row over generated host sequences:
// MidiRender.EveryRenderWritesItsOutputsAndItsMidiReachesTheCoreInItOrEndsItsNotes.

OSStatus AUWrapper::Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    CRenderingScope rendering(mIsRendering);
    const CRealTimeLogScope realTime;
    mTimeStamp = timeStamp;
    const wrappers::au::CAUEventQueue::Cycle cycle(mEvents);
    const VstEvents* queued = cycle.Events();
    UpdateTimeInfo();
    if (!mPlugIn || !mEffect) {
        // Without a core: silence.
        for (UInt32 element = 0; element < GetScope(kAudioUnitScope_Output).GetNumberOfElements(); ++element) {
            AudioBufferList& list = GetOutput(element)->PrepareBuffer(frames);
            for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
                std::memset(list.mBuffers[i].mData, 0, frames * sizeof(float));
        }
        return noErr;
    }
    // The host's events after the ends the core is owed, inside the call.
    if (VstEvents* events = mCoreEvents.Block(queued ? queued->events : nullptr, queued ? queued->numEvents : 0,
                                              VstInt32(frames)))
        mPlugIn->processEvents(events);
    if (mEffect->numInputs > 0) {
        AUInputElement* input = GetScope(kAudioUnitScope_Input).GetElement(0) ? GetInput(0) : nullptr;
        if (input && input->PullInput(ioActionFlags, timeStamp, 0, frames) == noErr) {
            const AudioBufferList& list = input->GetBufferList();
            for (size_t i = 0; i < mInputs.size() && i < list.mNumberBuffers; ++i)
                mInputs[i] = static_cast<float*>(list.mBuffers[i].mData);
        }
    }
    UInt32 element = 0;
    UInt32 buffer = 0;
    AudioBufferList* list = nullptr;
    for (size_t i = 0; i < mOutputs.size(); ++i) {
        if (!list) // a missing element ends the call (kAudioUnitErr_InvalidElement)
            list = &GetOutput(element)->PrepareBuffer(frames);
        mOutputs[i] = buffer < list->mNumberBuffers ? static_cast<float*>(list->mBuffers[buffer].mData) : nullptr;
        if (!mOutputs[i])
            debug("Output %d is 0\n", int(i));
        if (++buffer >= list->mNumberBuffers) {
            ++element;
            buffer = 0;
            list = nullptr;
        }
    }
    SilenceBuffersBeyondTheCore(element, list ? buffer : 0, frames);
    if (mEffect->flags & effFlagsCanReplacing) {
        mPlugIn->processReplacing(mInputs.data(), mOutputs.data(), VstInt32(frames));
    } else {
        for (float* output : mOutputs)
            if (output)
                std::memset(output, 0, frames * sizeof(float));
        mPlugIn->process(mInputs.data(), mOutputs.data(), VstInt32(frames));
    }
    return noErr;
}

// The output buffers from (element, buffer) on, which no core output
// writes: silent for the call.
void AUWrapper::SilenceBuffersBeyondTheCore(UInt32 element, UInt32 buffer, UInt32 frames)
{
    const UInt32 elements = GetScope(kAudioUnitScope_Output).GetNumberOfElements();
    for (; element < elements; ++element, buffer = 0) {
        AudioBufferList& list = GetOutput(element)->PrepareBuffer(frames);
        for (; buffer < list.mNumberBuffers; ++buffer)
            if (list.mBuffers[buffer].mData)
                std::memset(list.mBuffers[buffer].mData, 0, frames * sizeof(float));
    }
}

void AUWrapper::UpdateTimeInfo()
{
    const VstInt32 previousFlags = mTimeInfo.flags;
    const double previousPpq = mTimeInfo.ppqPos;
    VstInt32 flags = 0;
    mTimeInfo.sampleRate = mSampleRate;
    bool positionChanged = false;
    if (mTimeStamp.mFlags & kAudioTimeStampSampleTimeValid) {
        positionChanged = mTimeStamp.mSampleTime != mTimeInfo.samplePos;
        mTimeInfo.samplePos = mTimeStamp.mSampleTime;
    }
    if (mTimeStamp.mFlags & kAudioTimeStampHostTimeValid) {
        mTimeInfo.nanoSeconds = double(mTimeStamp.mHostTime);
        flags |= kVstNanosValid;
    }
    if (mTimeStamp.mFlags & kAudioTimeStampSMPTETimeValid) {
        mTimeInfo.smpteOffset = VstInt32(mTimeStamp.mSMPTETime.mCounter);
        mTimeInfo.smpteFrameRate = SmpteFrameRate(mTimeStamp.mSMPTETime.mType);
        flags |= kVstSmpteValid;
    }
    Float64 beat = 0.0, tempo = 0.0;
    if (CallHostBeatAndTempo(&beat, &tempo) == noErr) {
        mTimeInfo.tempo = tempo;
        mTimeInfo.ppqPos = beat;
        flags |= kVstTempoValid | kVstPpqPosValid;
    }
    UInt32 toNextBeat = 0, denominator = 0;
    Float32 numerator = 0.0f;
    Float64 downBeat = 0.0;
    if (CallHostMusicalTimeLocation(&toNextBeat, &numerator, &denominator, &downBeat) == noErr) {
        mTimeInfo.samplesToNextClock = VstInt32(toNextBeat * 24);
        mTimeInfo.timeSigNumerator = VstInt32(numerator);
        mTimeInfo.timeSigDenominator = VstInt32(denominator);
        mTimeInfo.barStartPos = downBeat;
        flags |= kVstClockValid | kVstTimeSigValid | kVstBarsValid;
    }
    bool transportKnown = false;
    if (mHostReportsTransport) {
        Boolean playing = false, changed = false, cycling = false;
        Float64 sample = 0.0, cycleStart = 0.0, cycleEnd = 0.0;
        if (CallHostTransportState(&playing, &changed, &sample, &cycling, &cycleStart, &cycleEnd) == noErr) {
            transportKnown = true;
            if (changed) {
                debug("AudioUnit Transport Changed %s\n", playing ? "Play" : "Stop");
                debug("PPQ old: %4.4f new %4.4f\n", previousPpq, mTimeInfo.ppqPos);
            }
            if (playing)
                flags |= kVstTransportPlaying;
            if (changed)
                flags |= kVstTransportChanged;
            if (cycling)
                flags |= kVstTransportCycleActive;
            mTimeInfo.cycleStartPos = cycleStart;
            mTimeInfo.cycleEndPos = cycleEnd;
            flags |= kVstCyclePosValid;
            if (playing && !positionChanged)
                debug("AudioUnit: Sample Time *not* advanced\n");
        }
    }
    if (!transportKnown) {
        if (!positionChanged) {
            flags = previousFlags;
            debug("AudioUnit Sample Time identical\n");
        } else if (mTimeInfo.ppqPos != previousPpq) {
            flags |= kVstTransportPlaying;
            if (!(previousFlags & kVstTransportPlaying))
                flags |= kVstTransportChanged;
        } else if (previousFlags & kVstTransportPlaying) {
            flags |= kVstTransportChanged;
        }
    }
    mTimeInfo.flags = flags;
}

// ---- idle

OSStatus AUWrapper::Initialize()
{
    debug("%s called\n", "virtual ComponentResult AUWrapper::Initialize()");
    if (!mReportTimer)
        debugIfRefused(InstallEventLoopTimer(GetMainEventLoop(), double(0.005f), double(0.05f), ReportTimerProc, this,
                              &mReportTimer), "InstallEventLoopTimer");
    if (mPlugIn && mNeedIdle)
        NeedIdle();
    return noErr;
}

void AUWrapper::Cleanup()
{
    debug("%s called\n", "virtual void AUWrapper::Cleanup()");
    if (mReportTimer) {
        debugIfRefused(RemoveEventLoopTimer(mReportTimer), "RemoveEventLoopTimer");
        mReportTimer = nullptr;
    }
    ReportAudioThread();
    if (!mPlugIn)
        return;
    if (mIdleTimer) {
        debugIfRefused(RemoveEventLoopTimer(mIdleTimer), "RemoveEventLoopTimer");
        mIdleTimer = nullptr;
    }
    if (mIdleTimerProc) {
        DisposeEventLoopTimerUPP(mIdleTimerProc);
        mIdleTimerProc = nullptr;
    }
}

void AUWrapper::NeedIdle()
{
    if (mNeedIdle)
        return;
    mNeedIdle = true;
    if (!mIdleTimerProc)
        mIdleTimerProc = NewEventLoopTimerUPP(IdleTimerProc);
    if (!mIdleTimer)
        debugIfRefused(InstallEventLoopTimer(GetMainEventLoop(), double(0.005f), double(0.05f), mIdleTimerProc, this, &mIdleTimer), "InstallEventLoopTimer");
}

void AUWrapper::IdleTimerProc(EventLoopTimerRef, void* userData)
{
    if (auto* wrapper = static_cast<AUWrapper*>(userData))
        wrapper->Idle();
}

void AUWrapper::ReportTimerProc(EventLoopTimerRef, void* userData)
{
    if (auto* wrapper = static_cast<AUWrapper*>(userData))
        wrapper->ReportAudioThread();
}

void AUWrapper::Idle()
{
    ReportAudioThread();
    if (mPlugIn && mNeedIdle && !mIsRendering)
        mNeedIdle = mPlugIn->fxIdle() != 0;
}
