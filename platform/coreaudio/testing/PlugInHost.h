#pragma once
// A small Core Audio server for tests: loads an AudioServerPlugIn driver the
// way the server does (the factory through CFPlugIn, QueryInterface for the
// driver interface, Initialize with this host) and serves the host's calls:
// property-change notices are recorded, configuration-change requests are
// recorded and answered on the host's own thread (PerformDeviceConfiguration-
// Change), storage is kept in memory. It walks the driver's objects and runs
// IO cycles the way the server's IO thread does: the zero time stamp, then
// the read and write operations of one cycle between Begin and End, either
// stepped by the test or on a free-running IO thread of its own.
#include "platform/coreaudio/AudioServerPlugIn.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/corefoundation/CFPlugIn.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace platform::coreaudio::test {

class PlugInHost {
public:
    struct Notice {
        AudioObjectID objectID;
        std::vector<AudioObjectPropertyAddress> addresses;
    };
    struct ConfigurationRequest {
        AudioObjectID deviceID;
        UInt64 action;
        void* info;
    };

    PlugInHost();
    ~PlugInHost(); // ends the IO thread, releases the stored values
    PlugInHost(const PlugInHost&) = delete;
    PlugInHost& operator=(const PlugInHost&) = delete;

    // Registers the factory for the AudioServerPlugIn type under a fresh
    // factory UUID and asks CFPlugIn for an instance of that type: the
    // driver's IUnknown reference, or null.
    static void* CreateInstance(CFPlugInFactoryFunction factory);

    // The whole load: instance, QueryInterface for the driver interface,
    // release of the instance's own reference, Initialize with this host.
    // The result of Initialize, or the failing step's code ('nope' when the
    // factory gave nothing).
    OSStatus Load(CFPlugInFactoryFunction factory);
    // The same with the factory named `factoryName` in the binary at path
    // (loaded once and kept, as the server keeps its drivers); 'nope' when
    // the binary or the factory is not found.
    OSStatus LoadBinary(const char* path, const char* factoryName);
    AudioServerPlugInDriverRef Driver() const { return mDriver; }
    AudioServerPlugInDriverInterface& Calls() const { return **mDriver; }
    AudioServerPlugInHostRef Host() const { return &mTable.interface; }

    std::vector<Notice> Notices() const;
    std::vector<ConfigurationRequest> ConfigurationRequests() const;

    // Storage as the driver left it. Value: a new reference, or null.
    CFPropertyListRef CopyStored(const std::string& key) const;
    size_t StoredCount() const;
    // Status every later storage call answers with instead of doing its work.
    void FailStorage(OSStatus status);

    // ---- configuration changes ---------------------------------------------------------
    // Whether requests are answered (on by default); off, they are only recorded.
    void AnswerConfigurationChanges(bool on);
    // Returns once every answer queued so far has been given.
    void Settle();
    // Results of the answers given, in order.
    std::vector<OSStatus> ConfigurationAnswers() const;

    // ---- the object tree -----------------------------------------------------------------
    // A property of fixed size into `data`; the driver's status.
    OSStatus Get(AudioObjectID object, AudioObjectPropertySelector selector, UInt32 size, void* data,
                 AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) const;
    // A list of object IDs ('dev#', 'ownd', 'stm#', ...); empty when refused.
    std::vector<AudioObjectID> ObjectList(AudioObjectID object, AudioObjectPropertySelector selector,
                                          AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) const;
    std::vector<AudioObjectID> DeviceList() const;

    // ---- IO --------------------------------------------------------------------------------
    // The server's IO thread for one device: times of each cycle follow the
    // device's zero time stamps at the given rate; every cycle moves `frames`
    // frames each way.
    struct IOCycle {
        Float64 inputTime;  // first frame read
        Float64 outputTime; // first frame written
    };
    // The safety offsets are the device's: input frames are read that many
    // frames behind the device's present, output written that far ahead.
    OSStatus StartIO(AudioObjectID device, Float64 rate, UInt32 frames, UInt32 inputSafety = 0,
                     UInt32 outputSafety = 0);
    OSStatus StopIO(AudioObjectID device);
    // The cycle that is due at the current host time, if any: its input
    // frames ended before now (from the zero time stamp and the rate).
    bool NextCycleDue(AudioObjectID device, IOCycle& cycle);
    // One cycle: GetZeroTimeStamp, Begin, 'read' into `input`, 'rite' from
    // `output`, End. The first failing status.
    OSStatus RunCycle(AudioObjectID device, const IOCycle& cycle, void* input, void* output);
    UInt64 CyclesRun() const { return mCycles.load(std::memory_order_acquire); }

    // ---- the free-running IO thread ----------------------------------------------------
    // The client's work in one cycle, between the read and the write: the
    // input just read (reported input channels, interleaved 32-bit samples)
    // and the output to fill (reported output channels). Runs on the IO
    // thread; it must not block.
    using IOProc = std::function<void(const IOCycle& cycle, const SInt32* input, SInt32* output)>;
    struct IOThreadSettings {
        Float64 rate = 0;
        UInt32 frames = 0;
        UInt32 inputChannels = 0;
        UInt32 outputChannels = 0;
        UInt32 inputSafety = 0;
        UInt32 outputSafety = 0;
    };
    // StartIO, then the server's IO thread: it waits on the host clock for
    // the device's first zero time stamp, then sleeps until each cycle is due
    // (its input frames ended, from the latest zero time stamp and the rate)
    // and runs it: GetZeroTimeStamp, Begin/Do/End 'read', `proc`,
    // Begin/Do/End 'rite'. The buffers are allocated here, never in a cycle.
    // The StartIO status; no thread when it failed.
    OSStatus StartIOThread(AudioObjectID device, const IOThreadSettings& settings, IOProc proc);
    // Ends the thread (it wakes at once), then StopIO; the StopIO status.
    OSStatus StopIOThread();
    // The first status a cycle of the thread failed with, 0 while none did.
    OSStatus IOThreadStatus() const { return mThreadStatus.load(std::memory_order_acquire); }

private:
    struct Table {
        AudioServerPlugInHostInterface interface; // first: the host reference points here
        PlugInHost* self;
    };
    static PlugInHost& Of(AudioServerPlugInHostRef host);
    static OSStatus PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses);
    static OSStatus CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    static OSStatus WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    static OSStatus DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key);
    static OSStatus RequestDeviceConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                     UInt64 action, void* info);

    struct IOState {
        AudioObjectID device = 0;
        Float64 rate = 0;
        UInt32 frames = 0;
        UInt32 inputSafety = 0;
        UInt32 outputSafety = 0;
        Float64 nextSample = -1; // the next cycle's input time; -1 before the first
    };
    // The next cycle from the device's latest zero time stamp and the host
    // time its input frames end (when it is due); false without a stamp.
    bool PlanCycle(AudioObjectID device, IOCycle& cycle, UInt64& dueHostTime);
    OSStatus RunOperations(AudioObjectID device, const IOCycle& cycle, void* input, void* output,
                           const IOProc* proc);
    void IOThreadRun(IOProc proc);

    Table mTable;
    AudioServerPlugInDriverRef mDriver = nullptr;
    IOState mIO;
    std::atomic<UInt64> mCycles{0};
    // The IO thread, its buffers and its stop request.
    platform::Thread mIOThread;
    std::vector<SInt32> mInputBuffer, mOutputBuffer;
    std::mutex mThreadMutex;
    platform::Condition mThreadWake;
    bool mThreadStop = false;
    std::atomic<OSStatus> mThreadStatus{0};
    bool mAnswer = true;
    std::vector<OSStatus> mAnswers;
    CADispatchQueue mConfigurationQueue{"PlugInHost configuration"};
    mutable std::mutex mMutex;
    std::vector<Notice> mNotices;
    std::vector<ConfigurationRequest> mRequests;
    std::map<std::string, CFPropertyListRef> mStorage; // owned copies
    OSStatus mStorageFailure = 0;
};

} // namespace platform::coreaudio::test
