/*
 * Implements the shared half of an audio unit: its buses, properties, life cycle and rendering,
 * leaving the sound and the extra properties to overrides. CreateElements fills the four scopes,
 * and the property, format and render calls work on those elements. The three Dispatch methods
 * answer the property IDs they know and hand the rest to GetPropertyInfo, GetProperty or
 * SetProperty, and a successful set is announced to the listeners. DoInitialize allocates buffers
 * and sets mInitialized, which DoRender requires and which blocks changes of bus count and sample
 * rate. A bad scope or element is thrown as an OSStatus that nothing here catches, so the caller
 * of these methods must turn it into a result.
 */
#include "platform/audiounit/sdk/AUBase.h"
#include "platform/system/Log.h"

#include "platform/audiounit/Components.h"

#include <algorithm>
#include <cstring>

// Only remembers the element counts; the scopes are filled later by CreateElements. A virtual call
// made from this constructor would not reach a derived class's override, so work that depends on
// overrides cannot be done here.
AUBase::AUBase(ComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups)
    : mComponentInstance(instance),
      mGlobal(*this, kAudioUnitScope_Global),
      mInputs(*this, kAudioUnitScope_Input),
      mOutputs(*this, kAudioUnitScope_Output),
      mGroups(*this, kAudioUnitScope_Group),
      mInitialInputs(numInputs),
      mInitialOutputs(numOutputs),
      mInitialGroups(numGroups)
{
}

AUBase::~AUBase() = default;

// Must run before anything that looks up an element. Further calls do nothing, so buses changed
// since through SetBusCount are not put back to the initial counts.
void AUBase::CreateElements()
{
    if (mElementsCreated)
        return;
    // Set before the elements are built, so a call that comes back here during the building
    // returns at once.
    mElementsCreated = true;
    const AudioStreamBasicDescription format = CanonicalFormat(44100.0, 2);
    mGlobal.SetNumberOfElements(1, format);
    mInputs.SetNumberOfElements(mInitialInputs, format);
    mOutputs.SetNumberOfElements(mInitialOutputs, format);
    mGroups.SetNumberOfElements(mInitialGroups, format);
}

// An unknown scope throws instead of returning null, so callers can use the reference directly, or
// call this only to have the scope checked.
AUScope& AUBase::GetScope(AudioUnitScope scope)
{
    switch (scope) {
    case kAudioUnitScope_Global:
        return mGlobal;
    case kAudioUnitScope_Input:
        return mInputs;
    case kAudioUnitScope_Output:
        return mOutputs;
    case kAudioUnitScope_Group:
        return mGroups;
    default:
        throw OSStatus(kAudioUnitErr_InvalidScope);
    }
}

// Never returns null, which is why callers chain straight onto the result.
AUElement* AUBase::SafeGetElement(AudioUnitScope scope, AudioUnitElement element)
{
    AUElement* found = GetScope(scope).GetElement(element);
    if (!found)
        throw OSStatus(kAudioUnitErr_InvalidElement);
    return found;
}

AUOutputElement* AUBase::GetOutput(AudioUnitElement element)
{
    // The cast gives null both for a missing element and for one of another type, so both end in
    // the same error.
    auto* output = dynamic_cast<AUOutputElement*>(mOutputs.GetElement(element));
    if (!output)
        throw OSStatus(kAudioUnitErr_InvalidElement);
    return output;
}

AUInputElement* AUBase::GetInput(AudioUnitElement element)
{
    auto* input = dynamic_cast<AUInputElement*>(mInputs.GetElement(element));
    if (!input)
        throw OSStatus(kAudioUnitErr_InvalidElement);
    return input;
}

// Output 0 stands for the whole unit. With no outputs the answer is 44100, the same rate
// CreateElements starts with, and nothing is thrown.
Float64 AUBase::GetSampleRate()
{
    AUElement* output = mOutputs.GetElement(0);
    return output ? output->GetStreamFormat().mSampleRate : 44100.0;
}

OSStatus AUBase::GetComponentDescription(ComponentDescription& description) const
{
    // The instance is passed where a component is expected; GetComponentInfo accepts either and
    // looks up the component behind it. The name is not asked for.
    return GetComponentInfo(reinterpret_cast<Component>(mComponentInstance), &description, nullptr);
}

// ---- defaults of the overridable operations

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement)
{
    return noErr;
}

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32&, Boolean&)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope scope, AudioUnitElement, const void*, UInt32)
{
    // Every property the SDK knows outside the global scope was dispatched.
    return scope == kAudioUnitScope_Global ? kAudioUnitErr_InvalidProperty : kAudioUnitErr_InvalidScope;
}

OSStatus AUBase::GetParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue&)
{
    return kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::SetParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue,
                              UInt32)
{
    return kAudioUnitErr_InvalidParameter;
}

// The default writes nothing, so DoRender then hands out whatever the output buffers already hold.
OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32)
{
    return noErr;
}

OSStatus AUBase::SetBusCount(AudioUnitScope scope, UInt32 count)
{
    // Buffers are allocated in DoInitialize for the elements that exist then; a bus added
    // afterwards would have none from that pass.
    if (mInitialized)
        return kAudioUnitErr_CannotDoInCurrentContext;
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
    // The rate is read before the scope is resized, so reducing the outputs to 0 still uses the
    // old output's rate. The count is the new total, not an increment.
    GetScope(scope).SetNumberOfElements(count, CanonicalFormat(GetSampleRate(), 2));
    return noErr;
}

OSStatus AUBase::SetConnection(const AudioUnitConnection& connection)
{
    // The input is chosen by the connection's own destInputNumber, not by the element the property
    // call was addressed to.
    GetInput(connection.destInputNumber)->SetConnection(connection);
    return noErr;
}

// A null list asks for the count alone. DispatchGetPropertyInfo and DispatchGetProperty both call
// it that way, so an override must set outCount without touching the list in that case.
OSStatus AUBase::GetParameterList(AudioUnitScope, AudioUnitParameterID*, UInt32& outCount)
{
    outCount = 0;
    return noErr;
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&)
{
    return kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::SaveState(CFPropertyListRef*)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::RestoreState(CFPropertyListRef)
{
    return kAudioUnitErr_InvalidProperty;
}

// Asked in two places: DispatchGetPropertyInfo reports the answer, and DispatchSetProperty refuses
// a new stream format when it is false. An override therefore changes both together.
bool AUBase::StreamFormatWritable(AudioUnitScope, AudioUnitElement)
{
    return !mInitialized;
}

// Returning 0 means the unit publishes no channel list, and DispatchGetPropertyInfo then reports
// the property as invalid. An override must accept a null pointer, which asks for the count only.
UInt32 AUBase::SupportedNumChannels(const AUChannelInfo**)
{
    return 0;
}

// Looks only at the format ID and the channel count. A unit that needs a certain sample layout or
// channel number has to check it in an override.
bool AUBase::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format)
{
    return format.mFormatID == kAudioFormatLinearPCM && format.mChannelsPerFrame > 0;
}

// Reached from a stream format set and, once for each bus, from ChangeSampleRate. The old format
// is unused here but lets an override compare the two.
OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                    const AudioStreamBasicDescription&, const AudioStreamBasicDescription& newFormat)
{
    SafeGetElement(scope, element)->SetStreamFormat(newFormat);
    return noErr;
}

void AUBase::SetMaxFramesPerSlice(UInt32 frames)
{
    mMaxFramesPerSlice = frames;
    // Before initialization storing the number is enough, since DoInitialize allocates with the
    // latest value. Afterwards the buffers must follow at once, because DoRender accepts up to
    // this many frames.
    if (mInitialized)
        AllocateBuffers();
}

// ---- life cycle

void AUBase::AllocateBuffers()
{
    for (AUScope* scope : {&mInputs, &mOutputs})
        for (UInt32 i = 0; i < scope->GetNumberOfElements(); ++i)
            if (AUIOElement* element = scope->GetIOElement(i))
                element->AllocateBuffer(mMaxFramesPerSlice);
}

OSStatus AUBase::DoInitialize()
{
    if (mInitialized)
        return noErr;
    // Comes before Initialize, so an override finds the buffers of its buses already allocated.
    AllocateBuffers();
    const OSStatus result = Initialize();
    // If Initialize fails, the unit stays uninitialized: DoRender keeps refusing, and a later
    // DoInitialize runs the whole sequence again.
    if (result == noErr) {
        mInitialized = true;
        // Forces the first DoRender after initialization to render, even if its sample time equals
        // the last one before the unit was cleaned up.
        mRendered = false;
    }
    return result;
}

void AUBase::DoCleanup()
{
    // Cleanup runs only to match a successful Initialize, so calling this twice, or on a unit that
    // never started, does nothing. The flag is still true while Cleanup runs.
    if (mInitialized)
        Cleanup();
    mInitialized = false;
}

// ---- properties

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         UInt32& outDataSize, Boolean& outWritable)
{
    // Read-only is the starting answer; the cases below touch it only where a set may be accepted.
    outWritable = false;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(CFPropertyListRef);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_SampleRate:
        outDataSize = sizeof(Float64);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        const OSStatus result = GetParameterList(scope, nullptr, count);
        // The size follows the current list: 3 parameters of 4 bytes each give 12.
        outDataSize = count * sizeof(AudioUnitParameterID);
        return result;
    }
    case kAudioUnitProperty_ParameterInfo:
        outDataSize = sizeof(AudioUnitParameterInfo);
        return noErr;
    case kAudioUnitProperty_StreamFormat:
        // Called only for its check: a missing element throws before a size is reported.
        SafeGetElement(scope, element);
        outDataSize = sizeof(AudioStreamBasicDescription);
        outWritable = StreamFormatWritable(scope, element);
        return noErr;
    case kAudioUnitProperty_ElementCount:
        // The result is dropped here too; an unknown scope throws.
        GetScope(scope);
        outDataSize = sizeof(UInt32);
        outWritable = scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
        return noErr;
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime:
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
        const UInt32 count = SupportedNumChannels(nullptr);
        if (count == 0)
            return kAudioUnitErr_InvalidProperty;
        outDataSize = count * sizeof(AUChannelInfo);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(AURenderCallbackStruct);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_MakeConnection:
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(AudioUnitConnection);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_HostCallbacks:
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(HostCallbackInfo);
        outWritable = true;
        return noErr;
    default:
        return GetPropertyInfo(id, scope, element, outDataSize, outWritable);
    }
}

// Takes no buffer size, so outData must have room for at least the size DispatchGetPropertyInfo
// reports for the same property, scope and element.
OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     void* outData)
{
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return SaveState(static_cast<CFPropertyListRef*>(outData));
    // The global scope has no rate of its own to report, so it is redirected to output 0 whatever
    // element was given. A request for global element 3 reads output 0, while input element 1
    // reads input 1.
    case kAudioUnitProperty_SampleRate:
        *static_cast<Float64*>(outData) = SafeGetElement(scope == kAudioUnitScope_Global ? kAudioUnitScope_Output : scope,
                                                         scope == kAudioUnitScope_Global ? 0 : element)
                                              ->GetStreamFormat()
                                              .mSampleRate;
        return noErr;
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        // This first call only obtains the count, which the second passes in along with the real
        // buffer. A refusal here is logged, and the result returned is that of the second call.
        platform::log::LogIfRefused(GetParameterList(scope, nullptr, count), "GetParameterList");
        return GetParameterList(scope, static_cast<AudioUnitParameterID*>(outData), count);
    }
    case kAudioUnitProperty_ParameterInfo:
        // For this property the element argument carries the parameter ID, not a bus number.
        return GetParameterInfo(scope, element, *static_cast<AudioUnitParameterInfo*>(outData));
    case kAudioUnitProperty_StreamFormat:
        *static_cast<AudioStreamBasicDescription*>(outData) = SafeGetElement(scope, element)->GetStreamFormat();
        return noErr;
    case kAudioUnitProperty_ElementCount:
        *static_cast<UInt32*>(outData) = GetScope(scope).GetNumberOfElements();
        return noErr;
    case kAudioUnitProperty_Latency:
        *static_cast<Float64*>(outData) = GetLatency();
        return noErr;
    case kAudioUnitProperty_TailTime:
        *static_cast<Float64*>(outData) = GetTailTime();
        return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
        // The override lends a pointer to its own list; the entries are copied out, so the caller
        // never holds that pointer.
        const AUChannelInfo* info = nullptr;
        const UInt32 count = SupportedNumChannels(&info);
        std::memcpy(outData, info, count * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        *static_cast<UInt32*>(outData) = mMaxFramesPerSlice;
        return noErr;
    case kAudioUnitProperty_HostCallbacks:
        *static_cast<HostCallbackInfo*>(outData) = mHostCallbacks;
        return noErr;
    // These two can be set but not read back.
    case kAudioUnitProperty_SetRenderCallback:
    case kAudioUnitProperty_MakeConnection:
        return kAudioUnitErr_InvalidProperty;
    default:
        return GetProperty(id, scope, element, outData);
    }
}

// Visits every input and output, changing only the rate and keeping the rest of each format. With
// 2 inputs and 1 output, setting 48000 makes three ChangeStreamFormat calls: input 0, input 1,
// output 0. The first refusal ends the loop, and buses already visited keep the new rate.
OSStatus AUBase::ChangeSampleRate(Float64 rate)
{
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        AUScope& elements = GetScope(scope);
        for (UInt32 i = 0; i < elements.GetNumberOfElements(); ++i) {
            const AudioStreamBasicDescription oldFormat = elements.GetElement(i)->GetStreamFormat();
            AudioStreamBasicDescription newFormat = oldFormat;
            newFormat.mSampleRate = rate;
            if (const OSStatus result = ChangeStreamFormat(scope, i, oldFormat, newFormat))
                return result;
        }
    }
    return noErr;
}

OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const void* inData, UInt32 inDataSize)
{
    OSStatus result = noErr;
    // Null or too short data fails; longer data passes and its surplus is ignored.
    const auto need = [&](size_t size) { return inData && inDataSize >= size; };
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        if (!need(sizeof(CFPropertyListRef)))
            return kAudioUnitErr_InvalidPropertyValue;
        result = RestoreState(*static_cast<const CFPropertyListRef*>(inData));
        break;
    case kAudioUnitProperty_SampleRate:
        if (!need(sizeof(Float64)))
            return kAudioUnitErr_InvalidPropertyValue;
        if (mInitialized)
            return kAudioUnitErr_CannotDoInCurrentContext;
        result = ChangeSampleRate(*static_cast<const Float64*>(inData));
        break;
    case kAudioUnitProperty_StreamFormat: {
        if (!need(sizeof(AudioStreamBasicDescription)))
            return kAudioUnitErr_InvalidPropertyValue;
        // A copy rather than a reference, so ChangeStreamFormat still sees the old values after
        // the element has changed. The lookup also comes first, so a missing element throws before
        // the other checks.
        const AudioStreamBasicDescription oldFormat = SafeGetElement(scope, element)->GetStreamFormat();
        const auto& newFormat = *static_cast<const AudioStreamBasicDescription*>(inData);
        if (!StreamFormatWritable(scope, element))
            return kAudioUnitErr_PropertyNotWritable;
        if (!ValidFormat(scope, element, newFormat))
            return kAudioUnitErr_FormatNotSupported;
        result = ChangeStreamFormat(scope, element, oldFormat, newFormat);
        break;
    }
    case kAudioUnitProperty_ElementCount:
        if (!need(sizeof(UInt32)))
            return kAudioUnitErr_InvalidPropertyValue;
        result = SetBusCount(scope, *static_cast<const UInt32*>(inData));
        break;
    case kAudioUnitProperty_MaximumFramesPerSlice:
        // The size test stands first so that the value is read only when it is there. Zero is
        // refused because DoRender would then reject every slice of one frame or more.
        if (!need(sizeof(UInt32)) || *static_cast<const UInt32*>(inData) == 0)
            return kAudioUnitErr_InvalidPropertyValue;
        SetMaxFramesPerSlice(*static_cast<const UInt32*>(inData));
        break;
    case kAudioUnitProperty_SetRenderCallback:
        if (!need(sizeof(AURenderCallbackStruct)))
            return kAudioUnitErr_InvalidPropertyValue;
        GetInput(element)->SetRenderCallback(*static_cast<const AURenderCallbackStruct*>(inData));
        break;
    case kAudioUnitProperty_MakeConnection:
        if (!need(sizeof(AudioUnitConnection)))
            return kAudioUnitErr_InvalidPropertyValue;
        result = SetConnection(*static_cast<const AudioUnitConnection*>(inData));
        break;
    case kAudioUnitProperty_HostCallbacks: {
        if (!inData)
            return kAudioUnitErr_InvalidPropertyValue;
        // Unlike the other properties this accepts a shorter structure. It starts zeroed and only
        // the bytes given are copied, so procs beyond them become null, which the CallHost methods
        // test for. The result replaces the old callbacks entirely: a size of 0 with non-null data
        // clears them all.
        HostCallbackInfo info{};
        std::memcpy(&info, inData, std::min<size_t>(inDataSize, sizeof info));
        mHostCallbacks = info;
        break;
    }
    default:
        result = SetProperty(id, scope, element, inData, inDataSize);
        break;
    }
    // Listeners hear only of sets that succeeded, including those handled by a SetProperty
    // override. The early returns above skip this.
    if (result == noErr)
        PropertyChanged(id, scope, element);
    return result;
}

OSStatus AUBase::AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    std::lock_guard lock(mListenerMutex);
    // Duplicates are kept: a proc added twice for one property is called twice for each change.
    mListeners.push_back({id, proc, refCon});
    return noErr;
}

void AUBase::PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    std::vector<Listener> listeners;
    {
        // The lock covers only the copy. Calling the procs while holding it would deadlock as soon
        // as one added a listener or set a property, since std::mutex cannot be locked again by
        // its owner. A listener added during a round is first called in the next.
        std::lock_guard lock(mListenerMutex);
        listeners = mListeners;
    }
    for (const Listener& listener : listeners)
        if (listener.id == id)
            listener.proc(listener.refCon, mComponentInstance, id, scope, element);
}

// ---- rendering

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 bus,
                          UInt32 frames, AudioBufferList* ioData)
{
    if (!mInitialized)
        return kAudioUnitErr_Uninitialized;
    // The bus buffers are allocated for mMaxFramesPerSlice frames, so a larger slice would overrun
    // them. A slice of exactly that size is accepted.
    if (frames > mMaxFramesPerSlice)
        return kAudioUnitErr_TooManyFramesToProcess;
    // Looked up before rendering, so a bad bus number throws without using up the slice.
    AUOutputElement* output = GetOutput(bus);
    // One render per time stamp: the other buses of the same slice take
    // what that render wrote.
    if (!mRendered || timeStamp.mSampleTime != mLastRenderSampleTime || !(timeStamp.mFlags & kAudioTimeStampSampleTimeValid)) {
        // With two buses pulled at sample time 512, the first call renders and the second goes
        // straight to the copy below. A stamp without a valid sample time cannot be compared, so
        // it renders on every call.
        mRendered = true;
        mLastRenderSampleTime = timeStamp.mSampleTime;
        if (const OSStatus result = Render(ioActionFlags, timeStamp, frames))
            return result;
    }
    // Without a buffer list the slice is still rendered and stays in the outputs' own buffers.
    if (!ioData)
        return noErr;
    const AudioBufferList& rendered = output->GetBufferList();
    // Only buffers both sides have are served: if the caller brings 3 and the output has 2, the
    // third is left untouched.
    const UInt32 buffers = std::min(ioData->mNumberBuffers, rendered.mNumberBuffers);
    for (UInt32 i = 0; i < buffers; ++i) {
        AudioBuffer& buffer = ioData->mBuffers[i];
        if (!buffer.mData) {
            // A null pointer asks for the unit's own memory, so nothing is copied. The caller only
            // borrows it: a later render may write over it, and AllocateBuffers may replace it.
            // The size counts one float per frame, so 512 frames give 2048 bytes.
            buffer.mData = rendered.mBuffers[i].mData;
            buffer.mDataByteSize = frames * sizeof(float);
        } else {
            // The caller's stated size limits the copy: room for 1024 bytes in a slice of 512
            // frames takes the first 256 samples.
            const UInt32 bytes = std::min<UInt32>(buffer.mDataByteSize, frames * sizeof(float));
            std::memcpy(buffer.mData, rendered.mBuffers[i].mData, bytes);
        }
    }
    return noErr;
}

// ---- host callbacks

OSStatus AUBase::CallHostBeatAndTempo(Float64* outBeat, Float64* outTempo)
{
    // When the host gave no such proc, the caller gets an error and the output arguments stay as
    // they were, so they must not be read without checking the result.
    if (!mHostCallbacks.beatAndTempoProc)
        return kAudioUnitErr_CannotDoInCurrentContext;
    return mHostCallbacks.beatAndTempoProc(mHostCallbacks.hostUserData, outBeat, outTempo);
}

OSStatus AUBase::CallHostMusicalTimeLocation(UInt32* outDeltaSampleOffsetToNextBeat, Float32* outTimeSigNumerator,
                                             UInt32* outTimeSigDenominator, Float64* outCurrentMeasureDownBeat)
{
    if (!mHostCallbacks.musicalTimeLocationProc)
        return kAudioUnitErr_CannotDoInCurrentContext;
    return mHostCallbacks.musicalTimeLocationProc(mHostCallbacks.hostUserData, outDeltaSampleOffsetToNextBeat,
                                                  outTimeSigNumerator, outTimeSigDenominator,
                                                  outCurrentMeasureDownBeat);
}

OSStatus AUBase::CallHostTransportState(Boolean* outIsPlaying, Boolean* outTransportStateChanged,
                                        Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                        Float64* outCycleStartBeat, Float64* outCycleEndBeat)
{
    // Each of these methods tests only its own proc, so a host may supply tempo but no transport
    // state, and success of one says nothing about the others.
    if (!mHostCallbacks.transportStateProc)
        return kAudioUnitErr_CannotDoInCurrentContext;
    return mHostCallbacks.transportStateProc(mHostCallbacks.hostUserData, outIsPlaying, outTransportStateChanged,
                                             outCurrentSampleInTimeLine, outIsCycling, outCycleStartBeat,
                                             outCycleEndBeat);
}
