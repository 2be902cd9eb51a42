#pragma once
// The library's object of one synthesizer: the driver connection to its
// kernel service, the device commons built in, the settings store and the
// registry properties of the device, its IO thread and the path of the
// kernel's state changes into the commons.
#include "drivers/client/device/AudioIOBuffer.h"
#include "drivers/client/device/IOProcList.h"
#include "drivers/client/device/TimestampFilter.h"
#include "drivers/client/discovery/DeviceManagerClient.h"
#include "drivers/client/discovery/OSXManagedDevice.h"
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/tools/AsyncTransport.h"
#include "drivers/tools/OSXUserThread.h"
#include "drivers/tools/QvIOTrace.h"
#include "drivers/tools/QvString.h"
#include "drivers/tools/Semaphore.h"

#include <array>
#include <atomic>
#include "platform/system/Condition.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class OSXDeviceManager;

// The result a vendor transfer's completion reports: 0 success, 2 failed,
// 5 to 7 the kernel's three failure states.
enum eJV_IO_RESULT : int { kJVIOSuccess = 0, kJVIOFailed = 2, kJVIOFailed4 = 5, kJVIOFailed5 = 6, kJVIOFailed6 = 7 };

// The commons come first: they own the kernel link (request record, identity,
// state block, client slot) that the driver connection works on.
class QvOSXDevice : public JvAudioPluginClassCommons, public OSXManagedDevice, private OSXUserThread {
public:
    static constexpr uint32_t kDefaultFrameSize = 256;
    // The description is read in chunks of this many bytes.
    static constexpr uint32_t kInfoChunk = 256;
    // Waiting for the kernel's configuration: tries and the pause between.
    static constexpr int kConfiguredTries = 50;
    static constexpr uint64_t kConfiguredPauseMs = 500;
    static constexpr int kMaxControlLength = 128;

    QvOSXDevice(void* plugInRef, DeviceManagerClient* client, io_service_t service, OSXDeviceManager* manager);
    ~QvOSXDevice() override;

    // ---- set-up and tear-down -----------------------------------------------------------
    [[nodiscard]] bool init() override;
    [[nodiscard]] bool openDevice();
    bool isDeviceOpen() const { return ioIsOpen() && mDeviceOpened; }
    void closeDevice(bool stopThread) override;

    // ---- requests on behalf of clients --------------------------------------------------
    // `returned`, when given, receives the bytes an IN request moved.
    [[nodiscard]] bool deviceRequest(EDirection direction, EDRQ_Level level, EDRQ_Recipient recipient, EDRQ_Request request,
                       int wValue, int wIndex, int length, char* data, uint32_t* returned = nullptr);
    uint32_t getPrivateDataClient();
    [[nodiscard]] bool setPrivateDataClient(int value);

    // ---- HAL plug-in bookkeeping ----------------------------------------------------------
    // The name of data source `id`: the commons' answer, but for the one
    // source of a direction the kernel names none of, the library's default
    // name (DriverConnection::defaultStreamName), which the kernel's record
    // does not keep.
    void dataSourceName(bool isInput, unsigned id, QvString& name);
    // The IDs are read by HAL threads holding the device while the
    // plug-in's publication sets them or clears them on removal.
    void setAudioIDs(uint32_t deviceID, uint32_t inStreamID, uint32_t outStreamID);
    uint32_t getAudioDeviceID() const { return mAudioDeviceID; }
    uint32_t getInAudioStreamID() const { return mInAudioStreamID; }
    uint32_t getOutAudioStreamID() const { return mOutAudioStreamID; }
    // A start of streaming under way (the HAL's start entry marks its call):
    // "device is running" reads 1 while any is. Starts on several threads
    // overlap, so they are counted: the first to end must not unmark the
    // others.
    void beginStartingStream() { ++mStartsUnderWay; }
    void endStartingStream() { --mStartsUnderWay; }
    bool isStartingStream() const { return mStartsUnderWay.load() > 0; }
    int startsUnderWay() const { return mStartsUnderWay.load(); }
    // The discovery this device belongs to; null once it has ended.
    OSXDeviceManager* getOSXDeviceManager() const { return mpDeviceManager; }
    void discoveryEnded() override { mpDeviceManager = nullptr; }

    // ---- kernel events ----------------------------------------------------------------------
    void onServiceInterest(io_service_t service, uint32_t messageType, void* messageArgument) override;
    void onServiceInterestCallback(uint32_t messageType, void* messageArgument);
    // After a kernel change that interrupted the stream: tells the client
    // when the stream was not resumed (the rule beside it).
    void tellIfTheStreamWasNotResumed();
    void onRemoveEvent() override;

    // ---- small operations ---------------------------------------------------------------------
    // The service's registry properties with a reference for the caller, or null.
    CFDictionaryRef getProperties();
    bool isSystemOverload() const { return false; }
    void setOutWriteAheadBase(uint64_t frames);
    void setOutWriteAheadOffs(uint64_t frames);
    uint64_t getOutWriteAhead() const { return mOutWriteAhead; }
    uint64_t getOutWriteAheadBase() const { return mOutWriteAheadBase; }
    uint32_t getLatency(bool input) const { return (input ? mInLatency : mOutLatency).get(); }

    // ---- vendor async transport -------------------------------------------------------------------
    // Results of the submissions.
    static constexpr uint32_t kAsyncQueued = 1;
    static constexpr uint32_t kAsyncNotPossible = 2;
    static constexpr uint32_t kAsyncBadArgument = 3;
    static constexpr uint32_t kAsyncNoFreeBlock = 4;
    using VendorAsyncCallback = void (*)(void* context, void* refCon, eJV_IO_RESULT result, int length);
    [[nodiscard]] uint32_t vendorAsyncOpen();
    [[nodiscard]] uint32_t vendorAsyncClose();
    [[nodiscard]] uint32_t vendorAsyncAbortPendingRequests();
    [[nodiscard]] uint32_t vendorAsyncWrite(const void* data, uint32_t length, void* refCon);
    [[nodiscard]] uint32_t vendorAsyncRead(void* destination, uint32_t length, void* refCon);
    [[nodiscard]] int vendorAsyncCheck(VendorAsyncCallback inCallback, VendorAsyncCallback outCallback, void* context);
    void vendorAsyncCheckIn(VendorAsyncCallback callback, void* context);
    void vendorAsyncCheckOut(VendorAsyncCallback callback, void* context);

    // ---- client IOProcs ---------------------------------------------------------------------
    [[nodiscard]] bool addIOProc(AudioDeviceIOProc proc, void* clientData);
    IOProcEntry* addIOProcID(AudioDeviceIOProc proc, void* clientData);
    [[nodiscard]] bool removeIOProc(AudioDeviceIOProc proc);
    [[nodiscard]] bool removeIOProcID(IOProcEntry* id);
    // `procOrID` is an IOProc or an IOProcEntry; null starts the device without a callback.
    bool onDeviceStartProcOrID(void* procOrID);
    bool onDeviceStopProcOrID(void* procOrID);
    // After a start: waits until the IO thread has had the kernel's answer
    // to the attach the start asked for (or has stopped); true when
    // `procOrID` is started and the device attached. Not from inside the IO
    // cycle or on the IO thread.
    [[nodiscard]] bool waitUntilAttached(void* procOrID);
    // Waits until the IO thread has the kernel's answer to the attach asked
    // for (or nothing is asked). Not from inside the IO cycle or on the IO
    // thread.
    void awaitAttachAnswer();
    // A start that answers what the device runs afterwards (the client
    // API's tc_start and the HAL's start): starts `procOrID` (null: the
    // HAL's start without an IOProc), waits for the kernel's answer to the
    // attach and undoes a start that does not stream, so nothing stays
    // marked started (the next start asks the kernel anew). True only while
    // the device streams for it. From inside the IO cycle the start is kept
    // for after the cycle, as onDeviceStartProcOrID keeps it.
    [[nodiscard]] bool startStreaming(void* procOrID);
    // True on the IO thread inside its cycle: an IOProc calling back.
    bool onCycleThread() const;
    // Makes the starts and stops kept from inside the IO cycle that are not
    // made yet (they are earlier than anything asked now). Not from inside
    // the cycle.
    void makeKeptStartsAndStops();
    [[nodiscard]] bool attachIOProc(bool attach);
    bool ioprocHasAttachedIn();
    bool ioprocHasAttachedOut();
    [[nodiscard]] OSStatus getStreamConfiguration(bool isInput, AudioBufferList* list);
    [[nodiscard]] OSStatus getStreamUsage(AudioHardwareIOProcStreamUsage* usage, bool isInput);
    [[nodiscard]] OSStatus setStreamUsage(AudioHardwareIOProcStreamUsage* usage, bool isInput);
    void callIOProcs(uint64_t hostTime, uint32_t frames);

    // ---- IO cycle and time ----------------------------------------------------------------------
    // One IO cycle; answers the nanoseconds to sleep before the next.
    uint32_t onUSBProc(bool callIOProcs);
    [[nodiscard]] OSStatus onDeviceGetCurrentTime(AudioTimeStamp* out);
    [[nodiscard]] OSStatus doTranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out);
    void saveStreamFormats();

    // ---- hooks of the commons -----------------------------------------------------------------
    [[nodiscard]] bool callDriver(uint32_t request) override;
    platform::RecursiveMutex* requestRecordLock() override { return &dispatchLock(); }
    [[nodiscard]] void* mapSharedMemory(unsigned type, unsigned size) override;
    void unmapSharedMemory() override;
    void usbConfigureDevice() override;
    void updateLatencies() override;
    void updateSafetyOffsets() override {}
    void checkRunningSomewhere() override;
    void checkRunningStream() override;
    void onPropertyChanged(PropertyItem* item) override;
    void checkReportFormatChange(const JvStreamFormats& before) override;
    void checkReportFormatChange(const AudioStreamBasicDescription& oldInVirtual,
                                 const AudioStreamBasicDescription& oldOutVirtual,
                                 const AudioStreamBasicDescription& oldInPhysical,
                                 const AudioStreamBasicDescription& oldOutPhysical);
    [[nodiscard]] bool createAudioIOBuffer(bool isInput, unsigned channels, unsigned reportedChannels, unsigned frames) override;
    bool isIORunning() override { return mAttachState != 0; }
    AudioObjectID getAudioObjectID() override { return mAudioDeviceID; }
    void callDetach() override;
    void devicePropertyChanged(AudioObjectPropertySelector selector) override;
    void JvLibPropertyNotify(AudioObjectPropertySelector selector) override;
    void audioObjectPropertiesChanged(JvPropertyTarget target, const AudioObjectPropertyAddress& address) override;
    void onVolumeChanged() override;
    void onMuteChanged() override;
    void onMonitorChanged() override;
    void onDataSourceChanged() override;
    void onOtherClientAttached(uint32_t clients, uint32_t extra) override;
    void onOtherClientDetached(uint32_t clients) override;
    void onFormatChanged() override;
    void onJV_StateChange(const JV_StateChange& change) override;

    // The commons keep their own copies of the connection's state block,
    // identity and request record; these names mean the commons' ones.
    using JvAudioPluginClassCommons::m_pDriverSM;
    using JvAudioPluginClassCommons::mAttachIndex;
    using JvAudioPluginClassCommons::mClientID;
    using JvAudioPluginClassCommons::mDispatch;

    QvString mVendorName;
    QvString mDeviceName;
    QvString mDeviceUID;
    bool mRunningSomewhere = false;
    std::atomic<bool> mRunning{false};
    int32_t mHogID = -1;
    bool mDeviceOpened = false;
    std::atomic<int32_t> mAttachedIOProcCount{0};
    int32_t mNullIOProcStartStopCount = 0;
    std::atomic<int> mStartsUnderWay{0};
    // The mixer mode the HAL plug-in reports; nothing in the library changes it.
    int32_t mMixerMode = 0;
    std::atomic<uint32_t> mAudioDeviceID{0};
    std::atomic<uint32_t> mInAudioStreamID{0};
    std::atomic<uint32_t> mOutAudioStreamID{0};
    Semaphore m_cTreadStartStopSemaphore;
    // 0 IO thread not running, 2 running, 1 removal requested.
    std::atomic<uint32_t> mThreadState{0};
    bool mIOBuffersStale = false;
    void* mPlugInRef = nullptr;
    DeviceManagerClient* mpClient = nullptr;
    // Cleared by the discovery's end (discoveryEnded): a device held past
    // it (by a HAL call across the plug-in's teardown) names no freed
    // discovery.
    std::atomic<OSXDeviceManager*> mpDeviceManager{nullptr};
    uint64_t mOutWriteAhead = 0;
    uint64_t mOutWriteAheadBase = 0;
    uint64_t mOutWriteAheadOffs = 0;
    PropertyItem mInLatency{this};
    PropertyItem mOutLatency{this};
    std::atomic<int> mAsyncLock{0}; // takers of the vendor transport's completion side
    std::atomic<AsyncTransportData*> mpAsyncIn{nullptr};  // read area (memory type 6)
    std::atomic<AsyncTransportData*> mpAsyncOut{nullptr}; // write area (memory type 7)
    std::atomic<int> mAsyncSubmits{0}; // submissions using an area now
    int mIOProcLock = 0; // IntSpinLock word: IOProc starts and stops, the attach step
    IOProcList mIOProcList;
    AudioIOBuffer mAudioBufferIn{};
    AudioIOBuffer mAudioBufferOut{};
    // What the IO cycle (and the time-stamp filter within it) has to say,
    // kept and counted there; reportIOEvents writes it to the log.
    IOEventLog mIOEvents;
    TimestampFilter mTimestampFilter{&mIOEvents};
    // Cycles that found their read position more than a whole input ring
    // behind the kernel and jumped to the newest buffer. The cycle only
    // counts them (it logs nothing); those not yet reported, with the frames
    // they lost, are logged by reportIOEvents.
    std::atomic<uint32_t> mInputOverruns{0};
    std::atomic<uint32_t> mOverrunsToReport{0};
    std::atomic<uint64_t> mOverrunFramesToReport{0};
    // Logs the IO cycle's events and overruns not yet reported, from a
    // thread that is not the cycle's: an IOProc's stop or the null stop, and
    // the close.
    void reportIOEvents();
    AudioStreamBasicDescription mSavedInVirtualFormat{};
    AudioStreamBasicDescription mSavedInPhysicalFormat{};
    AudioStreamBasicDescription mSavedOutVirtualFormat{};
    AudioStreamBasicDescription mSavedOutPhysicalFormat{};

private:
    // The IO thread: naps while idle, completes an attach that was asked
    // for, runs the IO cycles while attached. It signals the start semaphore
    // first and again when it leaves its loop; at its end it finishes a
    // removal that was asked for while it ran.
    void* threadRun() override;
    void attachStep();
    [[nodiscard]] bool attachWithSettings(); // false: the settings are busy, nothing done
    void stopIOThread();
    void notifyDevice(bool isInput, AudioObjectPropertySelector selector);
    void notifyStream(AudioObjectID stream, AudioObjectPropertySelector selector);
    void notifyRunning(bool somewhereToo);
    IOProcEntry* entryOf(void* procOrID);
    // Start and stop with mIOProcLock held by the caller.
    [[nodiscard]] bool startLocked(void* procOrID);
    [[nodiscard]] bool stopLocked(void* procOrID);
    // A start or stop asked for by an IOProc, inside the cycle: kept for the
    // IO thread to make once the cycle is over (IOProcs.cpp: what the cycle
    // may not do, and a thread holding mIOProcLock may be waiting for this
    // very cycle to end). Only the cycle's thread touches the list.
    [[nodiscard]] bool deferFromCycle(void* procOrID, bool start);
    void runDeferredStartStops();
    struct DeferredStartStop {
        void* procOrID;
        bool start;
    };
    // Made by the holder of mIOProcLock: after the cycle on the IO thread,
    // or by a start or stop made meanwhile on another thread, first.
    void runDeferredLocked();
    // Asks the kernel to attach (the IO thread makes the request), with
    // mIOProcLock held and the device idle.
    void requestAttach();
    static constexpr size_t kMaxDeferred = 8;
    // A ring of one producer (the cycle's thread) and one consumer at a
    // time (the holder of mIOProcLock).
    std::array<DeferredStartStop, kMaxDeferred> mDeferred{};
    std::atomic<size_t> mDeferredHead{0}; // the next to make
    std::atomic<size_t> mDeferredTail{0}; // the next free place
    IOProcEntry* addEntry(AudioDeviceIOProc proc, void* clientData, bool sameDataOnly);
    template <class Match>
    [[nodiscard]] bool removeEntry(Match&& match);
    [[nodiscard]] uint32_t vendorAsyncSubmit(AsyncTransportData* area, uint32_t& fillIndex, const void* data, void* destination,
                               uint32_t length, void* refCon, uint32_t startRequest);
    void vendorAsyncCollect(AsyncTransportData* area, uint32_t& doneIndex, bool copyData, VendorAsyncCallback callback,
                            void* context);
    [[nodiscard]] uint32_t vendorAsyncCloseHeld(); // with mAsyncLock taken
    // The thread of the check holding mAsyncLock, and a close one of its
    // completion callbacks asked for (made by that check once it is done).
    std::atomic<std::thread::id> mAsyncCheckThread{};
    bool mAsyncCloseDeferred = false;
    // Keeps the IO cycle out while another thread changes what a cycle
    // uses (rings, IO buffers): no new cycle starts, a running one is
    // awaited, unless the change comes from within that cycle.
    class CycleExclusion {
    public:
        explicit CycleExclusion(QvOSXDevice& device);
        ~CycleExclusion();
        CycleExclusion(const CycleExclusion&) = delete;
        CycleExclusion& operator=(const CycleExclusion&) = delete;

    private:
        QvOSXDevice& mDevice;
    };
    uint32_t runCycle(bool withIOProcs);
    // One cycle's IO buffers, checked against the rings' geometry as the
    // cycle read it: each direction's hardware buffer (null: none), the
    // samples of the cycle's frames and what the buffer holds.
    struct CycleBuffers {
        uint32_t frames = 0;
        int32_t* in = nullptr;
        int32_t* out = nullptr;
        uint32_t inSamples = 0, outSamples = 0;
        uint32_t inCapacity = 0, outCapacity = 0;
    };
    // False when a buffer does not fit its ring (the configuration changed
    // under the client); posted once when that starts.
    [[nodiscard]] bool takeCycleBuffers(const AudioRingGeometry& inShape, const AudioRingGeometry& outShape, CycleBuffers& buffers);
    bool mCycleBuffersDiffer = false; // the IO thread's own
    uint64_t mSyncHostTime = 0, mSyncFramePos = 0; // the kernel's last synchronisation seen (IO thread)
    std::atomic<std::thread::id> mCycleThread{}; // the thread running a cycle now
    std::atomic<bool> mInCycle{false};
    std::atomic<uint32_t> mCycleRate{0};
    std::atomic<int> mCycleHold{0};

    // An idle nap that a stop request cuts short.
    void nap(uint64_t ns);
    void idle();
    // Tells an idle IO thread that an attach was requested.
    void wakeIOThread();

    std::mutex mThreadWakeLock;
    platform::Condition mThreadWake;
    [[nodiscard]] bool readDeviceInfo(QvIOTrace& t);
    void applyMixerModeChannels();
    void setUpConfigured();
    void restoreRouting();
    void saveRouting();
    bool hasRoutingFeature() const;
    bool isProductNamedDevice() const;
};
