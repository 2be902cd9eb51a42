#pragma once
// The plug-in core's model of the synthesizer it controls: the parameters,
// conditions, value lists and MIDI templates of the model's definitions and
// the plug-in's own, the host-automation table, the patch repository, the
// device link and the MIDI queues between host, model and synthesizer.
//
// Files: RemoteDevice.cpp (construction, set-up, device link, teardown),
// RemoteDeviceInternal.cpp (the plug-in's own parameters),
// RemoteDeviceRepository.cpp (the repository-bound parameters, the context
// menu, the remote templates, the patch history and the list actions).
#include "plugin/devicelink/CHardwareInterfaceListener.h"
#include "plugin/devicelink/CHardwareInterfaceOwner.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/IntermediateMidiQueue.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiQueue.h"
#include "plugin/model/ModelGate.h"
#include "plugin/model/NotificationListener.h"
#include "plugin/model/TriggeredAction.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/remote/ControllerFilter.h"
#include "plugin/remote/DeferredReactions.h"
#include "plugin/remote/EditBufferAnswers.h"
#include "plugin/remote/EditBufferRequests.h"
#include "plugin/remote/LastSentValues.h"
#include "plugin/remote/LockedSections.h"
#include "plugin/remote/RecallFence.h"
#include "plugin/repository/RepositoryListNotificationListener.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

class CParamCurrentBank;
class CParamCurrentPatch;
class CParamCurrentSelectedBank;
class CParameterContextMenu;
class CRemoteDeviceFromDeviceQueue;
class CRemoteSets;
class CRemoteDeviceFromHostQueue;
class CRemoteDeviceUser;
class CRepository;
class CSoftknobManager;
class KPreferenceObject;
class TalvoDeviceManager;
class TalvoDeviceObject;
struct TalvoDeviceInstanceInfo;
struct TalvoDeviceDefinition;

// Makes the device link the remote device opens (the real one unless a test
// gives its own).
using DeviceObjectFactory = std::function<TalvoDeviceObject*()>;
[[nodiscard]] TalvoDeviceObject* CreateTalvoDeviceObject();

class CRemoteDevice : public CHardwareInterfaceListener,
                      public CMidiQueue,
                      public CNotificationListener,
                      public CRepositoryListNotificationListener,
                      public CTriggeredAction,
                      public KRemoteModel,
                      public CHardwareInterfaceOwner {
public:
    static constexpr int kParts = 16;
    static constexpr int kPatchHistoryDepth = 10;
    static constexpr int kIntermediateQueueEvents = 25000;

    CRemoteDevice();
    // Tests and other repositories than the process's one.
    explicit CRemoteDevice(std::unique_ptr<CRepository> repository);
    ~CRemoteDevice() override;
    CRemoteDevice(const CRemoteDevice&) = delete;
    CRemoteDevice& operator=(const CRemoteDevice&) = delete;

    // ---- set by the plug-in object before init
    void setDeviceDefinition(const TalvoDeviceDefinition* definition) { mDeviceDefinition = definition; }
    void setPreferences(KPreferenceObject* preferences) { mPreferences = preferences; }
    void setBundlePath(const std::string& path) { mBundlePath = path; }
    void setFlightRecorderActive(bool on) { mFlightRecorderActive = on; }
    void setUseParameterMapping(bool on)
    {
        mUseParameterMapping = on;
        mAutomation.setUseParameterMapping(on);
    }
    void setHostIsRtasWrapper(bool on) { mHostIsRtasWrapper = on; }
    void setNumInputs(long count) { mNumInputs = count; }
    void setNumOutputs(long count) { mNumOutputs = count; }
    void setDeviceObjectFactory(DeviceObjectFactory factory) { mDeviceObjectFactory = std::move(factory); }
    // The program's device registry the synthesizer is claimed from.
    void setDeviceManager(TalvoDeviceManager* manager) { mDeviceManager = manager; }
    // Who answers the device question and sees the warnings.
    void setUser(CRemoteDeviceUser* user) { mUser = user; }
    void setBlockSize(long frames);
    void setIOBlockSize(long frames);
    void setSampleRate(float rate);
    // The extra delay of the device link in samples (Live Mode: 0; else the
    // Plugin Latency parameter's steps).
    void setLuxuryLatencyOffset(long samples);
    long getLuxuryLatencyOffset() const { return mLuxuryLatencyOffset; }
    // The host accepts the automation block in any automation mode.
    void setFullAutomationHost(bool on) { mFullAutomationHost = on; }

    // Builds the model and opens the device link; runs once.
    void init();
    // Creates and opens the device link unless it exists; whether it exists.
    [[nodiscard]] bool initHardwareInterface();
    // The firmware version this plug-in requires.
    std::string getVersionString() const;

    // ---- hardware listener
    void deviceConnected(CHardwareInterface* link) override;
    void deviceDisconnected(CHardwareInterface* link) override;
    virtual void setReportHub(bool on);
    virtual bool getReportHub() const { return mReportHub; }
    virtual long getUSBBlockSize();

    // ---- MIDI into the model: to the synthesizer through the device link
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    // MIDI from the host (`toDevice`) or from the synthesizer, on any
    // thread; never waits, handled at once. A patch for an edit buffer is
    // merged with the part's locked sections inside the model's gate, or,
    // when the gate is taken, with the lock state last published (by a
    // hold, or a visit that changed the model). A message that changes
    // parameters waits in the incoming ring, with the order it reached the
    // model in, for `processIncomingEvents`. Without `decode` the message
    // only goes on to the synthesizer (what the parameters already hold).
    void processMidiEvent(const unsigned char* bytes, unsigned long length, long time, bool toDevice, int cable,
                          bool decode = true);
    // Decodes the MIDI received so far into the parameters (inside the
    // gate), in the order of the ring; a message leaves a parameter alone
    // that a newer change (a host value, a loaded state) set. What the pass
    // sends to the synthesizer waits for the next pass while a message is
    // on its way into the model (CRecallFence).
    void processIncomingEvents();
    // True: send the message now; false: the controller filter took it and
    // the device link's MIDI service sends it.
    bool FilterControllerEvents(const unsigned char* bytes, unsigned long length, long time, int cable);
    void sendAllSoundOff(long time);
    void sendAllNotesOff(long time);
    void setNotesBlocked(bool blocked);
    bool areNotesBlocked() const { return mQueuesBusy; }
    // Asks the synthesizer for the 32-byte memory block at `address`.
    [[nodiscard]] bool requestMemoryBlock(unsigned long address, bool second);
    // The host's audio thread brackets its event and audio calls with these.
    void EnterAudioThread() { mAudioThread.store(std::this_thread::get_id()); }
    void LeaveAudioThread() { mAudioThread.store(std::thread::id()); }
    // Test seam: the controller filter's packets go to `writer` instead of
    // the device link's MIDI driver (null: to the driver again). Set while
    // no MIDI service runs.
    void setFilterWriter(CControllerFilter::Writer* writer) { mFilterWriterSeam = writer; }
    bool isInitialSyncActive() const { return mInitialSyncActive; }
    bool isDeviceAccepted() const { return mDeviceAccepted; }
    // The one source of the random edits (the C library's generator, seeded
    // by srand), scaled to 0 <= x < 1.
    static double drawRandom();

    // ---- the host's state of the plug-in: the synthesizer's sound as MIDI
    // Builds the block; its size (0 before init). `*out` stays valid until
    // the next getChunk or the model's end, whatever thread calls which.
    long getChunk(void** out);
    // Restores a block (the caller keeps it), whole or not at all: answers
    // size when it was applied, 0 when it was refused (no whole state:
    // nothing changed). The state is in the parameters when the call returns
    // (any thread); it waits in the chunk queue for the idle steps' recall
    // to a connected synthesizer.
    [[nodiscard]] long setChunk(const void* data, long size);

    // ---- listeners and actions
    void CatchSignal(CParameterInstance* sender) override;
    void CatchSignal(CNotificationCaster* sender, int part) override;
    void listAction(int action, int list, int value, void* data) override;
    void execute(kTriggerActionsEnum action, int a, int b, void* data) override;

    // ---- device link owner
    void setReopenRequested() override { mReopenRequested = true; }
    void ProcessFilteredEventsQueue(long budget) override;
    uint32_t FilteredEventsMark() override;
    long ReleaseFilteredEvents(long budget, uint32_t mark) override;

    // ---- editor's model
    CParameter* getParameter(const std::string& path) override { return mDefinitions.findParameter(path); }
    CCondition* getCondition(const std::string& name) override { return mDefinitions.getCondition(name); }
    std::vector<std::string> getParameterPaths() const override { return keysOf(mDefinitions.getParameters()); }
    std::vector<std::string> getConditionNames() const override { return keysOf(mDefinitions.getConditions()); }
    [[nodiscard]] bool copyPartPatch(int sourcePart, int targetPart) override;
    // The part's single dump as the model holds it now, into the queue.
    void getSingleDump(CMidiQueue* queue, int part) override;
    CModelGate* getModelGate() override { return &mGate; }

    // ---- look-ups and settings by path
    CParameterInstance* getParameterInstance(const std::string& path, int part) const
    {
        return mDefinitions.getParameterInstance(path, part);
    }
    void setParameterValue(const std::string& path, int part, int value, bool force)
    {
        mDefinitions.setParameterValue(path, part, value, force);
    }
    void setInitParameter(const std::string& path, int part, const std::string& text)
    {
        mDefinitions.setInitParameter(path, part, text);
    }
    void registerParameter(const std::string& bankName, CParameter* parameter)
    {
        mDefinitions.registerParameter(bankName, parameter);
    }
    void registerValueList(CValueList* list) { mDefinitions.addValueList(list); }
    // Owns the plug-in's own parameter, puts it into the bank (made when
    // missing) and registers it.
    void adoptParameter(const std::string& bankName, CParameter* parameter);
    // The four link parameters of the part off, forced.
    void setLinksOff(int part);
    bool isAnySectionLocked() const { return mDefinitions.isAnySectionLocked(); }

    // The edit buffer of a part as the synthesizer last reported it; a dump
    // of another length than a single dump is refused.
    [[nodiscard]] bool setPartDump(int part, const unsigned char* dump, unsigned long length);
    const unsigned char* getPartDump(int part) const;
    // 0 nothing received, 1 one dump, 2 previous patch in the compare
    // buffer, 3 compare and edit buffer exchanged.
    int getPartDumpState(int part) const { return part >= 0 && part < kParts ? mPartDumpState[part] : 0; }
    const unsigned char* getCompareDump(int part) const;
    // The part's single dump as the model holds it now (524 bytes);
    // false without the template.
    [[nodiscard]] bool getSingleDump(int part, unsigned char* out);
    const std::string& getDeviceVersionText() const { return mVersionText; }
    int getMidiActivity(int part) const { return part >= 0 && part < kParts ? mMidiActivity[part].load() : 0; }
    bool isOfflineWarningPending() const { return mOfflineWarningPending; }
    int getPatchHistoryCount(int part) const;
    // Entry `entry` of the part's history (0 the newest) and its length;
    // null when there is none.
    const unsigned char* getPatchHistoryEntry(int part, int entry, unsigned long* length) const;
    // The dump becomes the newest entry of the part's history: an equal
    // entry moves to the front, else the oldest of ten falls out.
    void pushPatchHistory(int part, const unsigned char* dump, unsigned long length);
    // The output selector 2 or 3 of the model (null when not defined).
    CParameter* getOutputSelector(int number) const
    {
        return number == 2 ? mOutputSelect2Param : number == 3 ? mOutputSelect3Param : nullptr;
    }

    // ---- state
    CDefinitionSet& definitions() { return mDefinitions; }
    CRepository* repository() const { return mRepository.get(); }
    CParamCurrentPatch* currentPatch() const { return mCurrentPatch; }
    CParamCurrentBank* browserBank(int browser) const { return browser == 0 || browser == 1 ? mBrowserBanks[browser] : nullptr; }
    CParamCurrentSelectedBank* browserTable(int browser) const
    {
        return browser == 0 || browser == 1 ? mBrowserTables[browser] : nullptr;
    }
    CRemoteSets* remoteSets() const { return mRemoteSets; }
    CParameterContextMenu* contextMenu() const { return mContextMenu; }
    CVSTAutomation& automation() { return mAutomation; }
    // Between the audio thread and the model's rewrites (restores, decoding,
    // slot assignments, saves).
    CModelGate& modelGate() { return mGate; }
    CMidiMemoryQueue& initDumpQueue() { return mInitDumpQueue; }
    CMidiQueue* fromHostQueue() const;
    CMidiQueue* fromDeviceQueue() const;
    TalvoDeviceObject* deviceObject() const { return mDeviceObject; }
    unsigned long getRecallItemCount() const { return mRecallItemCount; }
    bool isInitialized() const { return mInitialized; }
    bool isReadyForIdle() const;
    bool isHardwareConnected() const { return mHardwareConnected; }
    const std::string& getRequiredFirmwareVersion() const { return mRequiredFirmwareVersion; }
    int getAutomationEntryCount() const { return mAutomationEntryCount; }

    // One step of the main thread's idle work.
    void idle();
    // Closes and deletes the device link; the model stays.
    void closeHardwareInterface();
    // ---- the plug-in object's operations
    // One audio block (audio thread); outputs zeroed while no device runs.
    void process(float** inputs, float** outputs, long frames, bool replacing, bool offline);
    void suspend();
    void resume();
    long getNumInputs();
    long getNumOutputs();
    long getInitialDelay();
    // Audio thread (the clock's start and stop): the device link's latency
    // at once, the analog-output flags inside the model's gate.
    void updateLatency(int milliseconds);
    // The audio thread's clock tempo into the parameter's list index
    // (part 0), at once or with the gate's next entry (the newest wins).
    void setClockTempoIndex(CParameter* tempo, int index);
    // The plug-in object's own settings, inside one of the host's calls or
    // a reaction, in the model's gate: the part the panel shows (a
    // wrapper's call), a parameter set from its text (the outputs the audio
    // setup allows). Each is the change it is made in, or one of its own.
    void setPanelPart(int part);
    void setSettingFromText(const std::string& path, int part, const std::string& text);
    void setRealtimeHeuristicOnOff(bool on);
    bool isAutomationSlotUsed(int slot) const;
    float getAutomationValue(int slot) const;
    void setAutomationValue(int slot, float value);
    // Texts for the host, copied into `out` of `room` bytes.
    void getParameterName(int slot, char* out, size_t room) const;
    void getParameterDisplay(int slot, char* out, size_t room) const;
    void getParameterDisplayForValue(int slot, char* out, size_t room, float value) const;
    void getParameterLabel(int slot, char* out, size_t room) const;
    // The normalised value a text names for the slot (a display text gives
    // its own value); false when it names none. Nothing is set.
    [[nodiscard]] bool getParameterValueForText(int slot, const char* text, float& value) const;

    // ---- status and warnings (main thread)
    void updateSystemStatus();
    void updateCommunicationStatus();
    void updateDriverInfo();
    // After every idle step: meters, warnings, MIDI received so far.
    void updateUI();
    void warnOfflineRendering();
    void sequencerTransportMessage(bool playing);
    bool isCommErrorWarningPending() const { return mCommErrorWarningPending; }

    // What every connection sends first.
    void sendInitializationToDevice();
    // Loads the part's patch from the bank cache, else asks the synthesizer.
    void requestEditBuffer(int part);

private:
    int partCount() const;
    int product() const;
    bool preferenceBool(const char* key, bool fallback) const;
    long preferenceLong(const char* key, long fallback) const;
    CParameter* lookUp(const std::string& path) const { return mDefinitions.findParameter(path); }
    void listenTo(CParameter* parameter, const char* pathForError = nullptr);
    void setRequiredVersionText(const char* path, const std::string& version);

    // Definition loading and the plug-in's own parameters.
    void loadDataDefinition();
    [[nodiscard]] bool loadDefinitionResource(const char* fileName);
    void buildInternalParameters();
    void readAutomationXML();
    void lookUpCachedParameters();
    void queueInitialState();
    void setInitialProgress();

    // Connection and synchronisation steps of idle.
    void idleConnected(bool reopened);
    void idleUnconnected();
    void idleRecall();
    void idleInitialSyncProgress();
    [[nodiscard]] bool claimDevice();
    void releaseDeviceRecord();
    void connectDevice();
    void openDevicePreferences();
    void addDeviceBankLocation();
    void removeDeviceBankLocation();
    // The two browsers' paths stored in, and restored from, the per-device
    // preferences ("Path0", "Path1"); both browsers set to an entry (-1:
    // their last).
    void storeBrowserPaths();
    void restoreBrowserPaths();
    void setBrowserPaths(int index);
    void parameterChanged(CParameter* parameter, int part);
    // The deferrable reaction a watched parameter's change starts (kind of
    // CDeferredReactions and its bit); false when it starts none.
    [[nodiscard]] bool reactionTo(CParameter* parameter, int part, int& kind, int& bit) const;
    void react(int kind, int bit);
    // Idle step: the reactions the audio thread left, then the edit-buffer
    // requests (the forced ones first).
    void runDeferredReactions();
    // The soft knobs' reactions the audio thread left (inside the gate): a
    // save runs them before it writes.
    void runDeferredSoftknobs();
    void reactLate(int kind, int bit, uint64_t order);
    void sendEditBufferRequests();
    // The patch of the bank cache answers the part's request: decoded with
    // the order of the change it answers for (CEditBufferAnswers), then owed
    // to the synthesizer as the model holds it.
    void answerFromCache(int part, const unsigned char* bytes, unsigned long length, uint64_t order);
    // The owed patches, as the model has them, to the synthesizer (as the
    // recall sends a patch).
    void sendOwedPatches();
    // Triggered actions and reactions to watched parameters.
    void comparePatch(int part);
    int patternLastStep(int part) const;
    void randomiseSteps(int action, int part);
    void copyStep(int part, int from, int to, bool byListIndex);
    void rotatePattern(int part, bool right);
    void fillUpPattern(int part);
    void programChangeSignal(CParameter* parameter, int part);
    void ioConfigurationSignal();
    void setMonitorOutputs(int part, int second, int third);
    void directMonitoringSignal(int part);
    void outputSelectSignal(int part);
    // Command 0..4 of the arpeggiator's user pattern: shift left, shift
    // right, random notes, random velocities, random lengths.
    void arpCommandSignal(int command, int part);
    void helpMenuSignal();
    // Help entry 31: the issue file with the USB device tree.
    void createSystemProfile();
    void removeSystemProfileBlock();
    static void usbTreeReport(int32_t key, const char* name, void* self, const void** data, uint32_t* size);
    // A flight-recorder event while the recorder runs.
    void flightRecord(int32_t code, int32_t value) const;
    void updateLostTransfers();
    void noteBankOrPatchChange(int part);
    void resendCableNumbers();
    void resetDeviceGlobals();
    // Marks the parameter for sending even an unchanged value and sets it.
    static void setForced(CParameter* parameter, int part, int index);

    // MIDI from the synthesizer and the host.
    class FilterWriter;
    // One walk of the controller filter into the link's driver: its paced
    // walk, or with `held` every value it holds (the close's flush).
    long walkFilter(long budget, bool held);
    // `answer`: the message answers an edit-buffer request and is decoded
    // with that order (0: numbered as it arrives); it drops nothing the
    // controller filter holds (what waits there is newer than the change it
    // answers for).
    void handleMidiEvent(const unsigned char* bytes, unsigned long length, long time, bool toDevice, int cable,
                         bool decode, std::optional<uint64_t> answer = std::nullopt);
    // The patch for the part's edit buffer into `merged` with the part's
    // locked sections and its checksum; false when none is locked.
    [[nodiscard]] bool mergeLocks(int part, const unsigned char* bytes, unsigned long length, unsigned char* merged);
    // Work the audio thread left while the gate was taken, done by the
    // gate's next holder; a hold's entry and end and the end of a visit
    // that changed the model also publish the lock state.
    bool hasDeferredWork() const;
    void drainDeferred();
    void lookUpDumpTemplates();
    void updateAnalogOutParts();
    void applyClockTempoIndex(CParameter* tempo, int index);
    // Inside the gate: the part's locked sections written into the dump
    // (left as it is when its template is missing); whether any is locked.
    [[nodiscard]] bool mergePatchAndLocks(int part, unsigned char* bytes, unsigned long length);
    // A bank dump or CRC reply to the repository's FIFO, while the
    // synthesizer's banks are there and the FIFO is not full.
    void handBankMessageOver(const unsigned char* bytes, unsigned long length, long time, int cable);
    void readDeviceVersion(const unsigned char* bytes, unsigned long length);
    // Whether the message changes parameters when decoded (every message
    // from 0xA0 on, of the model's parts).
    bool isDecoded(const unsigned char* bytes, unsigned long length) const;
    // One message that reached the model at `order` into the parameters.
    void takeIncomingEvent(const unsigned char* bytes, unsigned long length, int cable, uint64_t order);
    // A single dump the decoding takes: whole, and for an edit buffer of
    // one of the sixteen parts (else logged).
    [[nodiscard]] bool decodableDump(const unsigned char* bytes, unsigned long length);
    [[nodiscard]] bool buildDump(const char* templateName, int part, const unsigned char* source, unsigned char* out,
                   unsigned long length);

    void createSystemStatusParameters();
    void updateVersionParameters();
    // The repository-bound parameters and lists, the context menu, the
    // remote templates and the template file parameters.
    void createRepositoryParameters();
    void createBrowser(int browser);
    void createContextMenu();
    void createRemoteSets();
    void createTemplateFileParameters();
    // Search and category filter: browser 0 to the search results and back.
    void searchSignal();
    // A soft-knob value from the synthesizer (0..2) to its handler.
    // `part`: the part the panel showed when the soft knob's value changed.
    void softknobValueSignal(int knob, int part);
    void recallPatchHistory(CParameterInstance* sender, int entry);
    void refreshFileLocations();
    void loadRemoteSetFile(void* node);
    void saveRemoteSetFile(void* node);
    void saveRemoteSetAsNewFile(void* node);
    int selectedTemplate() const;
    void warnUser(const char* text, const char* detail);
    void setIfPresent(const char* path, int index);
    void checkFirmwareVersion();
    void updateSyncEventDisplay();
    void noteSyncInformationEvent();
    void noteSyncTriggerLevel();

    std::unique_ptr<CRepository> mRepository;
    std::unique_ptr<CSoftknobManager> mSoftknobManager;
    // Before everything that enters it, so it outlives them.
    CModelGate mGate;
    CDefinitionSet mDefinitions;
    CVSTAutomation mAutomation;
    std::unique_ptr<CRemoteDeviceFromHostQueue> mFromHostQueue;
    std::unique_ptr<CRemoteDeviceFromDeviceQueue> mFromDeviceQueue;
    CIntermediateMIDIQueue mIntermediateQueue;
    // The host's messages between the synthesizer and the ring, for the
    // recall and for what a decode sends.
    CRecallFence mRecallFence;
    // What went to the synthesizer since the last load, for the recall's
    // parameter messages sent as loaded.
    CLastSentValues mLastSent;
    // What a decode sent or was to send while a message was on its way into
    // the model: sent again after the next decode (inside the gate).
    std::vector<CParameterInstance*> mHeldBackSends;
    // The lock state published by the threads inside the gate that may
    // have changed it, for merges while the gate is taken.
    CLockedSections mLockedSections;
    // The single-dump templates, looked up once the definitions are read.
    CMidiMessage* mShortDumpMessage = nullptr;
    CMidiMessage* mLongDumpMessage = nullptr;
    // The audio thread's work that waits for the gate.
    std::atomic<CParameter*> mDeferredTempo {nullptr};
    std::atomic<int> mDeferredTempoIndex {-1};
    std::atomic<bool> mAnalogOutPartsPending {false};
    CMidiMemoryQueue mInitDumpQueue;
    DeviceObjectFactory mDeviceObjectFactory;
    TalvoDeviceObject* mDeviceObject = nullptr;

    const TalvoDeviceDefinition* mDeviceDefinition = nullptr;
    KPreferenceObject* mPreferences = nullptr;
    std::string mBundlePath;

    unsigned char mPartDumps[kParts][kLongDumpLength] = {};
    int mPartDumpState[kParts] = {};
    unsigned char mCompareDumps[kParts][kLongDumpLength] = {};
    unsigned long mCompareDumpLengths[kParts] = {};
    std::atomic<int> mMidiActivity[kParts] = {};
    unsigned char mVersionHalves[2][32] = {};
    bool mVersionHalfReceived[2] = {};
    std::string mVersionText;
    std::unique_ptr<CControllerFilter> mFilter = std::make_unique<CControllerFilter>();
    CControllerFilter::Writer* mFilterWriterSeam = nullptr;
    // Whether the synthesizer's banks are in the repository (bank messages
    // are handed over only then). Written by idle, read by the threads that
    // deliver MIDI.
    std::atomic<bool> mDeviceBanksOpen {false};
    std::atomic<std::thread::id> mAudioThread {};
    std::unique_ptr<unsigned char[]> mChunkBuffer;
    TalvoDeviceManager* mDeviceManager = nullptr;
    CRemoteDeviceUser* mUser = nullptr;
    std::vector<std::string> mUsbTree;
    std::string mUsbTreeReportText; // the system profile's "USB Tree Info"
    uint64_t mListChange = 0;
    bool mCommErrorWarningShowing = false;
    bool mSyncEventsChanged = false;
    // Set by the audio thread when the transport starts; the main thread's
    // display update resets the counts.
    std::atomic<bool> mSyncPlayStarted {false};
    std::unique_ptr<TalvoDeviceInstanceInfo> mDeviceRecord;
    unsigned long mDeviceId = 0;
    bool mDeviceAccepted = true;
    bool mDeviceQuestionOpen = false;
    std::unique_ptr<KPreferenceObject> mDevicePreferences;
    std::string mDeviceBankLocationKey;
    CEditBufferRequests mEditBufferRequests;
    CEditBufferAnswers mEditBufferAnswers;
    CDeferredReactions mDeferredReactions;
    long mBlockSize = 0;
    long mIOBlockSize = 0;
    bool mCommErrorWarningPending = false;
    bool mFullAutomationHost = false;
    bool mAnalogOutPart[kParts] = {};
    int mSavedOutput2[kParts] = {};
    int mSavedOutput3[kParts] = {};
    unsigned long mPartDumpLengths[kParts] = {};
    unsigned char mPatchHistory[kParts][kPatchHistoryDepth][kLongDumpLength] = {};
    unsigned long mPatchHistoryLengths[kParts][kPatchHistoryDepth] = {};
    int mPatchHistoryCount[kParts] = {};
    int mSearchSavedBank = -1;
    CParamCurrentPatch* mCurrentPatch = nullptr;
    CParamCurrentBank* mBrowserBanks[2] = {};
    CParamCurrentSelectedBank* mBrowserTables[2] = {};
    CRemoteSets* mRemoteSets = nullptr;
    CParameterContextMenu* mContextMenu = nullptr;
    CParameter* mUndoParam = nullptr;
    int mPendingBank[kParts] = {};
    int mCommStatus[3] = {-1, -1, -1};
    int mMonitoredPart = -1;

    long mNumInputs = 0;
    long mNumOutputs = 0;
    bool mUseTimeStamps = false;
    bool mUseSampleRateConverter = false;
    bool mReportHub = false;
    bool mUseLuxuryLatency = false;
    long mLuxuryLatencyOffset = 0;
    bool mCheckComponentIntegrity = true;
    bool mFlightRecorderActive = false;
    bool mUseParameterMapping = true;
    bool mHostIsRtasWrapper = false;
    int mAutomationEntryCount = 0;
    std::atomic<bool> mShowMidiActivity {true};
    float mSampleRate = 44100.0f;

    std::string mRequiredAudioDriverVersion;
    std::string mRequiredMidiDriverVersion;
    std::string mRequiredFirmwareVersion;

    bool mInitialized = false;
    bool mInitializing = false;
    bool mReadyForIdle = false;
    bool mSuspended = true;
    bool mDeviceInPluginMode = false;
    bool mReopenRequested = false;
    // Written by the audio thread or read there; the main thread sees them.
    std::atomic<bool> mQueuesBusy {true};
    std::atomic<bool> mInitialSyncActive {true};
    std::atomic<bool> mPlaying {false};
    std::atomic<bool> mOfflineRendering {false};
    std::atomic<bool> mOfflineWarningPending {false};
    bool mHardwareConnected = false;
    int mSyncEventCount = 0;
    int mSyncEventsAfterPlay = 0;
    int mSyncTriggerLevel = 0;
    unsigned long mRecallItemCount = 0;
    // A state's items (restored, or the starting state) into the parameters
    // at once, as the synthesizer would send them and newer than every
    // message received so far: the automation slots take their values, and
    // with `tellHost` (a state the host handed over) the host is told to
    // read them (idle lock, inside the gate). The items wait in the chunk
    // queue for the recall to a connected synthesizer.
    void decodeState(const CMidiMemoryQueue& items, bool tellHost);
    // Every item of a state read from the host is nothing, an intact
    // automation block or whole MIDI messages (logs the first that is not).
    bool isWholeState(const CMidiMemoryQueue& items) const;
    // One item of the chunk queue to the synthesizer, not decoded again: a
    // patch, the multi dump or a remote-state controller goes as the model
    // has it now, after what has arrived is decoded; another parameter
    // message with the value of its slot sent since the load, if one was.
    // Such an item waits (not sent) while a message is on its way into the
    // model, and goes again when a host message set out while it was built
    // and sent (CRecallFence).
    enum class Recalled { kSent, kWaits, kAgain };
    // The item's source: the chunk queue (a load's, or the connection's
    // state: a part's patch there is left out once a bank or program change
    // of the part came after the load), or a patch the synthesizer is owed.
    enum class Item { kLoaded, kOwed };
    Recalled recallItem(const unsigned char* bytes, unsigned long length, Item item);
    // A parameter message of the chunk queue (the recall sends it as
    // loaded) with the value of its slot that went to the synthesizer after
    // the load, into `out`; false when none did (or it is no parameter
    // message).
    bool sentSinceLoad(const unsigned char* bytes, unsigned long length, unsigned char* out) const;
    // The arrival number of the last load (its items' changes); 0 for the
    // starting state (idle lock).
    uint64_t mLoadedAt = 0;
    // What a decode's pass sends (a reaction's, a soft knob's destination,
    // a value sent again): now, unless a message is on its way into the
    // model; see `processIncomingEvents`. A value of a part's patch a newer
    // bank or program change of the part replaced is not sent.
    void sendDecodedValues(const std::vector<CParameterInstance*>& decoded);
    bool replacedByAPatchChange(const CParameterInstance* instance) const;
    // The remote-state controllers (each performance instance's controller
    // message, by `remoteprotocol::ControllerKey`), found once the
    // definitions are read; the recall builds their messages from them.
    void lookUpRecalledControllers();
    CParameterInstance* recalledController(const unsigned char* bytes, unsigned long length) const;
    std::map<int, CParameterInstance*> mRecalledControllers;
    // What the recall sends as the model has it: a patch for a part's edit
    // buffer (the part), the multi dump (kRecallMulti); -1 for the others.
    static constexpr int kRecallMulti = kParts;
    int rebuiltByRecall(const unsigned char* bytes, unsigned long length) const;
    // The items of the recall under way that `state` does not replace (a
    // part's patch, the multi dump an earlier load put into the model and
    // the synthesizer has not been sent yet, a controller message of a
    // channel and number the state carries none of) into `state`.
    void keepUnsentRecall(CMidiMemoryQueue& state) const;

    // Parameters the set-up looks up and keeps (null when not defined).
    CParameter* mRiseMessageParam = nullptr;
    CParameter* mIOConfigurationParam = nullptr;
    CParameter* mDebugSyncEventsParam = nullptr;
    CParameter* mDebugSyncEventsAfterPlayParam = nullptr;
    CParameter* mDebugSyncTriggerLevelParam = nullptr;
    CParameter* mInfoPanelPageParam = nullptr;
    CParameter* mLiveModeParam = nullptr;
    CParameter* mArpStepLengthParams[32] = {};
    CParameter* mArpStepVelocityParams[32] = {};
    CParameter* mArpStepBitfieldParams[32] = {};
    CParameter* mArpPatternLengthParam = nullptr;
    CParameter* mArpActionParams[5] = {};
    CParameter* mSyncInfoEventParam = nullptr;
    CParameter* mFirmwareVersionStringParam = nullptr;
    CParameter* mLostUsbTransfersParam = nullptr;
    CParameter* mProgramChangeParams[3] = {};
    CParameter* mPartBankParam = nullptr;
    CParameter* mPartPatchParam = nullptr;
    CParameter* mSyncProgressParam = nullptr;
    CParameter* mRecallProgressParam = nullptr;
    CParameter* mInitialSyncProgressParam = nullptr;
    CParameter* mPanelPartParam = nullptr;
    CParameter* mSoftknobValueParams[3] = {};
    CParameter* mDirectMonitoringParam = nullptr;
    CParameter* mOutputSelect2Param = nullptr;
    CParameter* mOutputSelect3Param = nullptr;
    CParameter* mSearchParam = nullptr;
    CParameter* mCategoryFilterParam = nullptr;
    CParameter* mMidiIndicatorParam = nullptr;
    CParameter* mHelpMenuParam = nullptr;

    mutable platform::RecursiveMutex mIdleLock;
};
