#pragma once
// The device object of one synthesizer: the Core Audio device that device
// discovery creates for each kernel service of the synthesizer's driver. It
// answers for nine object IDs (its own, its two streams and six controls),
// owns the connection to the kernel driver's audio-server user client with
// the state block and the two audio rings mapped through it, and carries
// activation, the IO cycle and the kernel's notifications.
//
// The device commons (JvAudioPluginClassCommons, server build) are a base of
// this class; their state (state block, request record, rings, channel
// settings, frame size, attach state) is the device's own and the hooks
// below are how they reach the kernel, the host and the plug-in object.
#include "drivers/audioserver/Clock/JvTimeStampSource.h"
#include "drivers/audioserver/IOKit/JvASPlugInIOKit.h"
#include "drivers/audioserver/Plug-In/JvASConfigChanges.h"
#include "drivers/audioserver/Plug-In/JvASIOCycleGate.h"
#include "drivers/audioserver/Plug-In/JvASIORefusals.h"
#include "drivers/audioserver/Plug-In/JvASLevelScale.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObject.h"
#include "drivers/audioserver/Storage/JvStoragePrefs.h"
#include "drivers/common/SampleConverters.h"
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/tools/JvIORegistryPrefs.h"
#include "drivers/tools/QvString.h"
#include "platform/coreaudio/AudioServerPlugIn.h"
#include "platform/coreaudio/CAMutex.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class JvASPlugInDevice : public JvASPlugInObject,
                         public JvAudioPluginClassCommons,
                         public JvIORegistryPrefs,
                         public JvStoragePrefs,
                         public JvTimeStampSource {
public:
    // A device of class 'adev' owned by the plug-in object, for the kernel
    // service (the device takes the caller's reference to it over). Draws
    // the object IDs of its streams and controls; opens nothing.
    explicit JvASPlugInDevice(AudioObjectID objectID, io_object_t service = IO_OBJECT_NULL);
    ~JvASPlugInDevice() override;

    // The device's attach state for the IO entries.
    static constexpr UInt32 kStateIdle = 0;
    static constexpr UInt32 kStateMapped = 1;
    static constexpr UInt32 kStateAttached = 2;
    static constexpr UInt32 kNoClientIndex = 0xFFFFFFFFu;

    // ---- activation ------------------------------------------------------------------------
    void Activate() override;
    void Deactivate() override;
    JvASPlugInDevice* AsIODevice() override { return this; }
    // The gate of the IO operations (the IO entries' admission).
    JvASIOCycleGate& IOGate() { return mIOGate; }
    void InitComplete() override;
    bool inputRingLaidOutWhileRunning() override;
    void usbConfigureDevice() override;

    // ---- properties -------------------------------------------------------------------------
    // Routed by the object ID asked about: the device itself, its two
    // streams or its six controls; any other ID is '!obj'. Reads of an
    // inactive device are 'stop'.
    bool HasProperty(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address) const override;
    bool IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                            const AudioObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                               UInt32 qualifierDataSize, const void* qualifierData) const override;
    void GetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                         UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                         void* outData) const override;
    // Applies at once what the kernel driver can apply and turns changes of
    // the IO configuration into a request to the host.
    void SetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                         UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                         const void* data) override;
    // A copy of the waiting change the host was handed `info` for.
    std::optional<JvASConfigChanges::Change> WaitingChange(const void* info) const { return mConfigChanges.Find(info); }
    size_t WaitingChanges() const { return mConfigChanges.Waiting(); }
    bool StreamActive(bool isInput) const { return (isInput ? mInputStreamActive : mOutputStreamActive).load(); }
    // The short command name (at most 16 characters) of a client process.
    [[nodiscard]] bool GetProcessNameFromPID(pid_t pid, char* name) const;

    // ---- the host's operations -------------------------------------------------------------
    // The change the device asked for under `changeInfo` (its token), all or
    // nothing: 0 when done as asked; '!obj' for a token this device did not
    // hand out for the action, 'stop' before activation or after the
    // connection closed, 'nope' for a value the kernel did not take (the
    // value in force is then told).
    [[nodiscard]] virtual OSStatus PerformConfigChange(UInt64 changeAction, void* changeInfo);
    // Forgets the change; '!obj' for a token this device did not hand out.
    [[nodiscard]] virtual OSStatus AbortConfigChange(UInt64 changeAction, void* changeInfo);
    virtual void StartIO();
    virtual void StopIO();
    // Attaches the server client again without waiting for the kernel; the
    // kernel's error is thrown.
    void RestartIO();
    virtual void GetZeroTimeStamp(Float64& sampleTime, UInt64& hostTime, UInt64& seed);
    virtual void WillDoIOOperation(UInt32 operationID, bool& willDo, bool& willDoInPlace) const;
    virtual void BeginIOOperation(UInt32 operationID, UInt32 ioBufferFrameSize,
                                  const AudioServerPlugInIOCycleInfo& cycleInfo);
    [[nodiscard]] virtual OSStatus DoIOOperation(AudioObjectID streamID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo& cycleInfo, void* mainBuffer,
                                   void* secondaryBuffer);
    virtual void EndIOOperation(UInt32 operationID, UInt32 ioBufferFrameSize,
                                const AudioServerPlugInIOCycleInfo& cycleInfo);
    virtual UInt32 getDeviceState() const { return mAttachState; }
    // The IO entries' refusals while the device is not attached, counted
    // on the IO thread and reported by the control entries.
    JvASIORefusals& IORefusals() { return mIORefusals; }
    // A retained copy of the device's UID (caller releases), or null.
    [[nodiscard]] virtual CFStringRef CopyDeviceUID() const;

    // The channels of each frame of a stream in the host's buffers: the
    // width its physical format reports now (the rule beside it, in
    // JvASPlugInDeviceIO.cpp). Plain reads: the IO cycle asks it.
    UInt32 hostChannels(bool isInput) const;
    // Silence over a cycle's frames of the host's buffer of a stream.
    void silenceHostBuffer(bool isInput, UInt32 frameCount, void* buffer) const;
    [[nodiscard]] OSStatus ReadInputData(UInt32 frameCount, Float64 sampleTime, void* buffer);
    [[nodiscard]] OSStatus WriteOutputData(UInt32 frameCount, Float64 sampleTime, void* buffer);

    // ---- the kernel service ------------------------------------------------------------------
    io_object_t GetIOKitObject() const { return mIOKitObject.GetObject(); }
    // The "deviceUID" registry property of a service (caller releases), or null.
    [[nodiscard]] static CFStringRef HW_CopyDeviceUID(io_object_t service);
    // One interest message of the service (a state change carries its record).
    void PropertyNotificationHandler(UInt32 messageType, const JV_StateChange* change);
    void JvLibPropertyNotify(AudioObjectPropertySelector selector);

    // ---- latencies and safety offsets (frames) ---------------------------------------------
    void updateLatencies() override;
    void updateSafetyOffsets() override;
    void checkRunningSomewhere() override;
    void checkRunningStream() override;
    void onPropertyChanged(PropertyItem* item) override;
    UInt32 getLatency(bool isInput);
    UInt32 getSafetyOffset(bool isInput);
    // Adopts the kernel's channel settings in force.
    void handleNewConfig();
    // Tells the host which formats (the rate with them) and whether the
    // digital lock changed since it was last told, whichever path took them
    // in (the configuration table's rows of the kernel's settings), and
    // keeps them as told.
    void tellSettingsInForce();
    // What the host knows now (the end of activation).
    void rememberSettingsTold();
    // The sample-rate action: a rate the device offers is applied at once
    // and reported; one not taken is reported as the rate in force. True
    // when the kernel runs the rate.
    [[nodiscard]] bool changeSampleRate(bool isInput, uint64_t rate);
    // The format action: the format applied at once and the formats in
    // force told; one not taken is told again. True when taken.
    [[nodiscard]] bool changeStreamFormat(bool isInput, const AudioStreamBasicDescription& asked);
    // The data-source actions: the kernel selects the item; an item selected
    // anew is told, and one not taken is told again as the item in force.
    // True when taken.
    [[nodiscard]] bool changeDataSource(bool isInput, UInt32 item);
    // The clock-source action: the host's source sent to the kernel
    // (`asked`), or what the kernel runs adopted (another client's); the
    // source in force told when it is not the one last reported or not the
    // one asked. True when what was asked (if anything) is in force.
    [[nodiscard]] bool changeClockSource(std::optional<uint32_t> asked);
    // Whether the device still needs a change of its own it asked for (the
    // rule beside AbortConfigChange).
    bool stillNeeded(UInt64 action);
    // Adopts what the kernel runs when it is not what the device last
    // adopted (handleNewConfig).
    void adoptKernelSettings();
    // The clock source the kernel runs becomes the one reported; told when it
    // is not the one last reported. True when told.
    [[nodiscard]] bool adoptClockSource();
    // The clock source the kernel runs (its state block), -1 without one.
    int32_t clockSourceInForce() const;
    // The data source the kernel has selected for a direction.
    UInt32 dataSourceInForce(bool isInput) const;
    // The formats this device offers for a stream: the ones it can report
    // once set (an input as narrow as its reads), each once.
    std::vector<AudioStreamRangedDescription> offeredFormats(bool isInput) const;
    // The most channels a stream reports (an input as many as its reads
    // hand over).
    unsigned streamChannelLimit(bool isInput) const;
    // Whether a stream's format setter asks for `format`: one it offers, or
    // the one in force. The channel-mode model, whose channels follow its
    // mode, takes only the one in force (`inForce` says which it was).
    bool takesFormat(bool isInput, const AudioStreamBasicDescription& format, bool& inForce) const;
    // A direction's level control: the scale of its unit (read under
    // mStateMutex; 'stop' without its volume), the channel its level is read
    // from, and every channel with a level (the master alone on a unit of
    // no channel levels, else 1..n): `channels` filled, their count.
    JvASLevelScale levelScale(bool isInput) const;
    static constexpr int kLevelChannel = 1;
    static constexpr unsigned kLevelChannelsMax = 9;
    unsigned levelChannels(bool isInput, int (&channels)[kLevelChannelsMax]) const;
    // The same format for a host: rate, format ID, channels and bits.
    static bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);
    // Another client changed the kernel's controls: the host is told to read
    // the controls of that kind again (JvAudioPluginClassCommons hook).
    void controlsChangedElsewhere(uint32_t stateChange) override;
    // Frames between two zero time stamps for an input of that many channels:
    // the largest power of two within the ring.
    static UInt32 zeroTimeStampPeriod(UInt32 inputChannels);

    // ---- hooks of the commons ----------------------------------------------------------------
    // Sends mDispatch; the caller must hold mDispatchMutex (see DispatchLock).
    [[nodiscard]] bool callDriver(uint32_t request) override;
    [[nodiscard]] void* mapSharedMemory(unsigned type, unsigned size) override;
    void unmapSharedMemory() override;
    bool isActive() override { return IsActive(); }
    AudioObjectID getObjectID() override { return GetObjectID(); }
    void requestConfigurationChange(AudioObjectID device, uint32_t action) override;
    [[nodiscard]] void* copyOwnerPlugIn() override;
    void removeDeviceFromPlugIn(void* plugIn) override;
    void plugInPropertiesChanged(void* plugIn, uint32_t count, const AudioObjectPropertyAddress* addresses) override;
    void releasePlugIn(void* plugIn) override;
    void releaseDevice() override;
    [[nodiscard]] bool storeProperties(CFStringRef key, CFPropertyListRef value) override;
    [[nodiscard]] bool getStoredMixerMode(int& mode) override { return JvStoragePrefs::getStoredMixerMode(mode); }
    // Already held by this thread: the change that holds it keeps the gate
    // closed, and nothing is to be given back.
    [[nodiscard]] bool lockIOCycle() override { return !mIOMutex.IsOwnedByCurrentThread() && mIOGate.Close(); }
    void unlockIOCycle() override { mIOGate.Open(true); }

    // The lock around filling mDispatch, the kernel call and reading the
    // reply: requests come from the host's threads, the plug-in's queue and
    // the global serial queue. Never held across a sleep.
    std::unique_lock<platform::RecursiveMutex> DispatchLock() { return std::unique_lock(mDispatchMutex); }

    // ---- state the tests and the property code read ----------------------------------------
    bool IsInitialized() const { return mInitialized; }
    UInt32 IOStartCount() const { return mIOStartCount; }
    UInt32 ZeroTimeStampPeriod() const { return mZeroTimeStampPeriod; }
    UInt32 InputUnderruns() const { return mInputUnderruns; }
    UInt32 InputRelayouts() const { return mInputRelayouts; }
    UInt32 OutputRelayouts() const { return mOutputRelayouts; }
    UInt32 OutputUnderruns() const { return mOutputUnderruns; }
    bool InStreamingSuspended() const { return mInStreamingSuspended; }
    const JvChannelSettings& ChannelSettings() const { return m_cTrueChannels; }
    const JvChannelSettings& ReportedChannelSettings() const { return mReportedSettings; }
    AudioObjectID InputStreamID() const { return mInputStreamID; }
    AudioObjectID OutputStreamID() const { return mOutputStreamID; }
    // The eight owned object IDs in mapping order.
    void OwnedObjectIDs(AudioObjectID (&ids)[8]) const;
    const char* DeviceName() const { return mDeviceName; }
    // Where host sample time 0 lies in the rings, and the frames every
    // output write is moved ahead by.
    UInt64 InitialInFramePos() const { return mInitialInFramePos; }
    UInt64 InitialOutFramePos() const { return mInitialOutFramePos; }
    UInt32 OutputWriteOffset() const { return mOutputWriteOffset.load(std::memory_order_relaxed); }

    // ---- the kernel's time stamps, for a regression clock --------------------------------------
    // Asks the kernel to copy the input ring's new (host time, sample time)
    // pairs into the state block and answers the device's copy of them; the
    // copy is left as it was when the request fails.
    const JV_TimeStampsBufferData& _HW_GetTimeStamps() override;

protected:
    // ---- the kernel connection -----------------------------------------------------------------
    [[nodiscard]] bool _HW_Open();
    void _HW_Close();
    UInt64 _HW_GetUserClassID();
    UInt64 _HW_GetSampleRate();
    [[nodiscard]] bool _HW_StreamingStarted();
    UInt32 _HW_StartIO();
    void _HW_StopIO();
    UInt32 _HW_Reattach();
    // The kernel's attach of the server client (type-3 method 2): slot and
    // state on success, idle on failure; the kernel's result.
    [[nodiscard]] UInt32 attachServerClient();

private:
    // ---- property handlers of the device, its streams and its controls -----------------------
    bool Device_HasProperty(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address) const;
    bool Device_IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress& address) const;
    UInt32 Device_GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                      const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                      const void* qualifierData) const;
    void Device_GetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                UInt32& outDataSize, void* outData) const;
    bool Stream_HasProperty(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address) const;
    bool Stream_IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress& address) const;
    UInt32 Stream_GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                      const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                      const void* qualifierData) const;
    void Stream_GetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                UInt32& outDataSize, void* outData) const;
    bool Control_HasProperty(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address) const;
    bool Control_IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                    const AudioObjectPropertyAddress& address) const;
    UInt32 Control_GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                       const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData) const;
    void Control_GetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 UInt32& outDataSize, void* outData) const;
    void Device_SetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                const void* data);
    void Stream_SetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                const void* data);
    void Control_SetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 const void* data);
    // The private properties (the custom-property list announces them).
    static bool isPrivateProperty(AudioObjectPropertySelector selector);
    static bool isPrivatePropertySettable(AudioObjectPropertySelector selector);
    static UInt32 CustomPropertyListSize();
    void GetCustomPropertyList(UInt32 dataSize, UInt32& outDataSize, void* outData) const;
    void Private_GetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 UInt32& outDataSize, void* outData) const;
    void Private_SetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 const void* data);
    // Asks the host for a change that carries the host's setting in a record
    // of its own.
    void requestValueChange(uint32_t action, const JvConfigChangeRequest& record);
    // 'stop' for a set on a device that is not active (the setters' rule,
    // JvASPluginSetProperty.cpp).
    void requireActive(const char* setter) const;
    // Asks for a clock source the device offers; refuses any other ('nope').
    void requestClockSource(UInt32 source);
    // Queues the request of `action` for the host with a record of its own
    // (`fromHost`: it carries the host's value; else the kernel's notice or
    // the device's own request, no value).
    void requestChange(AudioObjectID device, uint32_t action, bool fromHost, const JvConfigChangeRequest& record);
    // Tells the host, from the global serial queue, that these properties
    // of `object` changed (at most four).
    static void tellHost(AudioObjectID object, std::initializer_list<AudioObjectPropertySelector> selectors);
    // Tells the host of a direction's level and mute values, which another
    // data source brings with it (its own controls).
    void tellLevelAndMute(bool isInput);
    // The rate the device will run once the host has performed what waits:
    // the rate of the host's last rate or format still waiting, else the
    // kernel's.
    UInt64 rateAfterWaitingChanges() const;
    // The object an ID names, in the order of the handler tables; '!obj'
    // for an ID of no object of this device.
    enum class PropertyTarget { Device, Stream, Control };
    PropertyTarget targetOf(AudioObjectID objectID) const;
    bool isStream(AudioObjectID objectID) const { return objectID == mInputStreamID || objectID == mOutputStreamID; }
    bool isControl(AudioObjectID objectID) const;
    // The commons' queries reach the kernel through mDispatch and are not
    // const; the property reads change no state of their own.
    JvASPlugInDevice& commons() const { return const_cast<JvASPlugInDevice&>(*this); }
    bool isTwoClockSourceModel() const;
    bool isSuffixNameModel() const;

    [[nodiscard]] bool readDeviceDescription();
    void restoreStoredExtData();
    void configurationHandshake(bool& configure);
    // Lays the input ring out for the settings unless it already is.
    void layOutInputRing(const JvChannelSettings& settings);
    void waitForOtherConfiguration();
    // Bounded wait for the input ring's first frames and time stamps: the
    // milliseconds waited, -1 when none came within kInputClockWaitMs.
    [[nodiscard]] int waitForInputClock();
    static constexpr unsigned kInputClockWaitMs = 1000;
    void configureVarnakChannelMap();
    void readChannelMode();
    void restoreMixerValues();
    void chooseOutputConverter();
    [[nodiscard]] bool readVarnakUID();
    void refreshVarnak();
    void adoptMixerModelMode();
    void adoptChannelModelMode();
    void notifyDevice(AudioObjectPropertySelector selector);

protected:
    mutable CAMutex mStateMutex{"Device State"};
    mutable CAMutex mIOMutex{"Device IO"};
    // The IO operations pass it instead of taking mIOMutex; whoever changes
    // what they use holds a JvASIOCycleGate::Change (the lock and the closed
    // gate), never mIOMutex alone.
    JvASIOCycleGate mIOGate{mIOMutex};
    JvASIORefusals mIORefusals;
    // Whether the IO cycle packs and spreads the channels of a Varnak
    // device: decided from the device description when it is read, when IO
    // starts and when the configuration changes, not read from the
    // description every cycle (its writers hold the closed gate or run before
    // IO starts; a relaxed load is a plain load).
    void decideIOKind() { mVarnakIO.store(isVarnakFarlink(), std::memory_order_relaxed); }
    bool varnakIO() const { return mVarnakIO.load(std::memory_order_relaxed); }
    std::atomic<bool> mVarnakIO{false};
    mutable CAMutex mAttachDetachMutex{"Device Attach Detach"};
    platform::RecursiveMutex mDispatchMutex;

    JvASPlugInIOKitObject mIOKitObject;
    CFStringRef mDeviceUID = nullptr; // owned
    // Packed input frames of Varnak Farlink devices before they are spread.
    static constexpr size_t kVarnakStagingSamples = 524288; // 2 MiB
    std::unique_ptr<int32_t[]> mVarnakStagingBuffer;
    // The kernel's time-stamp pairs as last copied (`_HW_GetTimeStamps`).
    JV_TimeStampsBufferData mTimeStampsCopy{};

    UInt64 mUserClassID = 0;
    UInt64 mSampleRate = 44100;
    bool mFirstIOCycle = false;
    UInt32 mIOStartCount = 0;
    // Ring positions of host sample time 0 and the host time of the input's.
    UInt64 mInitialInFramePos = 0;
    UInt64 mInitialOutFramePos = 0;
    UInt64 mAnchorTimeStamp = 0;
    // The input ring's zero time stamp last known to be published (raw ring
    // values): the first start's anchor, then each pair read; answered again
    // while a writer holds the pair.
    struct {
        uint64_t sampleTime = 0;
        uint64_t hostTime = 0;
    } mLastZeroStamp;
    // The anchoring, once the kernel has synchronised the output ring: the
    // input ring's frame position now is `hostSampleTime` (0 at the first
    // start) of both rings and the ring's zero time stamp (mLastZeroStamp
    // too).
    void anchorRings(uint64_t hostSampleTime);
    // At the end of a configuration change, with the IO gate closed: when IO
    // runs and the input ring has lost its zero time stamp (laid out again),
    // anchors the host's next input sample time at its first input.
    // When no input comes within the wait it asks the host for a wake-up
    // change (kWakeUp), whose end tries again.
    void reanchorLaidOutRings();
    // Under mStateMutex: the waits timed out since the ring was laid out
    // again, and whether a wake-up asked for is still to be performed.
    UInt32 mReanchorRetries = 0;
    bool mReanchorRequested = false;
    // Under mStateMutex: the device's own changes the host aborted and the
    // device asked for again since the last change performed.
    static constexpr UInt32 kAskAgainAfterAbort = 3;
    UInt32 mAbortedAdoptions = 0;
    // The formats and the digital lock as the host was last told them
    // (tellSettingsInForce).
    JvStreamFormats mToldFormats{};
    bool mToldDigitalLock = false;
    UInt32 mZeroTimeStampPeriod = 0;
    UInt32 mInputSafetyOffset = 0;
    UInt32 mOutputSafetyOffset = 0;
    UInt32 mClientKind = 0;
    std::atomic<bool> mInitialized{false};
    std::atomic<bool> mPerformConfigChange{false};
    QvString mVendorName;
    QvString mDeviceName;
    QvString mDeviceIDString;
    bool mReportedRunningSomewhere = false;
    bool mReportedRunning = false;
    bool mLowBufferFW = false;
    UInt32 mMixerMode = 0;
    bool mOutputUsage[16]{};
    bool mInputUsage[16]{};
    int32_t mForcedInputSafetyOffset = -1;
    int32_t mForcedOutputSafetyOffset = -1;
    int32_t mForcedInputLatency = -1;
    int32_t mForcedOutputLatency = -1;
    int32_t mForcedOutputWriteOffset = -1;
    // Frames every output write is moved ahead by. Recomputed by a latency
    // read on any host thread, outside the IO gate: updateLatencies stores
    // it once (when it changes, which only a forced write-ahead makes it do
    // after activation) and each write reads it once, so a write uses one
    // offset throughout, the old or the new.
    std::atomic<UInt32> mOutputWriteOffset{0};
    UInt32 mExtraOutputLatency = 0;
    PropertyItem mInputLatencyProperty{this};
    PropertyItem mOutputLatencyProperty{this};
    UInt32 mFormatChangeState = 0;
    AudioSampleConverter mOutputConverter = audioInt32CopyShift;
    AudioSampleConverter mInputConverter = audioInt32CopySet;
    UInt32 mOutputSampleBytes = 4;
    UInt32 mInputSampleBytes = 4;

    // IO statistics since the first start.
    Float64 mLastInputSampleTime = 0;
    Float64 mLastOutputSampleTime = 0;
    Float64 mLastInputFrames = 0;
    Float64 mLastOutputFrames = 0;
    UInt32 mOutputUnderruns = 0;
    UInt32 mOutputOverloads = 0;
    UInt32 mInputUnderruns = 0;
    // ReadInputData calls whose input ring was laid out again during the
    // read: their frames were handed on as silence.
    UInt32 mInputRelayouts = 0;
    // WriteOutputData calls whose output ring was laid out again during the
    // write: their frames were taken back out.
    UInt32 mOutputRelayouts = 0;
    UInt32 mInputOverloads = 0;
    UInt64 mInputCycles = 0;
    UInt64 mOutputCycles = 0;

    // The clock source last reported to the host (read from the kernel at
    // every read; -1 until known).
    int32_t mClockSource = -1;
    // The changes asked of the host and not yet performed or aborted.
    JvASConfigChanges mConfigChanges;

    AudioObjectID mInputStreamID = 0;
    // Set by the host under mStateMutex, read by the IO cycle.
    std::atomic<bool> mInputStreamActive{true};
    AudioObjectID mOutputStreamID = 0;
    std::atomic<bool> mOutputStreamActive{true};
    UInt32 mControlCount = 6;
    UInt32 mOwnedObjectCount = 8;
    UInt32 mInputOwnedObjectCount = 4;
    UInt32 mOutputOwnedObjectCount = 4;
    AudioObjectID mInputVolumeID = 0;
    AudioObjectID mOutputVolumeID = 0;
    AudioObjectID mInputMuteID = 0;
    AudioObjectID mOutputMuteID = 0;
    AudioObjectID mInputSourceID = 0;
    AudioObjectID mOutputSourceID = 0;
    // The data sources of each direction (their current item is the
    // kernel's selection, read at every read).
    UInt32 mInputSourceCount = 0;
    UInt32 mOutputSourceCount = 0;
};
