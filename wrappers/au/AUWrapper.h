#pragma once
// The Audio Unit "Talvo Control AU": an instrument that loads the plug-in
// core from its fixed path and acts as its VST 2 host. Every Audio Unit
// call becomes calls of the core object's virtual operations; every host
// request of the core becomes an Audio Unit answer or notification.
// Files: AUWrapper.cpp (life cycle, host callback), AUWrapperProperties.cpp
// (properties, parameters, state, formats, notifications),
// AUWrapperRender.cpp (MIDI, rendering, time information, idle).
#include "platform/audiounit/sdk/MusicDeviceBase.h"
#include "platform/carbon/CarbonEvents.h"
#include "platform/vst2/VstRecords.h"
#include "platform/system/Mutex.h"
#include "wrappers/au/AUEventQueue.h"
#include "wrappers/common/CoreChunk.h"
#include "wrappers/common/CoreEvents.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CVSTPlugIn;

// Private properties the system's own parts use.
enum : AudioUnitPropertyID {
    kAudioProperty_PlugInObject = 70001,
    kAudioProperty_ClientPointer = 70002,
    kAudioProperty_ClientPointerSet = 70003,
    kAudioProperty_CocoaEditor = 70004,
    kAudioProperty_IOBufferSize = 101010,
    kAudioProperty_PartSelect = 101011,
    kAudioProperty_Unnamed9000 = 9000,
};

class AUWrapper : public MusicDeviceBase {
public:
    explicit AUWrapper(ComponentInstance instance);
    ~AUWrapper() override;

    OSStatus Version() override { return 0x00050107; }
    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& outDataSize, Boolean& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* inData,
                         UInt32 inDataSize) override;
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue& outValue) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value, UInt32 bufferOffset) override;
    OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                    UInt32 frames) override;
    OSStatus SetBusCount(AudioUnitScope scope, UInt32 count) override;
    OSStatus SetConnection(const AudioUnitConnection& connection) override;
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* outList, UInt32& outCount) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus SaveState(CFPropertyListRef* outData) override;
    OSStatus RestoreState(CFPropertyListRef data) override;
    Float64 GetLatency() override;
    Float64 GetTailTime() override;
    bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) override;
    UInt32 SupportedNumChannels(const AUChannelInfo** outInfo) override;
    bool ValidFormat(AudioUnitScope scope, AudioUnitElement element,
                     const AudioStreamBasicDescription& format) override;
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                const AudioStreamBasicDescription& oldFormat,
                                const AudioStreamBasicDescription& newFormat) override;
    void SetMaxFramesPerSlice(UInt32 frames) override;
    OSStatus StartNote(MusicDeviceInstrumentID instrument, MusicDeviceGroupID group, NoteInstanceID* outNoteInstanceID,
                       UInt32 offsetSampleFrame, const MusicDeviceNoteParams& params) override;
    OSStatus StopNote(MusicDeviceGroupID group, NoteInstanceID noteInstanceID, UInt32 offsetSampleFrame) override;
    // The host's MIDI as it sent it: a status the core cannot take or a data
    // value above 127 is refused (and counted) before the SDK cuts it to a
    // byte; the rest goes to the SDK's split.
    OSStatus MIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame) override;

    // Appends one MIDI event for the core's next block: a channel status
    // (0x80-0xE0) on channels 0-15 with data bytes below 0x80, else refused
    // with kAudioUnitErr_InvalidPropertyValue and counted.
    [[nodiscard]] OSStatus HandleMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2, UInt32 offsetSampleFrame);

    // The core asked for idle calls.
    void NeedIdle();

    // ---- the host callback's requests (AUWrapperVSTCallback)
    void Automate(float value, AudioUnitParameterID id);
    [[nodiscard]] VstIntPtr BeginGesture(AudioUnitParameterID id);
    [[nodiscard]] VstIntPtr EndGesture(AudioUnitParameterID id);
    // The listeners told that the parameters' names, values and texts
    // changed; true when every notification reached them.
    [[nodiscard]] bool updateDisplay();
    VstInt32 GetOutputLatency();
    VstInt32 CurrentProcessLevel() const;
    VstTimeInfo* TimeInfo() { return &mTimeInfo; }

    // Host identification of transport reporting, from the main bundle.
    static bool HostReportsTransportState();
    // One idle step of the core (timer procedure's work).
    void Idle();

protected:
    OSStatus ForwardMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2,
                              UInt32 offsetSampleFrame) override;
    OSStatus HandleSysEx(const UInt8* data, UInt32 length) override;

private:
    void CreateElements();
    void ConfigureElements(AudioUnitScope scope, int channels, bool input);
    void UpdateTimeInfo();
    void SilenceBuffersBeyondTheCore(UInt32 element, UInt32 buffer, UInt32 frames);
    // Main thread: what the render and MIDI calls left for it, the lines
    // they logged and the count of events dropped.
    void ReportAudioThread();
    static void IdleTimerProc(EventLoopTimerRef timer, void* userData);
    static void ReportTimerProc(EventLoopTimerRef timer, void* userData);
    AudioUnitParameterValue GetVSTParameter(AudioUnitParameterID id);
    void SetVSTParameter(AudioUnitParameterID id, AudioUnitParameterValue value);
    VstInt32 NumParameters() const;
    // The ID names one of the core's parameters.
    bool IsParameter(AudioUnitParameterID id) const;
    bool HasFlag(VstInt32 flag) const;
    [[nodiscard]] OSStatus WriteProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                           UInt32 size, bool& handled);
    // A parameter event to the listeners; the notification's answer (logged
    // when refused).
    [[nodiscard]] OSStatus NotifyParameter(UInt32 eventType, AudioUnitParameterID id);
    [[nodiscard]] VstIntPtr Gesture(UInt32 eventType, AudioUnitParameterID id);
    // A property event to the listeners; the notification's answer (logged
    // when refused).
    [[nodiscard]] OSStatus SendPropertyEvent(AudioUnitPropertyID id, AudioUnitElement element);
    [[nodiscard]] CFDataRef CopyTableState();
    [[nodiscard]] OSStatus RestoreTableState(const UInt8* bytes, CFIndex length);

    AudioTimeStamp mTimeStamp{};
    VstTimeInfo mTimeInfo{};
    double mPresentationLatency[3] = {};
    VstInt32 mOutputLatency = 0;
    EventLoopTimerRef mIdleTimer = nullptr;
    EventLoopTimerUPP mIdleTimerProc = nullptr;
    // From Initialize to Cleanup: hands what the audio thread left to the
    // log, on the main event loop.
    EventLoopTimerRef mReportTimer = nullptr;
    CVSTPlugIn* mPlugIn = nullptr;
    AEffect* mEffect = nullptr;
    std::vector<float*> mInputs;
    std::vector<float*> mOutputs;
    std::vector<bool> mInputConnected;
    int32_t mPartValues[16] = {};
    double mSampleRate = 44100.0;
    std::atomic<bool> mDualScheduling{false};
    int64_t mBlockSize = 512;
    UInt32 mBypass = 0;
    UInt32 mOfflineRender = 0;
    std::atomic<bool> mIsRendering{false};
    UInt32 mRenderQuality = 127;
    bool mNeedIdle = true;
    void* mClientPointer = nullptr;
    wrappers::au::CAUEventQueue mEvents;
    // What the core gets of them in each render call, and the ends it is
    // owed for those the queue dropped.
    wrappers::CCoreEvents mCoreEvents{wrappers::au::kRingSize};
    std::atomic<uint64_t> mRefusedMidi{0};
    uint64_t mRefusedMidiTold = 0;  // main thread
    AUChannelInfo mChannelInfo{2, 2};
    std::map<UInt32, std::string> mClumpNames; // under mClumpNamesLock
    platform::Mutex mClumpNamesLock;
    // Every save of the core copies its block through this.
    wrappers::CCoreChunk mChunk;
    // One suspend bracket of the core at a time (a table save's program
    // walk, a restore).
    platform::Mutex mStateLock;
    bool mHostReportsTransport = true;
    bool mHasQuickTime7 = false;
};
