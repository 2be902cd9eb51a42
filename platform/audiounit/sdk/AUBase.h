/*
 * Keeps the state a hosted unit needs between calls: four scopes of elements, the initialised
 * flag, the slice limit, the host's callbacks and the property listeners. AUComponentDispatch
 * calls either the non-virtual DoX and DispatchX methods or a virtual operation directly, and a
 * component changes behaviour by overriding the virtual ones. Construction takes two steps, the
 * constructor and then PostConstructor, before the instance gets its storage. Audio passes through
 * the buffers of the input and output elements.
 */
#pragma once
// The Audio Unit SDK's base class, compiled into each component: scopes and
// elements, canonical formats, the property dispatch with its standard
// properties, state plumbing, pulled input, output buffers and the host's
// callbacks. A component derives from it (through MusicDeviceBase for an
// instrument) and overrides the virtual operations it serves; every call
// reaches it through ComponentEntryPoint<T>::Dispatch.
#include "platform/audiounit/AudioUnitTypes.h"
#include "platform/audiounit/sdk/AUElement.h"
#include "platform/corefoundation/CFPropertyList.h"

#include <mutex>
#include <vector>

class AUBase {
public:
    // ComponentEntryPoint makes the object from the instance alone, so a component's own
    // constructor takes just that and supplies the counts here itself.
    AUBase(ComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups = 0);
    virtual ~AUBase();
    // The scopes and elements hold a reference to the AUBase they were made for, so those of a
    // copy would still refer to the original.
    AUBase(const AUBase&) = delete;
    AUBase& operator=(const AUBase&) = delete;

    // After construction: the elements, unless the component made them.
    virtual void PostConstructor() { CreateElements(); }
    // Creates the scopes' elements once, with the canonical stereo format.
    void CreateElements();

    // ---- operations a component overrides
    [[nodiscard]] virtual OSStatus Version() { return 0x00010000; }
    [[nodiscard]] virtual OSStatus Initialize() { return noErr; }
    virtual void Cleanup() {}
    [[nodiscard]] virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
    // An override answers for its own ids and passes the others to its base class, as
    // MusicDeviceBase does; without that the standard properties would vanish.
    [[nodiscard]] virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& outDataSize, Boolean& outWritable);
    // No size comes with outData, so an override must write no more than GetPropertyInfo reports
    // for the same id.
    [[nodiscard]] virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 void* outData);
    // Unlike GetProperty this is told the size of the caller's data, so an override can compare it
    // with the type it expects before reading inData.
    [[nodiscard]] virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* inData, UInt32 inDataSize);
    [[nodiscard]] virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue& outValue);
    [[nodiscard]] virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue value, UInt32 bufferOffset);
    // Gets neither the bus nor the host's buffer list, which stop at DoRender; an override reaches
    // its audio through GetOutput and GetInput.
    [[nodiscard]] virtual OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                            UInt32 frames);
    [[nodiscard]] virtual OSStatus SetBusCount(AudioUnitScope scope, UInt32 count);
    [[nodiscard]] virtual OSStatus SetConnection(const AudioUnitConnection& connection);
    [[nodiscard]] virtual OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* outList, UInt32& outCount);
    [[nodiscard]] virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info);
    [[nodiscard]] virtual OSStatus SaveState(CFPropertyListRef* outData);
    [[nodiscard]] virtual OSStatus RestoreState(CFPropertyListRef data);
    // In seconds, not frames, as is the tail time below.
    virtual Float64 GetLatency() { return 0.0; }
    virtual Float64 GetTailTime() { return 0.0; }
    virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
    // The table is handed out by pointer, so an override must give one that outlives the call,
    // such as a static array.
    virtual UInt32 SupportedNumChannels(const AUChannelInfo** outInfo);
    virtual bool ValidFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format);
    [[nodiscard]] virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                        const AudioStreamBasicDescription& oldFormat,
                                        const AudioStreamBasicDescription& newFormat);
    virtual void SetMaxFramesPerSlice(UInt32 frames);

    // ---- what the dispatcher calls
    [[nodiscard]] OSStatus DoInitialize();
    // Has no status to give: the dispatcher answers noErr to the uninitialise selector once this
    // returns.
    void DoCleanup();
    // The size reported here also sizes the dispatcher's temporary buffer when the host's own is
    // too small, so it has to cover everything the property writes.
    [[nodiscard]] OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& outDataSize, Boolean& outWritable);
    [[nodiscard]] OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 void* outData);
    [[nodiscard]] OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* inData, UInt32 inDataSize);
    // The host may pass buffers whose mData is null, which asks for the samples in the unit's own
    // storage.
    [[nodiscard]] OSStatus DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 bus,
                      UInt32 frames, AudioBufferList* ioData);
    // The refCon is kept as a plain pointer, so what it points at has to live as long as the
    // listener can be called.
    [[nodiscard]] OSStatus AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);
    // Tells the property's listeners that it changed.
    void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);

    // ---- helpers for components
    bool IsInitialized() const { return mInitialized; }
    ComponentInstance GetComponentInstance() const { return mComponentInstance; }
    UInt32 GetMaxFramesPerSlice() const { return mMaxFramesPerSlice; }
    // ComponentEntryPoint<T>::Dispatch turns the thrown status into the host's answer. Code that
    // runs outside a dispatch, such as a component's own thread, has to catch it itself.
    AUScope& GetScope(AudioUnitScope scope); // throws kAudioUnitErr_InvalidScope
    AUElement* SafeGetElement(AudioUnitScope scope, AudioUnitElement element);
    // Throw kAudioUnitErr_InvalidElement for an element that does not exist.
    AUOutputElement* GetOutput(AudioUnitElement element);
    // The element's buffers hold fresh input only after its PullInput has succeeded.
    AUInputElement* GetInput(AudioUnitElement element);
    Float64 GetSampleRate();
    // The registered description of this instance's component.
    [[nodiscard]] OSStatus GetComponentDescription(ComponentDescription& description) const;

    // The host's callbacks; an absent one answers kAudioUnitErr_CannotDoInCurrentContext.
    [[nodiscard]] OSStatus CallHostBeatAndTempo(Float64* outBeat, Float64* outTempo);
    [[nodiscard]] OSStatus CallHostMusicalTimeLocation(UInt32* outDeltaSampleOffsetToNextBeat, Float32* outTimeSigNumerator,
                                         UInt32* outTimeSigDenominator, Float64* outCurrentMeasureDownBeat);
    [[nodiscard]] OSStatus CallHostTransportState(Boolean* outIsPlaying, Boolean* outTransportStateChanged,
                                    Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                    Float64* outCycleStartBeat, Float64* outCycleEndBeat);

private:
    struct Listener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* refCon;
    };

    [[nodiscard]] OSStatus ChangeSampleRate(Float64 rate);
    void AllocateBuffers();

    ComponentInstance mComponentInstance;
    // Only the input and output scopes get elements with sample buffers; for the other two AUScope
    // makes plain elements, and GetIOElement answers null.
    AUScope mGlobal;
    AUScope mInputs;
    AUScope mOutputs;
    AUScope mGroups;
    // The counts wait here because CreateElements takes no arguments and runs after the
    // constructor.
    UInt32 mInitialInputs;
    UInt32 mInitialOutputs;
    UInt32 mInitialGroups;
    // Lets a component call CreateElements early, in its own constructor, without PostConstructor
    // making the elements a second time.
    bool mElementsCreated = false;
    // While this is false, the MIDI base and the dispatcher refuse notes with
    // kAudioUnitErr_Uninitialized.
    bool mInitialized = false;
    UInt32 mMaxFramesPerSlice = 1156;
    // Zeroed, so a callback the host has not supplied is a null pointer.
    HostCallbackInfo mHostCallbacks{};
    // Starts below zero, so it cannot equal a first render at sample time 0.
    Float64 mLastRenderSampleTime = -1.0;
    bool mRendered = false;
    // Adding a listener can move the vector's storage, so a walk over mListeners on another thread
    // needs this lock.
    std::mutex mListenerMutex;
    std::vector<Listener> mListeners;
};
