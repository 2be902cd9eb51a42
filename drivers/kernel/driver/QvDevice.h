#pragma once
// The kernel model of one USB audio device: the device state block shared
// with every client (DriverSM), the input ring, the descriptor model and its
// description record, the device's behaviour record from the personality,
// the interfaces chosen for streaming, and the service thread.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "drivers/common/VIDPID.h"
#include "drivers/kernel/driver/BulkOutputLayout.h"
#include "drivers/kernel/driver/BulkRequestBlocks.h"
#include "drivers/kernel/driver/IsocRing.h"
#include "drivers/kernel/driver/SharedMemory.h"
#include "drivers/kernel/driver/StreamDriftGuard.h"
#include "drivers/kernel/driver/StreamGate.h"
#include "drivers/kernel/driver/VendorPort.h"
#include "drivers/kernel/streaming/FramePatternObserver.h"
#include "drivers/kernel/streaming/InputPostProcessors.h"
#include "drivers/kernel/streaming/OutputMixers.h"
#include "drivers/kernel/streaming/PcmCoders.h"
#include "drivers/kernel/streaming/dma/DMAConverter.h"
#include "drivers/kernel/support/KeThread.h"
#include "drivers/kernel/support/QvSimpleArray.h"
#include "drivers/kernel/support/USBByteBuffer.h"
#include "drivers/kernel/usb/DeviceSpecificData.h"
#include "drivers/kernel/usb/QvConfigurationDescriptor.h"

#include <atomic>
#include <cstdint>
#include <span>

class IOUSBDevice;
class QvKernelDeviceTalvo;

TALVO_KERNEL_BEGIN

class DriverData;
class USBMidiDevice;

// One-byte commands of the microcontroller-command device.
enum class XePicCommand : uint8_t {
    PowerOn = 129,
    PowerOff = 130,
    Rate48000 = 192,
    Rate44100 = 193, // also every rate other than 48 and 32 kHz
    Rate32000 = 194,
};
XePicCommand picCommandForRate(uint32_t rate);

// Framing of an isochronous stream.
enum EStreamingType : uint32_t { kStreamingPlain = 0, kStreamingVarnak = 1 };

// How a stream moves its audio, by the pipes the configuration opened.
enum class EStreamMode {
    None,              // no audio pipe fits: nothing starts
    IsocInBulkOut,     // isochronous input with bulk output
    IsocOutBulkIn,     // isochronous output with bulk input
    Isoc,              // isochronous input and/or output
    Bulk,              // bulk input and/or output
    Interrupt,         // interrupt input and output
};

class QvDevice {
public:
    static constexpr uint32_t kDriverSMSize = sizeof(DriverSM);
    static constexpr uint32_t kAudioSMSize = 540632;
    static constexpr uint32_t kUSBVersion = 0x33020201;

    // `gate`: the device's stream gate (the device keeps a reference).
    QvDevice(QvKernelDeviceTalvo& service, StreamGate& gate);
    virtual ~QvDevice();
    QvDevice(const QvDevice&) = delete;
    QvDevice& operator=(const QvDevice&) = delete;

    void init();
    [[nodiscard]] bool onServiceStart(IOUSBDevice* device);
    void terminate();

    // Personality values.
    void setInitSettings(const void* record, uint32_t length);
    void setClockSourceSettings(const void* bytes, uint32_t length);
    void setCustomName(const char* name);
    void setMsWait(int32_t milliseconds) { mDeviceSpecific.mMsWait = milliseconds; }
    void setInACR(uint32_t value) { mInACR = value; }

    JvChannelSettings& getCurrentSettings();
    // A copy of the settings in force, taken inside the stream gate (for
    // paths outside stream control, such as a client's attach).
    JvChannelSettings settingsInForce();
    JvZkExtData& getZkExtData();
    DriverSM* getDriverSM() const { return __atomic_load_n(&mpDriverSM, __ATOMIC_ACQUIRE); }
    // The client table and output mixing; null before service start and after termination.
    DriverData* getDriverData() const { return m_pDriverData; }
    void detachAllClients();
    uint32_t getHALVersion() const { return mHALVersion; }
    void setHALVersion(uint32_t version);
    static uint32_t getUSBVersion() { return kUSBVersion; }
    void storeSettings();
    void deviceSettingsLoadControls(XsDeviceControls& controls, uint16_t vendor, uint16_t product);
    void setIsUSB2Device(bool on) { mIsUSB2 = on; }
    void setIsUSB3Device(bool on) { mIsUSB3 = on; }
    bool isUSB2Device() const { return mIsUSB2; }
    bool isUSB3Device() const { return mIsUSB3; }

    // Notifications to every client of the service; the stream-aware form
    // also serves changes that concern running streams.
    void stcNotify(uint32_t code, int32_t value, uint64_t sender = 0, int32_t extra = 0);
    void stcNotifyStreaming(uint32_t code, int32_t value);
    void stopStreaming(bool wait);
    // Takes the work function from the service thread and waits until its
    // pass is out (inside the stream gate, which the waits open).
    void leaveServicePass();
    // Takes the service thread's flag: no pass runs until the caller gives it
    // back (serviceUnlock). Waits, the gate opened, for a pass under way.
    void holdServicePass();

    // Descriptors and the description record.
    void scanDeviceDescriptor(USBByteBuffer& buffer);
    [[nodiscard]] bool scanConfigurationDescriptors(USBByteBuffer& buffer);
    void getAPIDeviceInfo(APIDeviceInfo& info);
    [[nodiscard]] bool buildInternalAPIDeviceInfo();
    APIDeviceInfo* getAPIDeviceInfoPtr() const { return m_pAPIDeviceInfo; }
    QvConfigurationDescriptor* getConfigurationDescriptor(int index) const;
    uint32_t getCountConfigurationDescriptors() const { return uint32_t(m_cConfigurations.getCount()); }
    VIDPID getVIDPID() const;

    // Interface search.
    [[nodiscard]] bool findInterfacesInConfig();
    [[nodiscard]] bool tryFindInterfaces(QvInterfaceDescriptor*& in, QvInterfaceDescriptor*& out, int& frequency,
                           int& inChannels, int& outChannels, int& inBits, int& outBits);
    void disableAllByFrequency(uint32_t rate);
    void disableAllByResolution(int bits);
    void disableAllByChannels(uint8_t channels);
    void initDeviceSpecificData();
    void buildDummyDescriptor();
    void assignTalvoMidiInterface(QvConfigurationDescriptor* configuration);
    EStreamingType getStreamingType() const;

    // Device predicates: from a valid behaviour record, else from the
    // built-in device lists.
    bool hasValidRecord() const { return mInitSettings.isValid(); }
    // The device has a device-specific role by its identity.
    bool hasRole(KernelDeviceRole role) const;
    bool isKarnCompatible() const;
    bool isKarnCompatibleWithRawMidi() const;
    bool isKarnCompatibleWithRegularMidi() const;
    bool isKRN30Compatible() const;
    bool isKRN192Compatible() const;
    bool isVantrelBulkDevice() const;
    bool isVantrelBulkInIsocOutDevice() const;
    bool can192() const;
    bool zkHasNoDigital() const;
    bool canHandleRequestsWhileStreaming() const;
    [[nodiscard]] bool preventUSB1Mode() const;
    [[nodiscard]] bool setFreqOnOutPipe() const;

    DeviceSpecificData mDeviceSpecific{};
    APISpecificFeatures mInitSettings{};
    uint64_t mVarnakDeviceUID = 0;
    char mVarnakDeviceName[32] = {};
    // Read by the bus's completions while the control paths change them.
    std::atomic<bool> m_bStreamingStarted{false};
    std::atomic<bool> m_bStreamingSuspended{false};
    uint32_t mInACR = 255;
    char mCustomName[64] = {};
    uint32_t mHubCount = 0;
    int32_t mHogOwner = -1;
    JV_DeviceDescriptor m_DeviceDescriptor{};
    bool mChannelSettingsCorrection = true;
    QvSimpleArray m_cConfigurations;
    std::atomic<bool> m_bDeviceHardwareFailure{false};
    // Entered once (EJV_EnterFirmwareUpdateMode) for the model's life: from
    // then on no request but the update's own touches the configuration or
    // the stream (each is refused with a log line, refusedInFirmwareUpdate).
    bool mFirmwareUpdateMode = false;
    bool mSettingsStored = false;
    XsDeviceControls mStoredControls{};
    uint32_t mHALVersion = 0;
    bool mbWasPowerDownMode = false;
    uint16_t mMixerMode = 0xFFFF;
    KeThread mRTThread;
    // Serialises stream control and the completions that touch stream
    // state (see StreamGate.h and the README's locking rule). Shared with
    // the request blocks, which may outlive the device.
    StreamGate& mStreamGate;
    SharedMemory mcDriverSharedMemory;
    SharedMemory mcAudioSM_In;
    // The input ring's geometry as resumeStreaming set it up; the engines
    // write by this, never by what the mapped ring says.
    AudioRingGeometry mInputGeometry;
    // The input ring's channel count by that geometry, 2 before the first
    // stream start: never 0, whatever user space writes.
    uint32_t inputChannels() const { return mInputGeometry.channels ? mInputGeometry.channels : 2; }
    APIDeviceInfo* m_pAPIDeviceInfo = nullptr;

    // The interfaces the search chose (null when absent).
    QvConfigurationDescriptor* m_pcCurrentConfiguration = nullptr;
    QvInterfaceDescriptor* m_pcControlInterface = nullptr;
    QvInterfaceDescriptor* m_pcInInterface = nullptr;
    QvInterfaceDescriptor* m_pcOutInterface = nullptr;
    QvInterfaceDescriptor* m_pcHIDInterface = nullptr;
    QvInterfaceDescriptor* m_pcMidiInterface = nullptr;
    QvInterfaceDescriptor* m_pcVarnakVendorInterface = nullptr;
    QvInterfaceDescriptor* m_pcTalvoMidiInterface = nullptr;
    // The raw-MIDI transport of Karn-family devices whose vendor port carries raw MIDI.
    USBMidiDevice* mpMidiDevice = nullptr;
    // The vendor port: MIDI block, control channel, register reports, level meters.
    ZK mZK;
    // The level processors the stream start chose (null: none).
    LevelProcessor mInputLevelProcessor = nullptr;
    LevelProcessor mOutputLevelProcessor = nullptr;
    void chooseLevelProcessors();

    // The pipes the configuration chose (null when absent).
    QvPipeDescriptor* m_pcInPipeIsoc = nullptr;
    QvPipeDescriptor* m_pcOutPipeIsoc = nullptr;
    QvPipeDescriptor* m_pcInPipeFeedback = nullptr;
    QvPipeDescriptor* m_pcBulkInPipe = nullptr;
    QvPipeDescriptor* m_pcBulkOutPipe = nullptr;
    QvPipeDescriptor* m_pcInterruptInPipe = nullptr;
    QvPipeDescriptor* m_pcInterruptOutPipe = nullptr;
    QvPipeDescriptor* m_pcOutPipeIsocKeepAlive = nullptr;
    QvPipeDescriptor* m_pcHIDInPipe = nullptr;
    QvPipeDescriptor* m_pcVarnakVendorInPipe = nullptr;
    QvPipeDescriptor* m_pcVarnakVendorOutPipe = nullptr;
    bool mUseInterruptTransfers = false;
    void forgetPipes();
    // Sample coders of the configuration in force (none after a failure).
    PcmDecoder mDecoder = nullptr;
    PcmEncoder mEncoder = nullptr;

    // Mixer state of the devices with a hardware mixer, and the flag that
    // tells user space the device changed its own configuration.
    bool mConfigChanged = false;
    uint16_t mMixerRegister = 0;
    int16_t mMixerBitmap = 0;
    int16_t mMixerKnob = 0;
    // The client that owns the asynchronous vendor interface, 0: none. Set
    // under the dispatch lock, cleared also by a dying client and read by
    // USB completions.
    std::atomic<uint64_t> mVendorInterfaceOwner{0};

    // ---- Hooks of the stream engine and the command dispatcher -------------
    // Work after a successful configuration and before an unconfiguration.
    void configurationDone(PcmDecoder decoder);
    void onUnconfigure();
    // Reserves a streaming pipe's bandwidth for `frequency` (0: the rate in
    // force); the status of the reservation, success for a null pipe.
    [[nodiscard]] IOReturn checkBandwidthForPipe(QvPipeDescriptor* pipe, int frequency = 0);
    void setConverters(PcmEncoder encoder);
    // Streaming clients: the slot index, or -1 when none was taken.
    [[nodiscard]] int attachStreamingClient(uint64_t client, AudioSM* output, const AudioRingGeometry& shape, uint32_t processID,
                              uint32_t bufferFrames);
    [[nodiscard]] bool detachStreamingClient(uint64_t client);
    bool isStreamingClientAttached(uint64_t client) const;
    uint32_t countStreamingClients() const;
    void onClientClosed(uint64_t client);
    // Copies the output peaks of the mixing and clears them (0 without a table).
    void readOutputPeaks(int32_t (&peaks)[32]);
    // True (and logged) when firmware-update mode refuses `what`.
    bool refusedInFirmwareUpdate(const char* what) const;
    // A command or request that firmware-update mode refuses, by its code.
    struct UpdateRefusal {
        uint32_t code;
        const char* name;
    };
    // True (and logged) when firmware-update mode refuses `code`, one of
    // `refused`.
    bool refusedInFirmwareUpdate(uint32_t code, std::span<const UpdateRefusal> refused) const;
    // True when a stream may start; `taken` (when given) tells whether the
    // settings asked for are in force (the rule beside it).
    [[nodiscard]] bool onPrepareNewConfig(const JvChannelSettings& settings, uint64_t requester, bool force,
                                          IOReturn* taken = nullptr);
    void startStreamAfterConfig();
    bool handleStreamBroken(int stage);
    // The client's block taken as a request and applied (false: the device
    // refused a control, or a value was outside its set: nothing of it
    // stays) and the change reported; the block shows the controls in force
    // again (also when only notified).
    [[nodiscard]] bool UpdateMuteStatus(uint64_t client);
    [[nodiscard]] bool UpdateVolumeStatus(bool value, uint64_t client);
    [[nodiscard]] bool UpdateDataSourceSelector(uint64_t client);
    // The monitor value and the Selvorn routing asked by word: success when
    // the value is (now) in force, kIOReturnUnsupported when the device has
    // no such control, kIOReturnBadArgument for a value the device has not,
    // kIOReturnError when the device refused it (the value in force kept).
    [[nodiscard]] IOReturn UpdateMonitorStatus(uint32_t value, uint64_t client);
    [[nodiscard]] IOReturn UpdateSelvornRouting(uint32_t value, uint64_t client);
    // Read from the controls in force, never from the block clients write.
    bool getCanMonitor();
    uint32_t getMonitorValue();
    uint32_t getSelvornRoutingValue();
    bool isSelvornDevice() const;
    void setReadChannels(int inputs, int outputs);
    // Device settings and streaming control of other parts.
    void setDigitalOutSelector(uint32_t selector);
    void writeDigitalOutSelector();
    [[nodiscard]] IOReturn setCpldByte(uint8_t value);
    uint8_t getCpldByte() const { return mCpldByte; }
    // Each answers the value in force.
    [[nodiscard]] uint32_t setClockSource(uint32_t source);
    [[nodiscard]] uint32_t setUSB1Mode(uint32_t mode);
    [[nodiscard]] uint32_t setDigitalOutMode(uint32_t mode);
    void writeDigitalOutMode();
    // The request's status; -1 when refused while streaming.
    [[nodiscard]] IOReturn writeWolfsonRegister(uint16_t codec, uint16_t reg, uint16_t value);
    // Reads (and corrects) the input-select status byte, measures a locked
    // digital input; false when a request failed or the device has no such byte.
    [[nodiscard]] bool updateZkInputSelector(uint32_t* statusOut);
    void scanFirmwareVersion();
    void sendVarnakChannelMap();
    [[nodiscard]] bool sendSetPicCommand(XePicCommand command);
    [[nodiscard]] bool sendGetPicCommand(XePicCommand command);
    [[nodiscard]] bool sendPicCommand(XePicCommand command);
    void initDigitalSyncDevice();
    void initClockSelectDevice();
    void startupClockSelectDevice();
    void setStreamRate(uint32_t rate);
    [[nodiscard]] bool sendReplugCommand();
    [[nodiscard]] bool sendDeepSleep();
    // The routing-register devices: chooses the output mixer and channel
    // counts from register 2 and sends the routing block.
    void readRoutingChannelConfig();
    [[nodiscard]] bool readLevelInfo(uint8_t (&info)[64]);
    [[nodiscard]] bool sendCPort(const uint8_t* data, uint32_t length);
    void resumeStreaming();
    // The late-output device's output alternate, selected again at stream start.
    void reselectLateOutput();
    [[nodiscard]] bool suspendStreaming();
    void chooseInputPostprocessor();
    void choose6InputPostprocessor();
    // The one choice of the input post-processor for the device in force:
    // the six-input pair-routing family or the general one.
    void selectInputPostprocessor();
    void chooseISOOutEncoder();
    // The sample coders for a stream of `bits` and `channels` on this
    // device (the device-specific layouts included); the configuration and
    // the encoder choice after it both take them from here.
    PcmEncoder outputEncoder(uint32_t bits, uint32_t channels);
    PcmDecoder inputDecoder(uint32_t bits, uint32_t channels);
    void chooseOutMixer();

    // Stream start and stop around the transfer engines.
    void startStreaming();
    void onStreamingStarted();
    void onStreamingStopped();
    void initFramePattern();
    EStreamMode streamModeForPipes() const;
    // Starts the transfer engine of `mode`; the work function the service
    // thread runs for it, or null when it needs none.
    KeThread::Service startTransferEngine(EStreamMode mode);
    // Sets up the request rings and blocks of the transfer engines for the
    // pipes of a new configuration.
    void prepareTransferEngines(PcmDecoder decoder);
    // Re-initialises the attached clients' rings for the settings in force.
    void reinitClientRings();
    // Takes the wanted block as a request, applies it to the device and
    // records what the device holds as the controls in force, published to
    // the block and its copy; false when the device refused a control or a
    // value was outside its set (nothing of the request stays).
    [[nodiscard]] bool setSelectors(XsDeviceControls& wanted);
    // Copies the controls in force out.
    void getSelectors(XsDeviceControls& out);
    const XsDeviceControls& controlsInForce() const { return mControlsInForce; }
    // The block clients read, and its copy, show the controls in force.
    void publishControls();
    void restartForControls();
    // Fills the control block from the device and applies the stored settings.
    void initDeviceControls();
    // Cancels the request blocks of the transfer engines; with `wait` also
    // waits for those still in flight.
    void cancelTransfers(bool wait);
    // Ends the isochronous request blocks (input, output, keep-alive) and the
    // USB MIDI transport's: blocks the bus still holds go with their
    // completions; the next configuration makes new ones.
    void terminateIsocRqBs();
    // The device's end for the transfer engines: every block the bus may
    // still hold is orphaned inside the gate, and the completions already
    // past their check are waited for; no completion reaches the device
    // afterwards.
    void orphanStreamBlocks();

    // ---- Isochronous streaming -------------------------------------------
    IsocData mIsocIn;
    IsocData mIsocOut;
    IsocData mIsocInFeedback;
    IsocData mIsocOutKeepAlive;
    bool mbSyncToOutput = false;   // output only: the output pass advances the input ring
    uint32_t mLastServicedFrame = 0;
    uint32_t mCurrentFrame = 0;
    uint64_t mRtsFramePosOut = 0;  // sample frames taken from the clients' rings
    std::atomic<bool> mChannelsChanged{false};
    void rtsIsocAudioRun();
    void rtsIsocAudioRunKeepAlive();
    // Hands a prepared block to its pipe with the completion `action`.
    [[nodiscard]] IOReturn queueBlock(QvIsocRB* rb, bool in, IOUSBLowLatencyIsocCompletionAction action);
    // Texts of a refused submission: the status line, its hex form, the release.
    struct QueueTexts {
        const char* failed;
        const char* failedHex;
        const char* unuse;
    };
    // Queues an input or output block of an audio stream with its two uses.
    void queueAudioBlock(QvIsocRB* rb, bool in, IOUSBLowLatencyIsocCompletionAction action, const QueueTexts& texts);
    void rtsRequestIn();
    void rtsRequestOut();
    void rtsRequestOutKeepAlive();
    void requestIOFeedback();
    void initNextTransactionFeedback();
    static void rtsIsoReadCompleteStatic(void* target, void* parameter, IOReturn status,
                                         IOUSBLowLatencyIsocFrame* frames);
    static void rtsIsoWriteCompleteStatic(void* target, void* parameter, IOReturn status,
                                          IOUSBLowLatencyIsocFrame* frames);
    static void rtsIsoWriteKeepAliveCompleteStatic(void* target, void* parameter, IOReturn status,
                                                   IOUSBLowLatencyIsocFrame* frames);
    static void isocReadFeedbackCompleteStatic(void* target, void* parameter, IOReturn status,
                                               IOUSBLowLatencyIsocFrame* frames);
    // Texts of a write completion: bad status, its hex form, cancelled block.
    struct WriteCompletionTexts {
        const char* status;
        const char* statusHex;
        const char* ignore;
    };
    static void finishWrite(void* target, void* parameter, IOReturn status, const WriteCompletionTexts& texts,
                            void (QvDevice::*complete)(QvIsocRB*));
    // A write completion goes on while streaming with a readable frame number (into `current`).
    [[nodiscard]] bool writeMayContinue(QvIsocRB* rb, const char* ignored, const char* noFrame, uint32_t& current);
    void rtsIsoReadComplete(QvIsocRB* rb);
    void rtsIsoWriteComplete(QvIsocRB* rb);
    void rtsIsoWriteKeepAliveComplete(QvIsocRB* rb);
    void isocReadCompleteFeedback(QvIsocRB* rb, FeedbackStreamingStruct& feedback);
    static void rtsIsocOutIsocIn(void* device);
    static void rtsIsocOutBulkIn(void* device);
    bool rtsPrepareService(AudioSM** ring);
    void rtsProcessIsocOut(AudioSM* ring);
    void rtsProcessIsocIn(AudioSM* ring, QvIsocRB* rb);
    // True when the input errors since the last lock break this device's stream.
    bool inputErrorsBreakStream() const;

    // ---- Bulk streaming ---------------------------------------------------
    static constexpr uint32_t kBulkBlocks = 4;
    static constexpr uint32_t kDmaOutSamples = 25600 / 4; // mixed client output before encoding
    static constexpr uint32_t kDmaInSamples = 8192 / 4;   // decoded input before the ring write
    // Heap blocks: one the bus still holds at the device's end goes with its completion.
    AudioBulkIRP* mBulkInIRP[kBulkBlocks] = {};
    AudioBulkIRP* mBulkOutIRP[kBulkBlocks] = {};
    uint32_t mBulkInSequence = 1;
    uint32_t mBulkOutSequence = 1;
    uint32_t mSelectedDMAInputChannels = 16;
    DMAConverter mDmaDecoder = nullptr;
    DMAConverter mDmaEncoder = nullptr;
    // What one call of the encoder writes (set with it by chooseDMAEncoder).
    // The encoder, its output, calls and bytes a packet change together and
    // only where no service pass runs; a pass reads them once.
    EncoderOutput mDmaEncoderOutput = EncoderOutput::Frames;
    uint32_t mDmaEncoderState = 0;
    // Client bytes one output packet takes: the encoder's per call times its
    // calls per packet.
    uint32_t mBytesPerBulkFromClient = 0;
    // Encoder calls per output packet of the stream (BulkOutputLayout).
    uint32_t mBulkOutEncoderCalls = 1;
    // Places the encoder's frames around a large packet's side band.
    BulkOutputLayout mBulkOutLayout;
    int32_t* mDmaOutBufer = nullptr;
    int32_t* mDMAAudioInBuffer = nullptr;
    uint32_t mRtsBulkInFramesPerBlock = 8;
    uint32_t mRtsBulkOutFramesPerBlock = 10;
    uint64_t mRtsBulkOutMinFramesWriteAhead = 0;
    uint32_t mRtsBulkOutMaxBlocksToProcessPerCall = 0;
    StreamDriftGuard mBulkGuard;
    uint32_t m_uNumUnderrun = 0;
    uint32_t mUnderrunCheckFrame = 0;
    std::atomic<bool> mbResetRequested{false};
    void createBulkBlocks();
    // The start's checks after each opened wait: false (logged) when the
    // pipes were forgotten meanwhile.
    bool bulkPipesRemain();
    bool interruptPipesRemain();
    // Whether the pipes' packet sizes (the device's report) hold what the
    // engine reads and writes in each packet, and its transfer blocks are
    // laid out for them; logged when not.
    bool bulkPacketsFit() const;
    // The encoder's calls per output packet for the pipe in force; false
    // (logged, the stream not started) when the layout cannot hold its output.
    [[nodiscard]] bool layOutBulkOutput();
    bool interruptPacketsFit() const;
    // Lays one direction's transfer blocks out for `packets` packets of the
    // pipe in force (none: only the blocks still on the bus are replaced).
    // A block the bus still holds goes with its transfer and a new block
    // takes its place; false when a block got no buffer.
    bool sizeTransferBlocks(std::span<AudioBulkIRP*> blocks, QvPipeDescriptor* pipe, uint32_t packets, bool sideBand);
    bool transferBlocksFit(std::span<AudioBulkIRP* const> blocks, const QvPipeDescriptor* pipe,
                           uint32_t packets) const;
    // Packets per transfer of an interrupt pipe: 128 per read, 64 per write.
    static uint32_t interruptPackets(const QvPipeDescriptor* pipe);
    // Clears a pipe's stall with the gate opened for the request.
    void clearStallOpened(QvPipeDescriptor* pipe);
    // Ends the bulk transfer blocks and the bulk request-block pools.
    void terminateBulkRqBs();
    // The plain request-block pools, one per bulk and interrupt direction:
    // filled (64 blocks of 512 bytes) by the first configuration that has
    // the pipe, ended with the transfer blocks. No streaming path takes
    // blocks from them.
    RequestBlockPool mBulkInRqBs;
    RequestBlockPool mBulkOutRqBs;
    RequestBlockPool mInterruptInRqBs;
    RequestBlockPool mInterruptOutRqBs;
    void initBulkRqBs(RequestBlockPool& pool);
    void initInterruptRqBs(RequestBlockPool& pool);
    void terminateRqBs(RequestBlockPool& pool) { pool.drain(); }
    // The first free block of a pool, taken for the caller; null (logged)
    // when every block is in use.
    BulkRB* findFreeBulkRqB(RequestBlockPool& pool);
    void bulkAudioInitIRPS();
    // The mix and decode buffers the bulk and interrupt modes share, once.
    [[nodiscard]] bool allocStreamBuffers();
    void resetBulkGuard();
    void bulkAudioRun();
    void bulkAudioGo();
    void bulkAudioIn();
    void bulkAudioOut();
    static void bulkAudioInCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining,
                                      AbsoluteTime timeStamp);
    static void bulkAudioOutCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining);
    void bulkInpEvent(AudioBulkIRP* irp);
    void bulkOutEvent(AudioBulkIRP* irp);
    void bulkAudioStop(bool wait);
    [[nodiscard]] bool chooseDMADecoder();
    // The bulk output's encoder and what one call of it writes.
    struct BulkEncoderChoice {
        DMAConverter encoder = nullptr;
        EncoderOutput output = EncoderOutput::Frames;
    };
    // The encoder for the output channels in force and the device; false
    // (no encoder) for a count it has none for.
    [[nodiscard]] bool pickDMAEncoder(BulkEncoderChoice& choice);
    // At a stream's start, no service pass running.
    [[nodiscard]] bool chooseDMAEncoder();
    // A setting's new encoder (the digital output selector), the stream
    // running or not: changed only between two service passes, with the
    // rest of the output's choice (see BulkConverterChoice.cpp).
    void changeDMAEncoder();
    uint32_t setZKDMAInputChannels(uint32_t inputs);
    static void rtsBulkOutBulkIn(void* device);
    void rtsProcessBulkIn(AudioSM* ring);
    void rtsProcessBulkOut(AudioSM* ring);
    // ---- Interrupt streaming (the framework's 30-series) -----------------
    static constexpr uint32_t kInterruptInBlocks = 4;
    static constexpr uint32_t kInterruptOutBlocks = 8;
    static constexpr uint32_t kInterruptReadPackets = 128;
    static constexpr uint32_t kInterruptWritePackets = 64;
    AudioInterruptIRP* mInterruptInIRP[kInterruptInBlocks] = {};
    AudioInterruptIRP* mInterruptOutIRP[kInterruptOutBlocks] = {};
    uint32_t mInterruptInSequence = 1;
    uint32_t mInterruptOutSequence = 1;
    uint32_t mBytesPerInterruptFromClient = 0;
    uint32_t mRtsInterruptOutFramesPerBlock = 0;
    uint32_t mRtsInterruptOutMinFramesWriteAhead = 0;
    uint32_t mRtsInterruptOutMaxBlocksToProcessPerCall = 0;
    StreamDriftGuard mInterruptGuard;
    void terminateInterruptRqBs();
    void interruptAudioInitIRPS();
    void interruptAudioRun();
    void interruptAudioGo();
    void interruptAudioIn();
    void interruptAudioOut();
    static void interruptAudioInCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining,
                                           AbsoluteTime timeStamp);
    static void interruptAudioOutCompletion(void* target, void* parameter, IOReturn status, UInt32 remaining);
    void interruptInpEvent(AudioInterruptIRP* irp);
    void interruptOutEvent(AudioInterruptIRP* irp);
    void interruptAudioStop(bool wait);
    static void rtsInterruptOutInterruptIn(void* device);
    void rtsProcessInterruptIn(AudioSM* ring);
    void rtsProcessInterruptOut(AudioSM* ring);
    // Bulk engine steps.
    void setBulkFramesPerBlock(uint32_t rate);
    void flushBulkInput(AudioSM* ring, uint32_t frames);
    // Writes the decoded frames into the input ring, with one inserted frame first when the guard wants one.
    void flushStreamInput(AudioSM* ring, uint32_t frames, StreamDriftGuard& guard, const char* insertText);
    // Output packets of `perPacket` frames due in this pass: the minimum, or
    // what every client has ready beyond it.
    uint32_t outputPacketsDue(int32_t minimumFrames, uint32_t perPacket);
    // The clients had fewer packets than due: counts, and asks a bulk device
    // of the framework's family for a reset after 5001 underruns in 5001 ms.
    void noteBulkUnderrun(uint32_t due, uint32_t ready, uint32_t perPacket);
    void fillBulkSideBand(uint8_t* packet, uint32_t packetSize);

    // Stream state the set-up chooses and the recovery uses.
    InputPostProcessor mInputPostProcessor = nullptr;
    OutputMixer mOutMixer = nullptr;
    uint8_t mOutMixerMode = 0; // 0: no output mixer after a configuration
    QvFramePatternObserver mFramePattern;
    // Armed to 1 by a stream-broken or power-on notification; the first
    // recovery request takes it.
    std::atomic<int32_t> mStreamBrokenCount{0};
    XsDeviceControls mWorkControls{};
    // The audio-class controls in force, as the device holds them (kernel
    // memory): set at configuration and by setSelectors only, published to
    // DriverSM, which every client writes (ControlBlockRequest.h).
    XsDeviceControls mControlsInForce{};
    void getVarnakChannelMap(JV_Varnak_ChannelMap& map);
    void setVarnakChannelMap(const JV_Varnak_ChannelMap& map, bool apply);
    void getVarnakConfigAndChannelMap(JV_Varnak_ConfigAndMap& config);
    void setVarnakConfigAndChannelMap(const JV_Varnak_ConfigAndMap& config);
    [[nodiscard]] IOReturn setVarnakDeviceName(const char* name);

    // Device commands (JV_Dispatch) in place; `client` is the calling user
    // client's identity, 0 for the control client.
    [[nodiscard]] IOReturn dispatchFunction(uint64_t client, JV_Dispatch& command);
    [[nodiscard]] IOReturn onDispatch(JV_Dispatch& command) { return dispatchFunction(0, command); }
    [[nodiscard]] IOReturn onDispatchStreaming(uint64_t client, JV_Dispatch& command) { return dispatchFunction(client, command); }

    // Device state the commands read and write.
    uint8_t mCpldByte = 0;
    // Copies of the routing-register devices' registers; 0xFFFF: not read yet.
    uint16_t mRegisters[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    // Their routing and level block (byte 56: the routing byte).
    uint8_t mRoutingBlock[64] = {};
    uint16_t mWolfsonRegisters[4][22] = {};
    int32_t mInputPeaks[32] = {};
    uint32_t mFirmwareVersion = 0;
    uint8_t mFirmwareVersionReply[16] = {}; // the device's reply; the text starts at byte 4

    QvKernelDeviceTalvo& mService;

private:
    DriverSM* mpDriverSM = nullptr;
    DriverData* m_pDriverData = nullptr;
    void releaseDriverData();
    bool mIsUSB2 = false;
    bool mIsUSB3 = false;

    [[nodiscard]] bool readDeviceDescriptor(IOUSBDevice* device, DriverSM& sm);
    void readNames(IOUSBDevice* device, DriverSM& sm);
    void applyPersonalityDefaults(JvChannelSettings& settings);
    void readVarnakIdentity();
    bool validFlag(eSpecFeatureEnum flag) const { return hasValidRecord() && mInitSettings.hasFeature(flag); }
    // Stream wishes and the search with its retries and fallback loop.
    void streamWishes(JvChannelSettings& settings, int wish[5]);
    [[nodiscard]] bool searchWithFallbacks(QvInterfaceDescriptor*& in, QvInterfaceDescriptor*& out, int wish[5]);
    [[nodiscard]] bool varnakSearch(QvInterfaceDescriptor*& in, QvInterfaceDescriptor*& out, int frequency, int inChannels,
                      int outChannels, int inBits, int outBits);
    template <class Disable> void disableParts(Disable disable);
    [[nodiscard]] IOReturn setVarnakConfiguration(JV_Dispatch& command);
    void applyModelCorrections();
    // Device settings.
    [[nodiscard]] IOReturn vendorIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t size, int tries);
    [[nodiscard]] IOReturn vendorOut(uint8_t request, uint16_t value, uint16_t index, const void* data, uint32_t size, int tries);
    [[nodiscard]] IOReturn readSamplingRate(uint32_t& rate);
    [[nodiscard]] IOReturn readStatusByte(uint8_t& status, const char* text);
    bool refusedWhileStreaming();
    bool recordFlag(eSpecFeatureEnum flag) const;
    bool isRoutingRegisterDevice() const;
    bool statusCarriesUSB1Mode() const;
    void measureDigitalLock(bool setInputRateFirst);
    bool interfaceOffers192k();
    void followLockRate(uint32_t lock);
    bool picCommandDevice(const char* name, XePicCommand command) const;
    bool mCpldBusy = false;
};

TALVO_KERNEL_END
