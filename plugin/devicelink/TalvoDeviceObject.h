#pragma once
// The plug-in core's link to one connected synthesizer. A client of the
// device client library: it finds the synthesizer by its USB location,
// opens it, runs the library's audio stream at a device rate matched to the
// host's, couples the two clocks through sample-rate converters, and runs
// the synthesizer's MIDI through its outside MIDI driver.
//
// Files: TalvoDeviceObject.cpp (connection, sizes, rates, status),
// TalvoDeviceObjectAudio.cpp (audio exchange, time-stamp synchronisation),
// TalvoDeviceObjectMidi.cpp (MIDI to and from the synthesizer),
// TalvoDeviceObjectFlash.cpp (flash, ROM bitfield and boot-loader requests).
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "drivers/client/api/TalvoClient.h"
#include "plugin/devicelink/AudioReaders.h"
#include "plugin/devicelink/CHardwareInterface.h"
#include "plugin/devicelink/CHardwareInterfaceOwner.h"
#include "plugin/devicelink/DeferredMidiBuffer.h"
#include "plugin/devicelink/MidiPacketRing.h"
#include "plugin/devicelink/MidiSender.h"
#include "plugin/devicelink/MidiTimeStamper.h"
#include "plugin/devicelink/SampleRateConversionFactor.h"
#include "plugin/devicelink/SampleRateConverter.h"
#include "plugin/devicelink/TalvoDeviceObjectProgressListener.h"
#include "plugin/devicelink/TimeStampSync.h"
#include "plugin/devicelink/UsbMidiReceiver.h"

#include "platform/system/Mutex.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PluginMIDIConnection;
class TalvoDeviceManager;

class TalvoDeviceObject : public TalvoClient, public CHardwareInterface {
public:
    // Kinds of getHardwareStatus.
    static constexpr int kStatusAudio = 1;
    static constexpr int kStatusMidi = 2;
    static constexpr int kStatusBandwidth = 3;
    static constexpr int kParts = 16;
    // The widest USB stream the audio exchange serves.
    static constexpr unsigned long kMaxUsbChannels = 8;

    TalvoDeviceObject();
    ~TalvoDeviceObject() override;

    // ---- client callbacks
    void talvoAttached(void* deviceID) override;
    void talvoDetached(void* deviceID) override;
    void usbMessage(void* deviceID, long kind, long a, long b) override;
    void usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long inBytes, int* inData,
                   unsigned long outChannels, unsigned long outBytes, int* outData, unsigned long sampleTime) override;

    // ---- set-up
    [[nodiscard]] bool initialize() override;
    void terminate() override;
    void setOwner(CHardwareInterfaceOwner* owner) { mOwner = owner; }
    // The program's device registry, asked to do its periodic work by each
    // connection check (null: none).
    void setDeviceManager(TalvoDeviceManager* manager) { mDeviceManager = manager; }

    // ---- connection (main thread)
    virtual bool isConnected(TalvoDeviceInstanceInfo* info);
    [[nodiscard]] bool openDevice(TalvoDeviceInstanceInfo* info);
    void closeDevice();
    bool isOpened() const { return mOpened.load(); }
    bool isReady() const { return mOpened && !mSuspended; }
    void resume() override;
    void suspend() override;

    // ---- sizes, rates, latencies
    void setBlockSize(long frames) override;
    void setUSBBlockSize(long frames);
    long getUSBBlockSize() override { return mUSBBlockSize.load(); }
    void setSampleRate(float hostRate) override;
    virtual void updateTalvoSampleRate();
    long getInitialDelay() override;
    long getInternalInitialDelay() override;
    unsigned long getDeviceSampleRate() const { return mDeviceSampleRate; }

    // ---- preferences
    void setUseTimeStamp(bool on) override { mUseTimeStamps = on; }
    void setNumOutputs(long count) override;
    void setUseLuxuryLatency(bool on) override { mUseLuxuryLatency = on; }
    void setLuxuryLatencyOffset(long samples) override;
    void setUseSampleRateConverter(bool on) override { mUseSampleRateConverter = on; }
    void setReportHub(bool) override {}

    // ---- device controls
    void setUSBIOParam1(bool allOutputs);
    void setUSBIOParam2(bool sendHostAudio);
    [[nodiscard]] bool monitorOn() override;
    [[nodiscard]] bool monitorOff() override;
    void updateLatencies(int ms);
    void setPartFlag(int part, bool on);
    bool getHardwareStatus(int kind) override;

    // ---- versions
    static std::string convertVersionToString(unsigned long version);
    static std::string getMIDIDriverVersion();
    void getDriverVersions(std::string& audioDriver, std::string& library, std::string& hostInterface,
                           std::string& midiDriver);

    // ---- audio (host thread)
    void prepareProcessing(bool freeze) override;
    void audioProcessing(float** inputs, float** outputs, long frames, bool, bool) override;
    double getClockOffset() const { return mSync.clockOffset(); }
    const CTimeStampSync& timeStampSync() const { return mSync; }
    // Samples waiting in output converter `index` (0 when it does not exist).
    double getOutputConverterFill(long index) const;
    long getIOCallbackCount() const { return mIOCallbacks.load(std::memory_order_relaxed); }
    // USB blocks the stream skipped since the object was made (a cycle's
    // sample time ahead of the one expected: whole blocks, at least one).
    virtual unsigned long getLostTransferCount() { return mLostTransfers.load(std::memory_order_relaxed); }

    // ---- MIDI
    void SendMidiEvent(const unsigned char* bytes, unsigned long size, long samplePos, int port) override;
    virtual void processMIDI();
    virtual void ReceiveUSBMIDIEvent(const unsigned char* packet);
    // The MIDI role's (its holder only): one packet into the fast buffer;
    // one pacing step into the driver.
    virtual void writeToMIDIDeviceBuffer(const unsigned char* packet);
    virtual void sendMIDIDeviceBuffer();
    void flushMIDIQueue() override;
    void clearMIDIQueue() override;
    long getMidiQueueLoad() override;
    bool IsInitializing() override { return mSenderState.initializing; }
    void setInitMark() override { mSenderState.initMark = mFast->WritePosition(); }
    bool isFirstProcessBlock() override { return mFirstBlock.load(); }
    void sequencerTransportMessage(bool playing) override;
    void setRealtimeHeuristicOnOff(bool on) override { mRealtimeHeuristic = on; }
    [[nodiscard]] bool tc_midiStart(unsigned long& outSize, unsigned long& inSize);
    // The MIDI role's: packets straight to the driver (the owner's filtered
    // events, from inside a pacing step).
    [[nodiscard]] bool tc_midiSend(unsigned char* bytes, unsigned long count);
    void tc_midiClearBuffer();
    void tc_midiGetBufferStatus(unsigned long& used, unsigned long& free);
    // Messages dropped because a MIDI buffer was full.
    long getDroppedMidiMessages() const { return mDroppedMidi.load(std::memory_order_relaxed); }

    // ---- flash, ROM and boot-loader requests (main thread; the device
    // manager application drives them, the plug-in core only probes)
    static constexpr int kBlockBytes = 32;
    static constexpr int kBitmapBytes = 640;
    static constexpr int kMaxBlockWriteTries = 200;
    static constexpr int kMaxCrcFailures = 10;
    using Block = std::array<uint8_t, kBlockBytes>;
    [[nodiscard]] bool read32ByteBlockFromFlash(int bank, unsigned long address, uint8_t* out);
    [[nodiscard]] bool write32ByteBlockToFlash(int bank, unsigned long address, const uint8_t* data);
    [[nodiscard]] bool eraseFlashBank(int bank);
    virtual uint16_t readCRCfromBank(int bank);
    [[nodiscard]] int readBIOSVersion();
    // True when the device answers the mode probe: a device without power
    // answers nothing, before its removal is known.
    bool answers();
    bool isInBIOSMode() { return readBIOSVersion() == kBootLoaderMark; }
    [[nodiscard]] bool bootToBIOSMode();
    [[nodiscard]] bool executeFlashRom();
    [[nodiscard]] bool disableProgressLED();
    [[nodiscard]] bool enableProgressLED();
    [[nodiscard]] bool clearLEDs();
    [[nodiscard]] bool ReadFromFlashNonBIOS(int bank, unsigned long address, uint8_t* out);
    [[nodiscard]] bool readROMBitfield(uint8_t* out);
    bool getROMType(int bank, const uint8_t* bitfield);
    void writeROMBitfield(const uint8_t* block, bool stamp);
    void writeROMBitfield(int bank, bool on);
    void setDeviceName(const char* name);
    void setLCDBitmap(const uint8_t* bitmap);
    void transferBitmap(bool onlyChanged);
    [[nodiscard]] bool readFromFlashBank(int bank, uint8_t* out, unsigned long length, bool high, bool checkEmpty);
    [[nodiscard]] bool writeToFlashBank(unsigned long address, const uint8_t* data, unsigned long length, bool flash, bool direct);
    [[nodiscard]] bool applyDeviceSettings();
    // The next write of the flash information area counts one more flash
    // (as opening a device in update mode does).
    void IncrementFlashCount() { mInBIOSAtOpen = true; }
    void SetListener(TalvoDeviceObjectProgressListener* listener) { mProgressListener = listener; }
    void ClearListener() { mProgressListener = nullptr; }
    [[nodiscard]] bool broadcastProgress(int kind, long total, long done, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    uint32_t getBootLoaderRevision() const { return mBootLoaderRevision; }
    bool isOldBootLoader() const { return mOldBootLoader; }
    bool wasInBIOSAtOpen() const { return mInBIOSAtOpen; }
    bool settingsChanged() const { return mSettingsChanged; }
    uint16_t getFlashCounter() const { return mFlashCounter; }
    const Block& romBitfieldBlock() const { return mROMBitfieldBlock; }

protected:
    static constexpr uint8_t kBootLoaderMark = 27;

    // ---- connection helpers
    void* findDevice(unsigned long locationID);
    void doResume();
    void doSuspend();
    void stopMidi();
    void startMidi();
    // Bytes one pacing step hands the driver.
    long midiBudget() const;
    void updateNoBandwidth();
    void takeSettingsBlocks();
    // ---- flash helpers
    [[nodiscard]] bool vendorOut(unsigned short index, const uint8_t* data, unsigned short length);
    [[nodiscard]] bool vendorIn(unsigned short index, uint8_t* data, unsigned short length);
    [[nodiscard]] bool bootCommand(uint8_t command);
    [[nodiscard]] bool ledCommand(uint8_t command, uint32_t firstRevision);
    [[nodiscard]] bool readRange(unsigned long base, unsigned long from, unsigned long to, int bankFlag, uint8_t* buffer);
    [[nodiscard]] bool writeUnit(int firstBank, int bankFlag, const uint8_t* unit, long& written, long& empty, int retries,
                   bool& stopped);
    [[nodiscard]] bool checkUnitCrc(int firstBank, const uint8_t* unit);
    void readFlashCounter();
    [[nodiscard]] bool writeSettingsBlocks(int bank);
    bool completionMarkSet();
    [[nodiscard]] bool writeCompletionMark();
    [[nodiscard]] bool rewritePair(int firstBank, const std::vector<uint8_t>& pair);
    void buildIdentificationBlock(Block& block, uint16_t counter) const;
    // A new host or IO block size rebuilds the buffers (at once when running).
    void changeBlockSize(std::atomic<long>& stored, long frames);

    // ---- audio helpers
    // A rebuild's scope over the audio buffers' readers (waits for them).
    CAudioReaders::Rebuild rebuildAudio();
    // The rate controllers for the current rates (a rebuild).
    void initializeControllers();
    // Zeroes the host's outputs the link serves.
    void silence(float** outputs, long frames) const;
    // The MIDI role's: what other threads asked of the time stamper.
    void applyTimeStamperRequests();
    void reAllocateBuffers();
    void releaseBuffers();
    void makeConverters(std::vector<std::unique_ptr<CSampleRateConverter>>& converters, long count,
                        long initialDelay);
    void initializeSampleRateConverter();
    void checkSampleRateConverter();
    void scheduleTimeStampReset(long ms, long waitMs);
    void sendPartSettings();
    void applyInputSideRequests();
    void ioPiece(unsigned long frames, unsigned long inChannels, const int* inData, unsigned long outChannels,
                 int* outData);

    // ---- MIDI helpers
    void sendMidiNow(const unsigned char* bytes, unsigned long size, long samplePos, int port);
    void WriteMIDIEventToDevice(const unsigned char* bytes, unsigned long size, int port);
    void checkTimeStampAndOutputDelay(const unsigned char* bytes, unsigned long size, long samplePos, int port);
    void pacingStep(long frames);
    void idleMidiService();
    void resetMidiBuffers();
    // Messages waiting in the deferred buffer into the packet buffers (the
    // MIDI role's); true when nothing more waits there.
    [[nodiscard]] bool drainDeferred();
    // Logs what waits for the synthesizer and, when `heldValues`, how many
    // values sent before a flush the owner's controller filter still holds.
    void logUnsentMidi(const char* when, long heldValues = 0);
    // The MIDI role's: empties the packet buffers and drops the deferred
    // messages sent before `deferredMark`; answers the bytes dropped.
    size_t dropMidiBefore(uint32_t deferredMark);
    // Claims the MIDI role however long another thread holds it (the
    // destructor: nothing is freed under a holder); logs each second.
    void claimMidiWithoutBound();
    [[nodiscard]] bool claimMidi();
    void releaseMidi();
    // Main thread: claims the MIDI role, waiting while another thread holds
    // it; false (logged with `what`) when it stayed taken.
    [[nodiscard]] bool waitForMidiRole(const char* what);
    // The pause between the flush's steps and between tries for the MIDI
    // role (the sleeper's; tests: what happens while the main thread waits).
    virtual void midiPause(uint64_t ms);
    // The pause of a rebuild waiting for the audio buffers' readers (the
    // sleeper's; tests: what happens while the rebuild waits).
    virtual void readersPause(uint64_t ms);
    // After each look-up of the library's device list while the link looks
    // for its synthesizer (tests: a device unplugged between two of them).
    virtual void listLookedUp() {}
    void countDroppedMidi();

    // Tests: steps where a test stops a thread (the seam runs on it there).
    enum class AudioStep {
        HostBlockOutput, // a host block is about to read one output converter
        ConverterSetUp,  // the converters' set-up set one converter's rate, not yet re-centred it
        TimeStamp,       // a message is about to be stamped against output converter 0
        IOCycle,         // an IO cycle is about to read output converter 0's write position
        RebuildEmptied,  // a rebuild emptied a set of converters, none made yet
    };
    using AudioSeam = void (*)(void* context, AudioStep step);
    void audioSeam(AudioStep step)
    {
        if (mAudioSeam)
            mAudioSeam(mAudioSeamContext, step);
    }
    AudioSeam mAudioSeam = nullptr;
    void* mAudioSeamContext = nullptr;

    // ---- connection state
    platform::RecursiveMutex mLock;
    CHardwareInterfaceOwner* mOwner = nullptr;
    TalvoDeviceManager* mDeviceManager = nullptr;
    void* mCurrentDeviceID = nullptr;
    TalvoDeviceInstanceInfo* mInstanceInfo = nullptr;
    TC_DeviceInfo mDeviceInfo{};
    bool mInBIOSAtOpen = false;
    uint32_t mBootLoaderRevision = 0;
    bool mOldBootLoader = false;
    std::atomic<bool> mOpened{false};
    // Flash state: the identification text and the settings blocks taken
    // at open, the flash counter, the display bitmap and its last-sent copy.
    std::string mIdentificationText;
    Block mNameBlock{};
    Block mROMBitfieldBlock{};
    Block mIdentificationBlock{};
    bool mSettingsChanged = false;
    uint16_t mFlashCounter = 0;
    std::array<uint8_t, kBitmapBytes> mBitmap{};
    std::array<uint8_t, kBitmapBytes> mBitmapSent{};
    // Blocks whose last send failed: sent again by the next transfer, even
    // one of the changed blocks only (the device's copy is unknown).
    std::bitset<kBitmapBytes / kBlockBytes> mBitmapUnsent;
    TalvoDeviceObjectProgressListener* mProgressListener = nullptr;
    std::atomic<bool> mAudioRunning{false};
    std::atomic<bool> mMidiRunning{false};
    bool mNoBandwidth = false;
    std::atomic<bool> mSuspended{true};
    bool mHostSuspended = true;

    // ---- sizes and rates
    std::atomic<long> mUSBBlockSize{0};
    unsigned long mDeviceSampleRate = 44100;
    std::atomic<float> mHostSampleRate{44100.0f};
    std::atomic<long> mHostBlockSize{0};
    std::atomic<long> mIOBlockSize{0};
    bool mBuffersChanged = false;

    // ---- preferences and controls
    bool mUseTimeStamps = false;
    bool mUseLuxuryLatency = false;
    std::atomic<long> mLuxuryLatencyOffset{0};
    std::atomic<long> mLuxuryDelay{0};
    bool mUseSampleRateConverter = false;
    std::atomic<bool> mAllOutputs{false};
    std::atomic<bool> mSendHostAudio{false};
    std::atomic<int> mAnalogOutLatency{0};
    // The linked model's part count (from its definition at open).
    std::atomic<int> mPartCount{kParts};
    std::atomic<uint8_t> mPartValues[kParts] = {};
    std::atomic<uint8_t> mPartChanged[kParts] = {};

    // ---- audio exchange
    // The audio buffers' readers: the converters, the channel buffers, the
    // controllers and the converter check's limit are rebuilt only in a
    // rebuild's scope, read only in a reader's (the rule beside the audio
    // path, TalvoDeviceObjectAudio.cpp).
    CAudioReaders mAudioReaders;
    CSampleRateConversionFactor mController1; // output side: device rate / host rate
    CSampleRateConversionFactor mController2; // input side: host rate / device rate
    std::vector<std::unique_ptr<CSampleRateConverter>> mOutputConverters;
    std::vector<std::unique_ptr<CSampleRateConverter>> mInputConverters;
    std::vector<int> mUsbIn;  // kMaxUsbChannels channels of mUsbFrames samples
    std::vector<int> mUsbOut; // one channel per plug-in input
    long mUsbFrames = 0;
    double mConverterLimit = 0; // the converter check's window: twice the converters' delay
    // The host's output buffers (the outputs requested of the link).
    std::atomic<long> mHostOutputs{0};
    std::atomic<bool> mFirstCallbackPending{true};
    std::atomic<bool> mResumedForSRC{false};
    unsigned long mExpectedSampleTime = 0;
    std::atomic<long> mIOCallbacks{0};
    std::atomic<long> mUsbBlocks{0};
    std::atomic<unsigned long> mLostTransfers{0};
    // The input side (its converters' read positions and controller 2)
    // belongs to the IO thread: the host thread asks for a re-centring and
    // sets the freeze state, the IO cycle applies both.
    std::atomic<bool> mInputSideReset{false};
    std::atomic<bool> mInputFreeze{false};
    long mEmptyCalls = 0;
    CTimeStampSync mSync;

    // ---- MIDI
    std::unique_ptr<CMidiPacketRing> mFast;
    std::unique_ptr<CMidiPacketRing> mSlow;
    std::unique_ptr<CDeferredMidiBuffer> mDeferred;
    std::unique_ptr<CUsbMidiReceiver> mReceiver;
    PluginMIDIConnection* mMidiConnection = nullptr;
    CMidiSender::State mSenderState{true, CMidiPacketRing::kCapacity / 2};
    std::atomic<unsigned long> mMidiOutputSize{0};
    unsigned long mMidiInputSize = 0;
    std::atomic<std::thread::id> mMidiThread{};
    std::atomic<std::thread::id> mMidiBusy{};
    int mMidiBusyDepth = 0;
    std::atomic<bool> mIdleOwnsMidi{false};
    std::atomic<int64_t> mLastProcessTick{0};
    int64_t mLastActiveSensingTick = 0;
    // The host thread's; a resume asks it to start its count anew.
    long mMidiSampleAccumulator = 0;
    std::atomic<bool> mPacingRestart{false};
    std::atomic<bool> mFirstBlock{false};
    std::atomic<bool> mRealtimeHeuristic{false};
    std::atomic<bool> mSequencerPlaying{false};
    // The MIDI role's: other threads ask for a reset or a transport change,
    // which its holder applies before its next stamp.
    CMidiTimeStamper mTimeStamper;
    enum TransportRequest : uint8_t { kNoTransport, kTransportPlays, kTransportStopsRealtime };
    std::atomic<bool> mTimeStamperReset{false};
    std::atomic<uint8_t> mTransportRequest{kNoTransport};
    std::atomic<long> mDroppedMidi{0};
    long mDroppedMidiLogged = 0;
    // Main thread: the last flush ran out of steps while the driver took
    // nothing in its last half second; the next gives up after one such step.
    bool mMidiDriverStalled = false;
    // Main thread: the open's reset found the MIDI role taken; what was sent
    // before it (the deferred messages up to the mark) is dropped before
    // MIDI starts.
    bool mMidiResetOwed = false;
    uint32_t mMidiResetDeferredMark = 0;
};
