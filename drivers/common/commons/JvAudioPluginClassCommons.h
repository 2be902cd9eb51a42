#pragma once
// The device logic both Core Audio drivers share: choosing a USB
// configuration, stream formats, sample rates and frame sizes, controls,
// status queries and the handling of the kernel driver's state changes.
//
// The commons are a base class of the device class of each driver (the Core
// Audio server driver's JvASPlugInDevice, the device library's QvOSXDevice).
// They keep their state in the device object and reach the kernel driver,
// the host and the device class's own machinery only through the hooks
// below, which the device class implements. The source is compiled once per
// driver (TALVO_BUILD_SERVER or TALVO_BUILD_CLIENT); the few differences
// between the two classes are settled by that definition.
#include "drivers/common/SharedRecords.h"
#include "drivers/common/commons/DeviceCapabilities.h"
#include "drivers/common/commons/PropertyItem.h"
#include "drivers/tools/DriverBuild.h"
#include "drivers/tools/QvString.h"
#include "drivers/tools/RIAA.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/iokit/IOReturn.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <mutex>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class OSXAsioRegistry;
class JvIORegistryPrefs;

// The four stream formats of a device, as read before a change.
struct JvStreamFormats {
    AudioStreamBasicDescription inputVirtual;
    AudioStreamBasicDescription inputPhysical;
    AudioStreamBasicDescription outputVirtual;
    AudioStreamBasicDescription outputPhysical;
};

// The objects of a property-change report of the device library.
enum class JvPropertyTarget { Device, InputStream, OutputStream };

// Clock source, USB 1 mode and digital-out mode values of the controls.
using JVE_ClockSource = uint32_t;
using JVE_USB1Mode = uint32_t;
using JVE_DigitalOutMode = uint32_t;

namespace commons {
#if defined(TALVO_BUILD_SERVER)
constexpr unsigned kMinFrameSize = 128;
#else
constexpr unsigned kMinFrameSize = 64;
#endif
constexpr unsigned kMaxFrameSize = 1024;
constexpr unsigned kRingBytes = sizeof(AudioSM); // 540,632
#if defined(TALVO_BUILD_SERVER)
constexpr unsigned kInputRingType = SMT_AS_AUDIO_IN;
constexpr unsigned kOutputRingType = SMT_AS_AUDIO_OUT;
#else
constexpr unsigned kInputRingType = SMT_AUDIO_IN;
constexpr unsigned kOutputRingType = SMT_AUDIO_OUT;
#endif
// Configuration-change actions the server build asks the host for.
enum JvConfigAction : uint32_t {
    kJvConfigWakeUp = 0,
    kJvConfigChangeNewConfig = 4,
    kJvConfigDigitalOutModeWait = 8,
    kJvConfigClockSourceChanged = 9,
    kJvConfigFirmwareUpdate = 10,
};
// Reverse-DNS prefix of the key under which the server build stores a
// Farlink's system-audio-device UID.
constexpr const char* kFarlinkKeyPrefix = "com.varnak.farlink";
} // namespace commons

class JvAudioPluginClassCommons : public PropertyItemHost {
public:
    JvAudioPluginClassCommons();
    ~JvAudioPluginClassCommons() override;
    JvAudioPluginClassCommons(const JvAudioPluginClassCommons&) = delete;
    JvAudioPluginClassCommons& operator=(const JvAudioPluginClassCommons&) = delete;

    // ---- hooks the device class supplies ------------------------------------------------

    // Sends mDispatch with the request code and leaves the reply in it.
    [[nodiscard]] virtual bool callDriver(uint32_t request) = 0;
    // The lock of the request record mDispatch, which callDriver takes too:
    // the commons hold it from filling the record through the reading of
    // the reply (holdRequestRecord), so two threads' requests never cross.
    // Recursive. Null: the device class's own callers hold such a lock
    // around every request of the commons.
    virtual platform::RecursiveMutex* requestRecordLock() { return nullptr; }
    // Maps one memory type of the kernel connection; null when it cannot be
    // mapped or its size is not `size`.
    [[nodiscard]] virtual void* mapSharedMemory(unsigned type, unsigned size) = 0;
    // Unmaps both rings and clears mpAudioSM_In and mpAudioSM_Out.
    virtual void unmapSharedMemory() = 0;
    // Has the kernel driver configure the device with m_cTrueChannels.
    virtual void usbConfigureDevice() = 0;
    virtual void updateLatencies() = 0;
    virtual void updateSafetyOffsets() = 0;
    virtual void checkRunningSomewhere() = 0;
    virtual void checkRunningStream() = 0;
    // onPropertyChanged (PropertyItemHost): a property set with notification.

#if defined(TALVO_BUILD_SERVER)
    // ---- server driver: the plug-in's services --------------------------------------------
    virtual bool isActive() = 0;
    virtual AudioObjectID getObjectID() = 0;
    // Queues the host request for a configuration change of the device with
    // that object ID (never calls the host from the calling thread).
    virtual void requestConfigurationChange(AudioObjectID device, uint32_t action) = 0;
    // The plug-in object that owns the device, retained; null when not found.
    [[nodiscard]] virtual void* copyOwnerPlugIn() = 0;
    virtual void removeDeviceFromPlugIn(void* plugIn) = 0;
    virtual void Deactivate() = 0;
    virtual void plugInPropertiesChanged(void* plugIn, uint32_t count, const AudioObjectPropertyAddress* addresses) = 0;
    virtual void releasePlugIn(void* plugIn) = 0;
    // Drops the object map's retain of this device; may delete it.
    virtual void releaseDevice() = 0;
    virtual void InitComplete() = 0;
    // IO runs while its input ring has no zero time stamp: the ring was laid
    // out again since IO anchored it (a kernel restart, whatever its cause)
    // and waits for a configuration change to anchor it again.
    virtual bool inputRingLaidOutWhileRunning() = 0;
    [[nodiscard]] virtual bool storeProperties(CFStringRef key, CFPropertyListRef value) = 0;
    [[nodiscard]] virtual bool getStoredMixerMode(int& mode) = 0;
    // Held while createIOBuffers changes the channel counts the IO cycle
    // reads; taken before the settings lock. lockIOCycle answers whether
    // this call took it (false when the thread already held it).
    [[nodiscard]] virtual bool lockIOCycle() = 0;
    virtual void unlockIOCycle() = 0;
    // Another client changed the kernel's controls (STC_ChangeVolume,
    // STC_ChangeMute or STC_ChangeDataSource): the device tells its host to
    // read the controls of that kind again (their values are the kernel's).
    virtual void controlsChangedElsewhere(uint32_t stateChange) = 0;
#else
    // ---- device library -------------------------------------------------------------------
    // Reports the formats that changed since `before` to the library's clients.
    virtual void checkReportFormatChange(const JvStreamFormats& before) = 0;
    // Creates one audio IO buffer (the device's channels, the reported
    // channels, frames); false when it cannot.
    [[nodiscard]] virtual bool createAudioIOBuffer(bool isInput, unsigned channels, unsigned reportedChannels, unsigned frames) = 0;
    virtual bool isIORunning() = 0;
    virtual AudioObjectID getAudioObjectID() = 0;
    virtual void callDetach() = 0;
    virtual void devicePropertyChanged(AudioObjectPropertySelector selector) = 0;
    virtual void JvLibPropertyNotify(AudioObjectPropertySelector selector) = 0;
    virtual void audioObjectPropertiesChanged(JvPropertyTarget target, const AudioObjectPropertyAddress& address) = 0;
    // The DeviceManagerClient callbacks, forwarded to mpClient.
    virtual void onVolumeChanged() = 0;
    virtual void onMuteChanged() = 0;
    virtual void onMonitorChanged() = 0;
    virtual void onDataSourceChanged() = 0;
    virtual void onOtherClientAttached(uint32_t clients, uint32_t extra) = 0;
    virtual void onOtherClientDetached(uint32_t clients) = 0;
    virtual void onFormatChanged() = 0;
    virtual void onJV_StateChange(const JV_StateChange& change) = 0;
#endif

    // ---- device state and small queries ---------------------------------------------------
    uint32_t getFrequency();
    bool isUSB2Device() const;
    bool isRunningStream() const;
    bool isVantrelBulkDevice() const;
    bool isVantrelBulkInIsocOutDevice() const;
    bool isVarnakFarlink() const;
    // The data-source record of the direction's selector block, or null.
    XsEndpoint* getControlsEndpoint(bool isInput) const;

    // ---- stream configuration and formats -------------------------------------------------
    [[nodiscard]] bool usbFindConfiguration(bool inputFirst, APIDeviceInfoScanResult& input, APIDeviceInfoScanResult& output,
                              JvChannelSettings& settings);
    void updateChannelsToReport(JvChannelSettings& report, const JvChannelSettings& settings) const;
    [[nodiscard]] OSStatus setSettings(JvChannelSettings settings, bool inputFirst, bool holdBack, bool force);
    unsigned getStreamFormatNum(bool isInput, bool physical);
    [[nodiscard]] OSStatus getStreamFormat(bool isInput, AudioStreamBasicDescription* format, bool physical,
                             unsigned maxChannels = 0xFFFFFFFFu);
    [[nodiscard]] OSStatus getStreamFormats(bool isInput, AudioStreamBasicDescription* list, unsigned count, bool physical,
                              unsigned maxChannels = 0xFFFFFFFFu);
    [[nodiscard]] OSStatus getAvailableFormats(bool isInput, AudioStreamRangedDescription* list, int count, bool physical,
                                 unsigned maxChannels = 0xFFFFFFFFu);
    void preprocessSetStreamFormat(AudioStreamBasicDescription* format, bool isInput, bool physical) const;
    [[nodiscard]] OSStatus setStreamFormat(bool isInput, const AudioStreamBasicDescription* format, bool physical);
    void readStreamFormats(JvStreamFormats& formats, unsigned maxChannels = 128);
    // The channels of a stream's current format, as getStreamFormat reports
    // them (at most maxChannels). Plain reads of the device's own fields, no
    // request and no lock: a real-time cycle may ask it (the server's IO
    // cycle sizes its moves into the host's buffers by it).
    [[nodiscard]] uint32_t streamFormatChannels(bool isInput, bool physical, unsigned maxChannels = 0xFFFFFFFFu) const;

    // ---- sample rates, frame sizes, IO buffers and capabilities ---------------------------
    void getCaps(XsDeviceCapabilitiesEx& caps);
    bool canSampleRate(unsigned rate);
    unsigned getSampleRates(AudioValueRange* ranges, unsigned capacity);
    [[nodiscard]] bool setSampleRate(bool inputFirst, unsigned rate, bool& changed, JvChannelSettings& settings);
    // A new rate. While this client streams, the library holds the new
    // settings back for its next IOProc start (`holdBackWhileRunning`); the
    // server applies them at once, as its host performs a change only when
    // it allows one (a setting reported is a setting in force).
    [[nodiscard]] bool setFrequency(bool inputFirst, unsigned rate, bool holdBackWhileRunning = true);
    void getFrameSizeRange(unsigned rate, unsigned& minimum, unsigned& maximum) const;
    void getFrameSizeRangeInt(unsigned& minimum, unsigned& maximum) const;
    [[nodiscard]] OSStatus getFrameSizeRange(double& minimum, double& maximum) const;
    unsigned validateMinMaxFrameSize(unsigned frames) const;
    [[nodiscard]] OSStatus setFrameSize(unsigned frames, bool unused, bool force);
    unsigned getFrameSize() const;
    [[nodiscard]] OSStatus getFrameSizeRangeBytes(bool isInput, double& minimum, double& maximum) const;
    unsigned getFrameSizeBytes(bool isInput) const;
    [[nodiscard]] bool createIOBuffers();

    // ---- controls --------------------------------------------------------------------------
    long getDigitalOutSelector();
    [[nodiscard]] bool setDigitalOutSelector(long value);
    long getCurrentClockSource();
    [[nodiscard]] bool setClockSource(JVE_ClockSource source);
    long getUSB1Mode();
    [[nodiscard]] bool setUSB1Mode(JVE_USB1Mode mode);
    long getDigitalOutMode();
    [[nodiscard]] bool setDigitalOutMode(JVE_DigitalOutMode mode);
    long getInputsExclusive();
    [[nodiscard]] bool setInputsExclusive(int claim);
    long getOutputsExclusive();
    [[nodiscard]] bool setOutputsExclusive(int claim);
    [[nodiscard]] bool resumeStreaming();
    [[nodiscard]] bool suspendStreaming();
    bool getRouting(uint32_t bus, uint32_t index, uint32_t& value);
    [[nodiscard]] bool setRouting(uint32_t bus, uint32_t index, uint32_t value);
    long getWolfsonRegister(uint16_t codec, uint16_t reg);
    [[nodiscard]] bool setWolfsonRegister(uint16_t codec, uint16_t reg, uint16_t value);
    bool getHogID(int& pid);
    [[nodiscard]] bool setHogID(int pid);
    [[nodiscard]] bool setFootSwitchMode(uint32_t mode);
    [[nodiscard]] bool setFootSwitchProtocol(uint32_t protocol);
    [[nodiscard]] bool setMixerFractions(CFDictionaryRef fractions);
    [[nodiscard]] bool setRoutingMatrix(CFDataRef matrix);
    bool getRoutingMatrix(CFDataRef& matrix);
    bool getMixerValues(CFDictionaryRef& values);
    [[nodiscard]] bool setMixerValues(CFDictionaryRef values);
    [[nodiscard]] bool setMixerMode(CFNumberRef mode);
    [[nodiscard]] OSStatus getSelvornRouting(uint32_t& value);
    [[nodiscard]] bool setSelvornRouting(uint32_t value);
    [[nodiscard]] bool sendMixerBuffer(CFDataRef buffer);
    [[nodiscard]] bool sendReverbBuffers(CFDataRef buffers);

    bool canMute(bool isInput, int channel) const;
    int getMute(bool isInput, int channel) const;
    // The mute and level setters answer whether the value is in force
    // afterwards (already, or taken by the kernel): false without the
    // control, and when the kernel refused (the record as it was).
    [[nodiscard]] bool setMute(bool isInput, int channel, int value);
    bool canVolume(bool isInput, int channel) const;
    [[nodiscard]] bool getVolumeDB(bool isInput, int channel, float& db) const;
    [[nodiscard]] bool getVolumeScalar(bool isInput, int channel, float& scalar) const;
    [[nodiscard]] bool setVolumeDB(bool isInput, int channel, float db) const;
    [[nodiscard]] bool setVolumeScalar(bool isInput, int channel, float scalar);
    // The level of every channel of `channels` that has a volume, in one
    // request: all of them or none. False when none has a volume.
    [[nodiscard]] bool setVolumeScalars(bool isInput, std::span<const int> channels, float scalar);
    [[nodiscard]] bool setVolumeScalars(bool isInput, std::initializer_list<int> channels, float scalar)
    {
        return setVolumeScalars(isInput, std::span<const int>(channels.begin(), channels.size()), scalar);
    }
    // The same with a level in decibels: each channel at that level in its
    // own steps (1/256 dB), the nearest one its range holds.
    [[nodiscard]] bool setVolumeDecibels(bool isInput, std::span<const int> channels, float db);
    // A channel's range in the record's steps (1/256 dB); false without its
    // volume, or for a range without width.
    [[nodiscard]] bool getVolumeRange(bool isInput, int channel, int& minimum, int& maximum) const;
    bool canMonitor(bool isInput, int channel);
    [[nodiscard]] OSStatus getMonitor(bool isInput, int channel, uint32_t& on);
    [[nodiscard]] bool setMonitor(bool isInput, int channel, uint32_t on);
private:
    // The levels of `channels` that have a volume, each `levelOf`(its
    // minimum, its maximum) in 1/256 dB, in one request (setVolumeScalars).
    template <class LevelOf>
    [[nodiscard]] bool setVolumes(bool isInput, std::span<const int> channels, LevelOf levelOf);
public:

    unsigned getNumDataSources(bool isInput) const;
    unsigned getDataSourceID(bool isInput) const;
    void getDataSourcesName(bool isInput, unsigned id, QvString& name) const;
    [[nodiscard]] OSStatus setDataSource(bool isInput, unsigned id);

    // ---- status, versions, channel names and special features -----------------------------
    int getDigitalStatus(CFDictionaryRef& status);
    [[nodiscard]] bool getInputLevels(CFDataRef& levels);
    [[nodiscard]] bool getOutputLevels(CFDataRef& levels);
    [[nodiscard]] bool getPortConfig(CFDataRef& config);
    [[nodiscard]] bool getDriverVersion(CFNumberRef& version);
    [[nodiscard]] bool getFirmwareVersion(CFNumberRef& version);
    [[nodiscard]] bool getFirmwareVersionString(CFStringRef& text);
    [[nodiscard]] bool getDriverVersionString(CFStringRef& text);
    [[nodiscard]] bool getSerialNumberString(CFStringRef& text);
    uint32_t getBandWidthAvailable();
    uint32_t getConfigStatus();
    uint32_t getVersionUSB();
    uint32_t getVersionHAL();

    CFStringRef getChannelName(bool isInput, int channel);
    bool isDevice(uint16_t vendor, uint16_t product) const;
    static CFStringRef getIDRoot();
    void setupSpecificFeatures();
    void setSpecFeature(eSpecFeatureEnum feature);
    bool hasLowBufferFW();
    bool isKarnCompatible() const;
    bool isKRN192Compatible() const;
    bool isKRN30Compatible() const;
    bool isAC3compatible() const;
    // The clock sources the device offers, numbered from 0 (the kernel
    // driver keeps any other number as 0).
    unsigned getNumClockSources() const;
    bool hardwareReady() const;
    [[nodiscard]] bool prepareHardware();
    bool isRunningSomewhere() const;
    void patchDescriptor();

    // ---- kernel state changes ---------------------------------------------------------------
    void KernelDriverNotificationHandler(const JV_StateChange* change);

    // ---- state kept in the device object ------------------------------------------------------
    DriverSM* m_pDriverSM = nullptr;
    OSXDispatch mDispatch{};
    uint64_t mClientID = 0;
    std::atomic<int> mAttachIndex{-1}; // written by the IO thread's attach, read by its cycles
    // The rings; the device library's IO thread reads them while other threads map and unmap.
    std::atomic<AudioSM*> mpAudioSM_In{nullptr};
    std::atomic<AudioSM*> mpAudioSM_Out{nullptr};
    APIDeviceInfo mDeviceInfo{};
    JvChannelSettings m_cTrueChannels{};
    JvChannelSettings mReportedSettings{};
    JvChannelSettings mRequestedSettings{};
    JvChannelSettings mRequestedSettingsOut{};
    uint32_t mPendingSettingsMode = 0;
#if defined(TALVO_BUILD_SERVER)
    uint32_t mFormatFlagsIn = 12;
    uint32_t mFormatFlagsOut = 12;
#else
    uint32_t mFormatFlagsIn = 1;
    uint32_t mFormatFlagsOut = 1;
#endif
    AudioFormatID mVirtualFormatIn = kAudioFormatLinearPCM;
    AudioFormatID mVirtualFormatOut = kAudioFormatLinearPCM;
    AudioFormatID mPhysicalFormatIn = kAudioFormatLinearPCM;
    AudioFormatID mPhysicalFormatOut = kAudioFormatLinearPCM;
    PropertyItem mFrameSize{this};
    uint32_t mDefaultFrameSize = 0;
    // Both are read by the device's IO thread while other threads write them.
    std::atomic<uint32_t> mPendingFrameSize{0};
    std::atomic<uint32_t> mAttachState{0}; // 0 idle, 1 rings mapped and attach requested, 2 attached
    int mSetFormatNesting = 0;
    RIAA mRIAAFilters[4]{};
    OSXAsioRegistry* mpRegistry = nullptr;
    JvIORegistryPrefs* mpRegistryPrefs = nullptr;
    uint32_t mLowBufferFWVersion = 0;
    // The device's copy of the state block's digital-lock bit; taken on the IO
    // thread when it builds its buffers, read by the notification handler.
    std::atomic<uint8_t> mDigitalLock{0};
    // Serialises taking the kernel's channel settings into the device's own
    // copies and building the IO buffers from them: the configuration notice
    // and the IO thread's attach both do it. The IO thread only ever tries
    // it, so it never waits on a thread that may wait on the IO thread.
    platform::RecursiveMutex mConfigLock;
    bool mWolfsonReg21Bit1[2] = {false, false}; // codec 0, any other codec
    uint64_t mVarnakDeviceUID = 0;
    JV_Varnak_ConfigAndMap mVarnakConfig{};
#if defined(TALVO_BUILD_SERVER)
    std::atomic<bool> mInStreamingSuspended{false}; // set by power messages, cleared by configuration changes
    uint32_t mCurrentClockSource = 0;
#else
    OSXAsioRegistry* mpSystemRegistry = nullptr;
#endif

    // ---- for the commons' own sources --------------------------------------------------------
    // The state block's settings in force (zeros without it).
    JvChannelSettings currentSettings() const;
    bool digitallyLocked() const;
    bool isHighRateMonoDevice() const;
    bool isMirrorResolutionDevice() const;
    bool isSixOutputDevice() const;
    bool hasNoInputs() const;
    // Holds the request record (requestRecordLock) while the result lives.
    std::unique_lock<platform::RecursiveMutex> holdRequestRecord();
    // Sends device command `command` (mDispatch's body is the JV_Dispatch).
    [[nodiscard]] bool sendCommand(uint32_t command);
    // The word-1 getter of a device command: the word as signed, -1 on
    // failure (with markFailure also written into word 1).
    long commandWord(uint32_t command, bool markFailure = false);
    bool commandSet(uint32_t command, uint32_t value);
    // A plain request's reply word (body word 0); `failed` when it fails.
    uint32_t requestWord(uint32_t request, uint32_t failed);
    // The same, telling a failed request apart from any word (the words of
    // the bandwidth and the configuration status take every value).
    [[nodiscard]] bool readReplyWord(uint32_t request, uint32_t& word);
    // What setSettings answers when the driver did not put the settings in
    // force: the driver's kept configuration status, else kIOReturnError.
    OSStatus refusedConfigurationStatus();
    // A new data object of the `length` bytes from word 1 of a device
    // command's reply, zeros when it fails (then `errorNotice` is logged).
    [[nodiscard]] bool commandData(uint32_t command, size_t length, const char* errorNotice, CFDataRef& data);
    // A new ASCII string of at most `limit` characters from word 1 of a
    // device command's reply, empty when it fails; logged with `logFormat`.
    [[nodiscard]] bool commandText(uint32_t command, size_t limit, const char* logFormat, CFStringRef& text);
    // The change protocol of the device-control record: save, change, request.
    // A request the kernel did not take leaves the record as it was (the
    // saved copy back): the record says what the kernel runs.
    template <class Change>
    [[nodiscard]] bool changeControls(uint32_t request, Change change);

private:
#if defined(TALVO_BUILD_SERVER)
    void stateChangeServer(const JV_StateChange& change);
#else
    void stateChangeLibrary(const JV_StateChange& change);
    void newConfigLibrary();
    // Stores the rate in force ("SampleRate"), from which the library's next
    // configuration of the device starts (logged when refused).
    void storeRate(uint32_t rate);
#endif
    void recoverBrokenStream();
    void storeWolfsonChange(const JV_StateChange& change);
    // Store the device's digital output mode and clock source in the registry (logged when refused).
    void storeDigitalOutMode();
    void storeClockSource();
    // Stores a setting read from the device with `store`; a failed read (-1) is logged and stores nothing.
    void storeAsRead(long value, bool (OSXAsioRegistry::*store)(uint32_t), const char* what);
    [[nodiscard]] bool usbFindConfigurationSettings(bool inputFirst, JvChannelSettings& settings);
    // Both directions' alternate settings in one configuration (the
    // resolution of a side not found taken from the other, as usbFindConfiguration's search does).
    [[nodiscard]] bool findInConfiguration(unsigned configuration, APIDeviceInfoScanResult& input,
                                           APIDeviceInfoScanResult& output, JvChannelSettings& settings) const;
    void logBandwidth(APIDeviceInfoScanResult& input, APIDeviceInfoScanResult& output);
};

// The block and its saved copy are shared by every client process of the
// device (the server driver's and each library's), and no lock spans the
// processes: the record lock held here serialises this process only. The
// kernel reads the block as a request (only the fields a request may
// change) and publishes the controls in force to the block and to the saved
// copy after every request it serves, so the saved copy written here is
// kept for the protocol's readers, not relied upon. What another process may
// meet: its wish riding on this request (taken with it, both then read it
// in force), or this wish published over before the kernel read it (the
// setters read the record back and answer what is in force). A request
// that fails puts back only the bytes this change wrote that still hold its
// wish: the kernel's publication and another process's wish written
// meanwhile stay (before, the whole saved copy was put back over them).
// Test: ControlsTest ARefusedChangeTakesBackOnlyItsOwnWish.
template <class Change>
bool JvAudioPluginClassCommons::changeControls(uint32_t request, Change change)
{
    const auto record = holdRequestRecord();
    XsDeviceControls& block = m_pDriverSM->mControls;
    const XsDeviceControls saved = block;
    m_pDriverSM->mSavedControls = saved;
    change(block);
    const XsDeviceControls wish = block;
    if (callDriver(request))
        return true;
    auto* now = reinterpret_cast<unsigned char*>(&block);
    const auto* before = reinterpret_cast<const unsigned char*>(&saved);
    const auto* asked = reinterpret_cast<const unsigned char*>(&wish);
    for (size_t i = 0; i < sizeof block; ++i)
        if (asked[i] != before[i] && now[i] == asked[i])
            now[i] = before[i];
    return false;
}

// Volume curves over a fixed range of 72 dB; the integer argument is unused.
float volumeFloatToDB(float gain, int unused = 0);
float volumeFloatToScalar(float gain, int unused = 0);
float volumeScalarToDB(float scalar, int unused = 0);
float volumeScalarToFloat(float scalar, int unused = 0);

// The major number of the Darwin release (13.4.0 gives 13, 9.8.0 gives 9).
int GetMacOSRelease();
// Bytes per millisecond of one stream (800 for indices outside the tables).
int calcBW(int rateIndex, int depthIndex, int channelIndex);
void packVarnakOutput(int32_t* frames, int channels, int frameCount, const bool* used, int bytesPerSample);
void unpackVarnakInput(int32_t* frames, int channels, int frameCount, const bool* used);

TALVO_DRIVER_END
