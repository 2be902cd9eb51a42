#pragma once
// The VST 3 wrapper object: one VST 3 plug-in that is both audio processor
// and edit controller, owning one plug-in core (`CVSTPlugIn`, loaded from
// the core bundle at its fixed path) and acting as its VST 2 host.
//
// Files: VST3Wrapper.cpp (construction, lifecycle, the host callback),
// VST3WrapperParameters.cpp (parameters, units, MIDI mapping, state),
// VST3WrapperProcessing.cpp (set-up, process, time information),
// VST3WrapperEditor.cpp (the view).
#include "platform/vst2/VstRecords.h"
#include "platform/vst3/IUnitInfo.h"
#include "platform/vst3/SingleComponentEffect.h"
#include "plugin/devicelink/AudioReaders.h"
#include "wrappers/common/CoreChunk.h"
#include "wrappers/common/CoreEvents.h"
#include "wrappers/vst3/HostAnnouncer.h"
#include "wrappers/vst3/HostState.h"
#include "wrappers/vst3/Vst2EventList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CVSTPlugIn;
class HostRunLoopTimer;

namespace Steinberg::Vst {
// This system's own marker interface: nothing beyond FUnknown.
class ILegacyEvent : public FUnknown {
public:
    static inline const UID iid{0xBD386132, 0x45174BAD, 0xA324390B, 0xFD297506};
};
} // namespace Steinberg::Vst

class VST3Wrapper : public Steinberg::Vst::SingleComponentEffect,
                    public Steinberg::Vst::IMidiMapping,
                    public Steinberg::Vst::IUnitInfo,
                    public Steinberg::Vst::ILegacyEvent,
                    public Steinberg::Vst::IAudioPresentationLatency {
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using uint32 = Steinberg::uint32;
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;
    using UnitID = Steinberg::Vst::UnitID;

    // Wrapper MIDI parameters: base + channel * 4096 + controller.
    static constexpr ParamID kMidiControllerParamBase = 0x100000;
    static constexpr int32 kChannelStride = 4096;
    static constexpr int32 kEventCapacity = 1024;
    static constexpr int32 kScratchInputs = 2;
    static constexpr int32 kScratchOutputs = 8;
    // The largest state setState takes; far above any core chunk.
    static constexpr int64_t kMaxStateBytes = 64 * 1024 * 1024;

    explicit VST3Wrapper(uint32 variant);
    ~VST3Wrapper() override;

    static Steinberg::FUnknown* createInstance(void* context);
    static Steinberg::FUnknown* createInstanceVariant1(void* context);

    // FUnknown
    tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    // Lifecycle (IPluginBase, IComponent)
    tresult initialize(Steinberg::FUnknown* context) override;
    tresult terminate() override;
    tresult setIoMode(Steinberg::Vst::IoMode) override { return Steinberg::kResultOk; }
    tresult setActive(Steinberg::TBool state) override;
    tresult setState(Steinberg::IBStream* state) override;
    tresult getState(Steinberg::IBStream* state) override;
    tresult setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;

    // A host object (context, component handler, view frame) that may offer
    // a Linux host's run loop: the first one offered carries the wrapper's
    // timer for the core's main-thread work until terminate. One whose run
    // loop refuses the timer is logged (once until terminate) and the next
    // one offered is tried.
    void offerHostRunLoop(Steinberg::FUnknown* hostObject);

    // IAudioProcessor
    tresult setBusArrangements(Steinberg::Vst::SpeakerArrangement*, int32, Steinberg::Vst::SpeakerArrangement*,
                               int32) override
    {
        return Steinberg::kResultFalse;
    }
    uint32 getLatencySamples() override;
    tresult setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    // Tells the core that the host switches processing on or off; answers
    // as the kit does.
    tresult setProcessing(Steinberg::TBool state) override;
    tresult process(Steinberg::Vst::ProcessData& data) override;

    // IEditController, IEditController2
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue value, Steinberg::Vst::String128 string) override;
    tresult getParamValueByString(ParamID id, Steinberg::TChar* string, ParamValue& value) override;
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    Steinberg::IPlugView* createView(Steinberg::FIDString name) override;
    tresult setKnobMode(Steinberg::Vst::KnobMode mode) override;

    // IMidiMapping
    tresult getMidiControllerAssignment(int32 busIndex, Steinberg::int16 channel,
                                        Steinberg::Vst::CtrlNumber controller, ParamID& id) override;

    // IUnitInfo
    int32 getUnitCount() override;
    tresult getUnitInfo(int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    int32 getProgramListCount() override { return 0; }
    tresult getProgramListInfo(int32, Steinberg::Vst::ProgramListInfo&) override { return Steinberg::kNotImplemented; }
    tresult getProgramName(Steinberg::Vst::ProgramListID, int32, Steinberg::Vst::String128) override
    {
        return Steinberg::kNotImplemented;
    }
    tresult getProgramInfo(Steinberg::Vst::ProgramListID, int32, Steinberg::CStringA,
                           Steinberg::Vst::String128) override
    {
        return Steinberg::kNotImplemented;
    }
    tresult hasProgramPitchNames(Steinberg::Vst::ProgramListID, int32) override { return Steinberg::kResultFalse; }
    tresult getProgramPitchName(Steinberg::Vst::ProgramListID, int32, Steinberg::int16,
                                Steinberg::Vst::String128) override
    {
        return Steinberg::kNotImplemented;
    }
    UnitID getSelectedUnit() override;
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 busIndex,
                         int32 channel, UnitID& unitId) override;
    tresult setUnitProgramData(int32, int32, Steinberg::IBStream*) override { return Steinberg::kNotImplemented; }

    // IAudioPresentationLatency
    tresult setAudioPresentationLatencySamples(Steinberg::Vst::BusDirection dir, int32 busIndex,
                                               uint32 latencyInSamples) override;

    virtual void needIdle() {}

    // The VST 2 host callback handed to the core.
    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt);
    // The core's panel part changed ('mrvx' 'NtPC').
    void notifyPartChange();
    // The time record for the filter bits; null without a process context.
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    VstInt32 getCurrentProcessLevel() const;
    VstIntPtr getOutputLatency() const { return mOutputPresentationLatency; }

    CVSTPlugIn* getCore() const { return mCore; }
    // Counts the cores this wrapper made: a view holds the core it took only
    // while the number is the one it took it with.
    uint32 coreNumber() const { return mCoreNumber; }
    uint32 variant() const { return mVariant; }
    Vst2EventList& eventList() { return *mEventList; }
    // Host events refused as they could not reach the core as sent (a
    // channel, key or data value outside MIDI's).
    uint64_t refusedHostEvents() const { return mRefusedHostEvents.load(std::memory_order_relaxed); }

private:
    VstIntPtr answerHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    // The core's parameter count N (0 without a core).
    int32 coreParameterCount() const;
    int32 midiChannelCount() const { return mVariant == 1 ? 4 : 16; }
    // Restart requests wait for the announcer's next main-thread tick.
    void restartComponent(int32 flags) { mAnnouncer.request(flags); }
    [[nodiscard]] static bool tellHost(void* wrapper, int32 flags);
    // Main thread: the host events the audio thread refused and the events
    // a full list dropped since the last report, to the log.
    static void reportAudioThread(void* wrapper);
    void addMidiParameterEvent(int32 channel, int32 controller, ParamValue value, int32 offset);
    // A controller's data byte, or pitch bend's 14 bits, of a host value.
    static int32 midiParameterData(int32 controller, ParamValue value);
    void addMidiParameterData(int32 channel, int32 controller, int32 data, int32 offset);
    // Audio thread: the main thread's latest aftertouch and pitch-bend
    // values not yet sent, at the block's start.
    void addMainThreadMidiValues();
    void addHostEvent(const Steinberg::Vst::Event& event);
    // One MIDI message into the call's event list; dropped when it is full
    // (what it ends owed to the core).
    void addMidi(const Steinberg::uint8* bytes, int32 length, int32 offset, int32 flags, Steinberg::int8 detune,
                 int32 noteLength);
    // The call's audio (the core's, or silence: the table beside process).
    void renderCall(Steinberg::Vst::ProcessData& data);
    void refuseHostEvent();
    // A note on, note off or poly pressure: status + channel, key, value.
    void addKeyEvent(Steinberg::uint8 status, Steinberg::int16 channel, Steinberg::int16 pitch, float value,
                     int32 offset, int32 flags, Steinberg::int8 detune, int32 length);
    void passKnobModeToEditor();
    // The core hears where the host switches the plug-in on and off (its
    // activation, its processing): while the plug-in is off the host calls
    // no process, and a value it sets then is its own, not a copy of a
    // report it still owes the processor. The plug-in is on while it is
    // active and its processing is not switched off.
    void tellCoreSwitched(bool on);

    uint32 mVariant;
    // The host application's name as this instance's initialize was told.
    char mHostName[vst3wrapper::kHostNameSize] = {};
    CVSTPlugIn* mCore = nullptr;
    // The process calls' reach of the core: a call holds it for the call,
    // terminate closes it and waits for the call under way before the core
    // goes down (a later call writes silence); initialize opens it once the
    // core is made.
    CAudioReaders mCoreUse;
    // Every save of the core copies its block through this (getState).
    wrappers::CCoreChunk mChunk;
    uint32 mCoreNumber = 0; // raised as each core is made and as it goes
    AEffect* mEffect = nullptr;
    int32 mProcessMode = -1;
    // Read by process on the audio thread.
    std::atomic<int32> mState{0};
    // The host switched processing off (setProcessing(false)) and has not
    // switched it on again while active, nor processed audio while active
    // since: a deactivation and an activation in between leave it off (a
    // host switches processing on only while the plug-in is active, and
    // calls no process with audio until it does).
    std::atomic<bool> mProcessingOff{false};
    uint32 mTransportBits = 0;
    Steinberg::Vst::ProcessContext* mProcessContext = nullptr;
    VstTimeInfo mTimeInfo{};
    std::unique_ptr<Vst2EventList> mEventList;
    // What the core gets of the call's events, and the ends it is owed.
    wrappers::CCoreEvents mCoreEvents{kEventCapacity};
    int32 mSelectedPart = -1;
    std::unique_ptr<float[]> mScratchInputs[kScratchInputs];
    std::unique_ptr<float[]> mScratchOutputs[kScratchOutputs];
    int32 mScratchFrames = 0;
    int32 mKnobMode = 0;
    bool mReentryGuard = false;
    int32 mOutputPresentationLatency = 0;
    // The core's parameter values when it was opened, reported to the host
    // as the parameters' defaults (the wrapper's alone: the core has no
    // defaults to give).
    std::vector<float> mStartingValues;
    HostAnnouncer mAnnouncer{&VST3Wrapper::tellHost, this, &VST3Wrapper::reportAudioThread};
    float mAftertouch[16];
    float mPitchBend[16];
    // The latest value the main thread set for each channel's aftertouch
    // [0] and pitch bend [1], taken by the next process call: its MIDI data
    // with kMainThreadValuePending, or 0 when none waits. One slot per
    // parameter, so the main thread's values never crowd the host's own
    // events out of the event list, nor make them wait.
    static constexpr uint32 kMainThreadValuePending = 0x80000000u;
    std::atomic<uint32> mMainThreadMidi[16][2] = {};
    HostRunLoopTimer* mRunLoopTimer;  // owned (reference-counted)
    bool mRunLoopRefusalTold = false;  // a run loop's refusal logged since initialize
    std::atomic<uint64_t> mRefusedHostEvents{0};
    // Calls of an active instance the core could not render (no set-up,
    // longer than the set-up, 64-bit samples): silence.
    std::atomic<uint64_t> mSilentBlocks{0};
    // The counts the log was told (main thread).
    uint64_t mRefusedHostEventsTold = 0;
    uint64_t mDroppedEventsTold = 0;
    uint64_t mSilentBlocksTold = 0;
    uint64_t mMovedEventsTold = 0;
};
