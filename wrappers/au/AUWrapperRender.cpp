// The real-time side: host MIDI into VST 2 events, render calls into the
// core's processing with its time information, and the idle timer. MIDI,
// SysEx and render calls may come on the audio thread: what they log waits
// in the real-time ring until the main thread's report timer hands it to
// the log.
#include "wrappers/au/AUWrapper.h"

#include "plugin/shell/VSTPlugIn.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/RealTimeLog.h"

#include <cstring>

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

OSStatus AUWrapper::StartNote(MusicDeviceInstrumentID, MusicDeviceGroupID group, NoteInstanceID* outNoteInstanceID,
                              UInt32 offsetSampleFrame, const MusicDeviceNoteParams& params)
{
    const UInt8 pitch = UInt8(int(params.mPitch) & 0xFF);
    if (outNoteInstanceID)
        *outNoteInstanceID = NoteInstanceID(params.mPitch);
    return HandleMidiEvent(0x90, UInt8(group), pitch, UInt8(int(params.mVelocity) & 0xFF), offsetSampleFrame);
}

OSStatus AUWrapper::StopNote(MusicDeviceGroupID group, NoteInstanceID noteInstanceID, UInt32 offsetSampleFrame)
{
    return HandleMidiEvent(0x90, UInt8(group), UInt8(noteInstanceID), 0, offsetSampleFrame);
}

OSStatus AUWrapper::ForwardMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 offsetSampleFrame)
{
    return HandleMidiEvent(status, channel, data1, data2, offsetSampleFrame);
}

OSStatus AUWrapper::HandleMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 offsetSampleFrame)
{
    if (!mPlugIn)
        return kAudioUnitErr_Uninitialized;
    const CRealTimeLogScope realTime;
    mEvents.AppendMidi(UInt8(status | channel), data1, data2, offsetSampleFrame, mDualScheduling);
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
    if (const uint64_t dropped = mEvents.TakeDropped())
        debug("ERROR: %llu MIDI events dropped: more than the core's block holds arrived between two render calls\n",
              static_cast<unsigned long long>(dropped));
}

// ---- rendering

OSStatus AUWrapper::Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    CRenderingScope rendering(mIsRendering);
    const CRealTimeLogScope realTime;
    mTimeStamp = timeStamp;
    VstEvents* cycle = mEvents.Swap();
    UpdateTimeInfo();
    if (!mPlugIn || !mEffect) {
        // Without a core: silence.
        for (UInt32 element = 0; element < GetScope(kAudioUnitScope_Output).GetNumberOfElements(); ++element) {
            AudioBufferList& list = GetOutput(element)->PrepareBuffer(frames);
            for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
                std::memset(list.mBuffers[i].mData, 0, frames * sizeof(float));
        }
        mEvents.Rendered(cycle);
        return noErr;
    }
    if (cycle && cycle->numEvents > 0) {
        cycle->reserved = 0;
        mPlugIn->processEvents(cycle);
    }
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
    if (mEffect->flags & effFlagsCanReplacing) {
        mPlugIn->processReplacing(mInputs.data(), mOutputs.data(), VstInt32(frames));
    } else {
        for (float* output : mOutputs)
            if (output)
                std::memset(output, 0, frames * sizeof(float));
        mPlugIn->process(mInputs.data(), mOutputs.data(), VstInt32(frames));
    }
    mEvents.Rendered(cycle);
    return noErr;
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
        InstallEventLoopTimer(GetMainEventLoop(), double(0.005f), double(0.05f), ReportTimerProc, this,
                              &mReportTimer);
    if (mPlugIn && mNeedIdle)
        NeedIdle();
    return noErr;
}

void AUWrapper::Cleanup()
{
    debug("%s called\n", "virtual void AUWrapper::Cleanup()");
    if (mReportTimer) {
        RemoveEventLoopTimer(mReportTimer);
        mReportTimer = nullptr;
    }
    ReportAudioThread();
    if (!mPlugIn)
        return;
    if (mIdleTimer) {
        RemoveEventLoopTimer(mIdleTimer);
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
        InstallEventLoopTimer(GetMainEventLoop(), double(0.005f), double(0.05f), mIdleTimerProc, this, &mIdleTimer);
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
