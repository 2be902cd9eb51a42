#pragma once
// The plug-in core's VST 2 effect: the one object a VST 2 host or one of the
// host-format wrappers creates and drives. It owns the synthesizer's remote
// model, the plug-in's preferences and the editor's managers, and composes
// the shell's pieces: host identification and quirks, the audio processor
// with the MIDI clock, the open/resume gate and the parameter reactions.
//
// The wrappers call the object through its virtual-operation slots: the
// declaration order below is part of the interface (0-152 are AudioEffectX's,
// then 153-172 in the order declared here). Files: VSTPlugIn.cpp (life
// cycle, information), VSTPlugInAudio.cpp (audio, latency, IO),
// VSTPlugInParameters.cpp (parameters, chunks, vendor calls, reactions).
#include "platform/system/Mutex.h"
#include "platform/vst2/AudioEffectX.h"
#include "plugin/editor/KEditorPlugIn.h"
#include "plugin/model/NotificationListener.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/AudioProcessor.h"
#include "plugin/shell/DeferredEditReports.h"
#include "plugin/shell/DeferredHostCalls.h"
#include "plugin/shell/HelpCallback.h"
#include "plugin/shell/HostRules.h"
#include "plugin/shell/OpenResumeGate.h"
#include "plugin/shell/PlugInRemoteLink.h"
#include "plugin/shell/PlugInUser.h"
#include "plugin/shell/SetupWarnings.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "platform/corefoundation/CFRunLoop.h"


#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CParameter;
class KBitmapManager;
class KPreferenceObject;
class KViewManager;

class CVSTEditor;

// KEditorPlugIn (after the three bases the wrappers know) is what the editor
// asks of the object; its operations are the ones of slots 165-167.
class CVSTPlugIn : public AudioEffectX,
                   public CNotificationListener,
                   public Morvex::HelpCallback,
                   public KEditorPlugIn {
public:
    static constexpr int32_t kUniqueID = CCONST('T', 'Q', 'R', ' ');
    static constexpr int32_t kPlugCategorySynth = 2;

    CVSTPlugIn(audioMasterCallback audioMaster, const TalvoDeviceDefinition* variant);
    ~CVSTPlugIn() override;  // slots 0, 1

    // ---- AudioEffect
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override; // 2
    void open() override;                                                                  // 3
    void close() override;                                                                 // 4
    void suspend() override;                                                               // 5
    void resume() override;                                                                // 6
    void setSampleRate(float rate) override;                                               // 7
    void setBlockSize(VstInt32 size) override;                                             // 8
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;      // 9
    void setParameter(VstInt32 index, float value) override;                               // 11
    float getParameter(VstInt32 index) override;                                           // 12
    void setParameterAutomated(VstInt32 index, float value) override;                      // 13
    VstInt32 getProgram() override { return 0; }                                           // 14
    void setProgramName(char* name) override;                                              // 16
    void getProgramName(char* name) override;                                              // 17
    void getParameterLabel(VstInt32 index, char* label) override;                          // 18
    void getParameterDisplay(VstInt32 index, char* text) override;                         // 19
    void getParameterName(VstInt32 index, char* text) override;                            // 20
    VstInt32 getChunk(void** data, bool isPreset = false) override;                        // 21
    // The state whole or not at all: byteSize when applied, 0 when refused.
    [[nodiscard]] VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override; // 22
    void process(float** inputs, float** outputs, VstInt32 frames) override;               // 44
    float getVu() override { return 0.0f; }                                                // 45

    // ---- AudioEffectX
    bool canParameterBeAutomated(VstInt32 index) override;                                 // 51
    [[nodiscard]] bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override; // 53
    bool beginEdit(VstInt32 index) override;                                               // 54
    bool endEdit(VstInt32 index) override;                                                 // 55
    [[nodiscard]] bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;       // 67
    VstInt32 getNumMidiInputChannels() override;                                           // 73
    VstInt32 getNumMidiOutputChannels() override;                                          // 74
    VstInt32 processEvents(VstEvents* events) override;                                    // 78
    VstInt32 startProcess() override;                                                      // 79
    VstInt32 stopProcess() override;                                                       // 80
    [[nodiscard]] bool getEffectName(char* name) override;                                               // 93
    [[nodiscard]] bool getVendorString(char* text) override;                                             // 94
    [[nodiscard]] bool getProductString(char* text) override;                                            // 95
    VstInt32 getVendorVersion() override;                                                  // 96
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override; // 97
    VstInt32 canDo(char* text) override;                                                   // 98
    VstPlugCategory getPlugCategory() override;                                            // 100
    void setBlockSizeAndSampleRate(VstInt32 blockSize, float sampleRate) override;         // 146
    VstInt32 fxIdle() override;                                                            // 150

    // ---- own operations, slots 153-172 in this order
    virtual void detectHostLatencyCompensation(const char* vendor, const char* product, int64_t version); // 153
    [[nodiscard]] virtual bool getInputPinProperties(VstInt32 index, VstPinProperties* properties);     // 154
    virtual VstInt32 idle();                                                               // 155
    virtual void getParameterDisplayForValue(VstInt32 index, char* text, float value);    // 156
    using CNotificationListener::CatchSignal;
    void CatchSignal(CNotificationCaster* sender, int part) override;                      // 157
    void CatchAutomationValue(CVSTAutomationObject* sender, int index, float value) override; // 158
    void CatchDisplayUpdate(CVSTAutomationObject* sender) override;                       // 159
    void CatchBeginEdit(CVSTAutomationObject* sender, int index) override;                // 160
    void CatchEndEdit(CVSTAutomationObject* sender, int index) override;                  // 161
    virtual void setCocoaEditor(VstInt32 cocoa) { mCocoaEditor = cocoa; }                  // 162
    virtual VstInt32 isCocoaEditor() { return mCocoaEditor; }                              // 163
    virtual void updateBundlePath();                                                       // 164
    CRemoteDevice* getRemoteDevice() override { return mRemoteDevice.get(); }              // 165
    KViewManager* getViewManager() override { return mViewManager.get(); }                 // 166
    KBitmapManager* getBitmapManager() override { return mBitmapManager.get(); }           // 167
    virtual void setPanelPart(VstInt32 part);                                              // 168
    virtual VstInt32 getPanelPart();                                                       // 169
    void ShowHelp() override;                                                              // 170
    virtual void updateLatency(VstInt32 samples);                                          // 171
    virtual void processAudio(float** inputs, float** outputs, VstInt32 frames, bool replacing); // 172

    // ---- KEditorPlugIn (slot 173)
    Morvex::HelpCallback* getHelpCallback() override { return this; }

    // ---- not virtual
    // Inline: the Audio Unit wrapper writes the flag into the core object
    // it loaded through this declaration, as its only direct write.
    void setRealtimeMidiEvents(bool on)
    {
        mRealtimeMidiEvents = on;
        if (mProcessor)
            mProcessor->events().setRealtimeMidiEvents(on);
    }
    void setIOBlockSize(int32_t size);
    void computeLatency();
    void checkOutputMapping(int32_t part);

    // ---- state the tests and the editor read
    const TalvoDeviceDefinition* variant() const { return mVariant; }
    const HostIdentity& host() const { return mHost; }
    const std::vector<std::string>& hostInfo() const { return mHostInfo; }
    int32_t stereoMode() const { return mStereoMode; }
    int32_t blockSizeMultiplier() const { return mBlockSizeMultiplier; }
    [[nodiscard]] bool syncToHost() const { return mSyncToHost; }
    bool isOpened() const { return mOpened; }
    bool isSuspended() const { return mSuspended; }
    bool ownsSequencerInfo() const { return mOwnsSequencerInfo; }
    VstInt32 initialDelay() const { return cEffect.initialDelay; }
    const std::string& bundlePath() const { return mBundlePath; }
    KPreferenceObject* preferences() const { return mPreferences.get(); }
    SetupWarnings& setupWarnings() { return mWarnings; }
    CAudioProcessor* audioProcessor() const { return mProcessor.get(); }
    bool hostDoesTimeInfoLatencyCompensation() const { return mHostFlags.timeInfoCompensation; }
    bool hostDoesEventLatencyCompensation() const { return mHostFlags.eventCompensation; }
    bool useParameterMapping() const { return mAutomation.useParameterMapping; }
    bool fullAutomationHost() const { return mAutomation.fullAutomationHost; }

private:
    // The plug-in's latency follows the clock (the remote link's listener).
    class ClockLatency : public CPlugInRemoteLink::ClockListener {
    public:
        explicit ClockLatency(CVSTPlugIn& plugIn) : mPlugIn(plugIn) {}
        void clockRunningChanged() override { mPlugIn.computeLatency(); }

    private:
        CVSTPlugIn& mPlugIn;
    };

    void initialize();
    void undoRegistration();
    void applyHostRules();
    void configureIO();
    void lookUpOpenParameters();
    void prepareWelcomePages();
    void applyWelcomePlan(const struct WelcomePagePlan& plan);
    void applyDeviceDelay();
    // Live Mode's and Plugin Latency's reactions; true when the host is to
    // hear of a new delay, which the caller tells it once.
    bool reactToLiveMode();
    bool reactToPluginLatency();
    void reactToIOConfiguration();
    void reactToPageType();
    void reactToDontShowAgain();
    void reportIOChange();
    // A reaction or host call waits for the next idle step while one of the
    // host's calls is in progress (on any thread) or the model's gate defers
    // the main thread's work here (the audio thread's visit, a state moved
    // inside the host's call, a host value applied by the gate's next
    // entry): then it is noted and true is answered.
    bool noteForIdle(DeferredHostCalls::Call call);
    // ioChanged now, or from the next idle when reactions wait.
    void tellDelayChanged();
    // audioMasterIOChanged, its outcome logged.
    void announceIOChanged();
    // The reactions and host calls noted inside the host's calls, made
    // from the idle step, each once: a new delay that the host's settings
    // and the reactions both changed is announced once.
    void makeDeferredHostCalls();
    // The user's edits reported while a host's call was in progress, to the
    // host in their order (the idle step's first work).
    void reportKeptEdits();
    CVSTEditor* vstEditor() const;
    void postEditorWarnings();
    void createIdleTimer();
    void releaseIdleTimer();
    CParameter* findParameter(const char* path) const;
    int32_t listIndexOf(CParameter* parameter) const;
    void addHostInfo(const std::string& line) { mHostInfo.push_back(line); }
    static void sequencerInfoCallback(int32_t key, const char* name, void* userData, const void** data,
                                      uint32_t* size);
    static void idleTimerCallback(CFRunLoopTimerRef timer, void* info);

    const TalvoDeviceDefinition* mVariant;
    CFRunLoopTimerRef mIdleTimer = nullptr;
    std::string mSequencerInfoText;
    std::vector<std::string> mHostInfo;
    CParameter* mIOConfigParam = nullptr;
    CParameter* mWelcomePageParam = nullptr;
    CParameter* mWelcomePageTypeParam = nullptr;
    CParameter* mWelcomeDontShowParam = nullptr;
    CParameter* mPanelPartParam = nullptr;
    HostIdentity mHost;
    int32_t mStereoMode = kStereoModeNormal;
    bool mOpened = false;
    bool mSuspended = true;
    bool mOwnsSequencerInfo = false;
    CParameter* mClockTempoParam = nullptr;
    CParameter* mPluginLatencyParam = nullptr;
    CParameter* mLiveModeParam = nullptr;
    std::atomic<bool> mLiveModeActive{false};  // read by the clock's latency on the audio thread
    bool mLastPlayingSent = false;
    CParameter* mPlayingParam = nullptr;
    bool mIdleCalled = false;
    // The host's malformed MIDI events already told in the log.
    uint32_t mMalformedToldCount = 0;
    bool mHostSendsTimeInfo = false;
    bool mSyncToHost = true;
    ClockHostFlags mHostFlags;
    int32_t mBlockSizeMultiplier = 1;
    bool mRealtimeMidiEvents = false;
    std::atomic<int32_t> mIOBlockSize{0};
    bool mLogMIDIData = false;
    AutomationMode mAutomation;
    bool mDisableD2D = false;
    std::unique_ptr<KPreferenceObject> mPreferences;
    std::unique_ptr<KViewManager> mViewManager;
    std::unique_ptr<KBitmapManager> mBitmapManager;
    std::string mBundlePath;
    std::unique_ptr<CRemoteDevice> mRemoteDevice;
    // The program's name (a host's names are at most kVstMaxProgNameLen
    // characters, an Audio Unit's 31 bytes), under mProgramNameLock.
    char mProgramName[64] = "Talvo|ZN Settings";
    platform::Mutex mProgramNameLock;
    VstInt32 mCocoaEditor = 0;

    SetupWarnings mWarnings;
    DeferredHostCalls mHostCalls;
    DeferredEditReports mEditReports;
    // The remote model's questions and warnings, in this object's message
    // boxes on its main thread, outside the host's calls.
    CPlugInUser mUser{this, mHostCalls};
    COpenResumeGate mGate;
    ClockLatency mClockLatency{*this};
    CPlugInRemoteLink mLink{mGate, mClockLatency};
    std::unique_ptr<CAudioProcessor> mProcessor;
};

// Whether the process-wide flag DisableD2D was set by the latest object's start.
bool plugInDisableD2D();
