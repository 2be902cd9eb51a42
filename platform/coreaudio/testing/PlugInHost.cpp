/*
 * Stands in for the audio server around one driver: it loads the driver, gives it a table of host
 * calls and steps it through IO cycles. The driver's calls arrive at static functions that find
 * their host through the table pointer and record or store under mMutex; configuration requests
 * are answered later from a queue. For IO, PlanCycle works out the next cycle from the driver's
 * zero time stamp and RunOperations carries it out, whether a test steps it or the IO thread does.
 * The IO state in mIO has no lock, so stepping calls must not be mixed with a running IO thread.
 * Load has to come before anything that goes through Calls().
 */
#include "platform/coreaudio/testing/PlugInHost.h"

#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CFString.h"

#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>

namespace platform::coreaudio::test {

namespace {

std::string KeyText(CFStringRef key) { return platform::cf::Utf8(key); }

// Null is ruled out first because CFGetTypeID must not be given it. The storage calls test a key
// here before KeyText turns it into a map key.
bool IsString(CFTypeRef value) { return value && CFGetTypeID(value) == CFStringGetTypeID(); }

} // namespace

// The slots are filled by position, so the five functions must stay in the order
// AudioServerPlugInHostInterface declares them.
PlugInHost::PlugInHost()
    : mTable{{&PropertiesChanged, &CopyFromStorage, &WriteToStorage, &DeleteFromStorage,
              &RequestDeviceConfigurationChange},
             this}
{
}

PlugInHost::~PlugInHost()
{
    // The IO thread works on this object's buffers and state, so it is joined before any member
    // goes.
    if (mIOThread.joinable())
        StopIOThread();
    // Queued answers lock mMutex, and mMutex is destroyed before the queue because it is declared
    // after it. The queue is therefore emptied while all members still exist.
    Settle();
    for (auto& [key, value] : mStorage)
        CFRelease(value);
}

// The registration lasts only for this call: factory and type are registered, the instance is
// made, and the factory is unregistered again.
void* PlugInHost::CreateInstance(CFPlugInFactoryFunction factory)
{
    platform::cf::Owned<CFUUIDRef> factoryUUID(CFUUIDCreate(nullptr));
    if (!CFPlugInRegisterFactoryFunction(factoryUUID.get(), factory) ||
        !CFPlugInRegisterPlugInType(factoryUUID.get(), kAudioServerPlugInTypeUUID))
        return nullptr;
    void* instance = nullptr;
    platform::cf::Owned<CFArrayRef> factories(CFPlugInFindFactoriesForPlugInType(kAudioServerPlugInTypeUUID));
    // Other factories for the same type may be registered in the process, so only the one under
    // the fresh UUID is asked for an instance.
    for (CFIndex i = 0; i < CFArrayGetCount(factories.get()) && !instance; ++i) {
        auto candidate = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories.get(), i));
        if (CFEqual(candidate, factoryUUID.get()))
            instance = CFPlugInInstanceCreate(nullptr, candidate, kAudioServerPlugInTypeUUID);
    }
    (void)CFPlugInUnregisterFactory(factoryUUID.get()); // ours: nothing left to undo if refused
    return instance;
}

OSStatus PlugInHost::Load(CFPlugInFactoryFunction factory)
{
    void* instance = CreateInstance(factory);
    if (!instance)
        return kAudioHardwareIllegalOperationError;
    // The instance is an IUnknown-style interface: its first slot after the
    // reserved one is QueryInterface.
    auto* unknown = *static_cast<AudioServerPlugInDriverInterface**>(instance);
    void* driver = nullptr;
    // A successful QueryInterface gives a second reference, so the instance's own can be released
    // below and mDriver holds the one that is left. Success with a null driver is still turned
    // into an error.
    HRESULT result = unknown->QueryInterface(instance, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID),
                                             &driver);
    if (result != S_OK || !driver)
        return result ? result : kAudioHardwareIllegalOperationError;
    unknown->Release(instance);
    // Set before Initialize, because a configuration request made during Initialize is answered
    // only when mDriver is known. It stays set if Initialize fails.
    mDriver = static_cast<AudioServerPlugInDriverRef>(driver);
    return (*mDriver)->Initialize(mDriver, Host());
}

OSStatus PlugInHost::LoadBinary(const char* path, const char* factoryName)
{
    // The handle is not closed, since mDriver goes on pointing into the binary's code. A null path
    // or factory name ends in the same error as a failed lookup.
    void* binary = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* factory = binary && factoryName ? dlsym(binary, factoryName) : nullptr;
    if (!factory)
        return kAudioHardwareIllegalOperationError;
    return Load(reinterpret_cast<CFPlugInFactoryFunction>(factory));
}

PlugInHost& PlugInHost::Of(AudioServerPlugInHostRef host)
{
    // The cast holds only while the interface is the first member of Table: Host() hands out the
    // interface's address, which is then also the Table's.
    return *reinterpret_cast<const Table*>(host)->self;
}

std::vector<PlugInHost::Notice> PlugInHost::Notices() const
{
    std::lock_guard lock(mMutex);
    return mNotices;
}

std::vector<PlugInHost::ConfigurationRequest> PlugInHost::ConfigurationRequests() const
{
    std::lock_guard lock(mMutex);
    return mRequests;
}

CFPropertyListRef PlugInHost::CopyStored(const std::string& key) const
{
    std::lock_guard lock(mMutex);
    auto it = mStorage.find(key);
    // Copied while the lock is held, because a later write or delete of the key releases the
    // stored value.
    return it == mStorage.end() ? nullptr : platform::cf::CopyPropertyList(it->second);
}

size_t PlugInHost::StoredCount() const
{
    std::lock_guard lock(mMutex);
    return mStorage.size();
}

// The status stays in force until it is set back to 0.
void PlugInHost::FailStorage(OSStatus status)
{
    std::lock_guard lock(mMutex);
    mStorageFailure = status;
}

OSStatus PlugInHost::PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                       const AudioObjectPropertyAddress* addresses)
{
    // A null array is accepted with a count of 0 and recorded as a notice without addresses.
    // Otherwise the addresses are copied, so the record does not depend on the driver's array.
    if (count && !addresses)
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    self.mNotices.push_back(Notice{objectID, {addresses, addresses + count}});
    return 0;
}

OSStatus PlugInHost::CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData)
{
    if (!IsString(key) || !outData)
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    *outData = nullptr;
    if (self.mStorageFailure)
        return self.mStorageFailure;
    // A key that was never stored is no error: the driver gets status 0 and a null value.
    auto it = self.mStorage.find(KeyText(key));
    if (it != self.mStorage.end())
        *outData = platform::cf::CopyPropertyList(it->second);
    return 0;
}

OSStatus PlugInHost::WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data)
{
    if (!IsString(key) || !data)
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    if (self.mStorageFailure)
        return self.mStorageFailure;
    // The copy is made before the map is touched, so data that cannot be copied leaves an earlier
    // value in place.
    CFPropertyListRef copy = platform::cf::CopyPropertyList(data);
    if (!copy)
        return kAudioHardwareIllegalOperationError; // not a property list
    // emplace changes nothing when the key exists, so the old value must be released and its
    // pointer replaced by hand.
    auto [it, added] = self.mStorage.emplace(KeyText(key), copy);
    if (!added) {
        CFRelease(it->second);
        it->second = copy;
    }
    return 0;
}

OSStatus PlugInHost::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    if (!IsString(key))
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    if (self.mStorageFailure)
        return self.mStorageFailure;
    auto it = self.mStorage.find(KeyText(key));
    if (it != self.mStorage.end()) {
        // The map holds plain pointers, so erasing an entry would not release its value.
        CFRelease(it->second);
        self.mStorage.erase(it);
    }
    return 0;
}

OSStatus PlugInHost::RequestDeviceConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                      UInt64 action, void* info)
{
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    self.mRequests.push_back(ConfigurationRequest{deviceID, action, info});
    // With answers switched off the request is only recorded, and switching them on later does not
    // answer it.
    if (self.mAnswer && self.mDriver) {
        // The server answers later, on a thread of its own.
        self.mConfigurationQueue.Dispatch(false, [&self, deviceID, action, info] {
            // mMutex is not held during this call, so the driver can send notices or use storage
            // from inside it without deadlocking. The lock is taken only to record the result.
            const OSStatus status =
                self.Calls().PerformDeviceConfigurationChange(self.mDriver, deviceID, action, info);
            std::lock_guard lock(self.mMutex);
            self.mAnswers.push_back(status);
        });
    }
    return 0;
}

void PlugInHost::AnswerConfigurationChanges(bool on)
{
    std::lock_guard lock(mMutex);
    mAnswer = on;
}

// The empty task goes in behind the answers already queued, and waiting for it waits for them. The
// caller must not hold mMutex, which those answers need.
void PlugInHost::Settle() { mConfigurationQueue.Dispatch(true, [] {}); }

std::vector<OSStatus> PlugInHost::ConfigurationAnswers() const
{
    std::lock_guard lock(mMutex);
    return mAnswers;
}

// The number of bytes written is dropped, so the caller learns only the status.
OSStatus PlugInHost::Get(AudioObjectID object, AudioObjectPropertySelector selector, UInt32 size, void* data,
                         AudioObjectPropertyScope scope) const
{
    const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMaster};
    UInt32 written = 0;
    return Calls().GetPropertyData(mDriver, object, 0, &address, 0, nullptr, size, &written, data);
}

std::vector<AudioObjectID> PlugInHost::ObjectList(AudioObjectID object, AudioObjectPropertySelector selector,
                                                  AudioObjectPropertyScope scope) const
{
    const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMaster};
    UInt32 size = 0;
    if (Calls().GetPropertyDataSize(mDriver, object, 0, &address, 0, nullptr, &size) != 0)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    UInt32 written = 0;
    if (Calls().GetPropertyData(mDriver, object, 0, &address, 0, nullptr, size, &written, ids.data()) != 0)
        return {};
    // The driver may write less than the size it announced: with 12 bytes announced and 8 written,
    // three slots shrink to two IDs.
    ids.resize(written / sizeof(AudioObjectID));
    return ids;
}

std::vector<AudioObjectID> PlugInHost::DeviceList() const
{
    return ObjectList(kAudioObjectPlugInObject, kAudioPlugInPropertyDeviceList);
}

OSStatus PlugInHost::StartIO(AudioObjectID device, Float64 rate, UInt32 frames, UInt32 inputSafety,
                             UInt32 outputSafety)
{
    const OSStatus status = Calls().StartIO(mDriver, device, 0);
    if (status == 0) {
        // The -1 makes PlanCycle choose a new starting point, so nothing carries over from an
        // earlier run.
        mIO = IOState{device, rate, frames, inputSafety, outputSafety, -1};
        mCycles.store(0, std::memory_order_release);
    }
    return status;
}

OSStatus PlugInHost::StopIO(AudioObjectID device)
{
    // With frames back at 0, PlanCycle refuses every device until the next StartIO.
    mIO = IOState{};
    return Calls().StopIO(mDriver, device, 0);
}

// Plans without advancing: repeated calls give the same cycle with a due time from the newest
// stamp, until the caller adds one buffer to nextSample. A zero host time counts as no stamp yet.
bool PlugInHost::PlanCycle(AudioObjectID device, IOCycle& cycle, UInt64& dueHostTime)
{
    Float64 zeroSample = 0;
    UInt64 zeroHost = 0, seed = 0;
    if (device != mIO.device || mIO.frames == 0 || mIO.rate <= 0 ||
        Calls().GetZeroTimeStamp(mDriver, device, 0, &zeroSample, &zeroHost, &seed) != 0 || zeroHost == 0)
        return false;
    // Host time is counted in nanoseconds here; at 48000 Hz a frame lasts about 20833.3 ticks.
    const Float64 ticksPerFrame = 1e9 / mIO.rate;
    if (mIO.nextSample < 0) {
        // The first cycle: the last whole buffer before the device's present.
        const Float64 current = zeroSample + Float64(int64_t(mach_absolute_time() - zeroHost)) / ticksPerFrame;
        // With 512 frames and a present of 2000, 2000 / 512 gives 3 whole buffers, 1536 frames,
        // and one buffer back is 1024. A present of 300 would give -512, which is raised to 0.
        mIO.nextSample = std::max(0.0, Float64(int64_t(current / mIO.frames) * int64_t(mIO.frames)) - mIO.frames);
    }
    cycle.inputTime = mIO.nextSample;
    // Input from 1024 with 512 frames ends at 1536, and with an output safety of 32 the output
    // starts at 2080. That leaves one buffer plus the safety offset to run the cycle in.
    cycle.outputTime = mIO.nextSample + 2 * mIO.frames + mIO.outputSafety;
    // Due once the device's present has passed the cycle's last input frame
    // and the input safety offset.
    const Float64 end = mIO.nextSample + mIO.frames + mIO.inputSafety - zeroSample;
    // Rounded up so that the cycle is not due before its last frame. Input ending at 1536, with a
    // zero stamp at sample 0 and 48000 Hz, is due about 32 ms after zeroHost.
    const Float64 due = Float64(zeroHost) + std::ceil(end * ticksPerFrame);
    dueHostTime = due <= 0 ? 0 : UInt64(due);
    return true;
}

bool PlugInHost::NextCycleDue(AudioObjectID device, IOCycle& cycle)
{
    UInt64 due = 0;
    // A cycle that is not due leaves nextSample alone and is offered again. After a delay,
    // repeated calls return the overdue cycles one by one, with none skipped.
    if (!PlanCycle(device, cycle, due) || due > mach_absolute_time())
        return false;
    mIO.nextSample += mIO.frames;
    return true;
}

OSStatus PlugInHost::RunCycle(AudioObjectID device, const IOCycle& cycle, void* input, void* output)
{
    // Without an IOProc the output is written just as the caller filled it.
    return RunOperations(device, cycle, input, output, nullptr);
}

OSStatus PlugInHost::RunOperations(AudioObjectID device, const IOCycle& cycle, void* input, void* output,
                                   const IOProc* proc)
{
    AudioServerPlugInDriverInterface& calls = Calls();
    Float64 zeroSample = 0;
    UInt64 zeroHost = 0, seed = 0;
    // Only the status counts here; a failure skips both operations.
    OSStatus status = calls.GetZeroTimeStamp(mDriver, device, 0, &zeroSample, &zeroHost, &seed);
    AudioServerPlugInIOCycleInfo info{};
    info.mIOCycleCounter = mCycles.load(std::memory_order_relaxed);
    info.mNominalIOBufferFrameSize = mIO.frames;
    info.mInputTime.mSampleTime = cycle.inputTime;
    info.mOutputTime.mSampleTime = cycle.outputTime;
    info.mMainHostTime.mHostTime = mach_absolute_time();
    const UInt32 operations[2] = {kAudioServerPlugInIOOperationReadInput, kAudioServerPlugInIOOperationWriteMix};
    void* buffers[2] = {input, output};
    for (int i = 0; i < 2 && status == 0; ++i) {
        // Runs after the read has ended and before the write begins, and only if the read
        // succeeded, so the proc sees fresh input.
        if (i == 1 && proc && *proc)
            (*proc)(cycle, static_cast<const SInt32*>(input), static_cast<SInt32*>(output));
        status = calls.BeginIOOperation(mDriver, device, 0, operations[i], mIO.frames, &info);
        if (status == 0)
            status = calls.DoIOOperation(mDriver, device, 0, 0, operations[i], mIO.frames, &info, buffers[i], nullptr);
        if (status == 0)
            status = calls.EndIOOperation(mDriver, device, 0, operations[i], mIO.frames, &info);
    }
    // Failed cycles count too. Adding after the operations means that a reader of CyclesRun() who
    // sees the new count also sees what the cycle wrote.
    mCycles.fetch_add(1, std::memory_order_acq_rel);
    return status;
}

OSStatus PlugInHost::StartIOThread(AudioObjectID device, const IOThreadSettings& settings, IOProc proc)
{
    // Checked before StartIO, so a refused call leaves a running thread's mIO untouched.
    if (mIOThread.joinable() || settings.frames == 0 || settings.rate <= 0)
        return kAudioHardwareIllegalOperationError;
    const OSStatus status =
        StartIO(device, settings.rate, settings.frames, settings.inputSafety, settings.outputSafety);
    if (status != 0)
        return status;
    // At least one channel is allocated, so the driver and the proc get a real buffer even for a
    // direction with 0 channels. Two channels of 512 frames take 1024 samples.
    mInputBuffer.assign(size_t(settings.frames) * std::max<UInt32>(settings.inputChannels, 1), 0);
    mOutputBuffer.assign(size_t(settings.frames) * std::max<UInt32>(settings.outputChannels, 1), 0);
    mThreadStatus.store(0, std::memory_order_release);
    mThreadStop = false;
    mIOThread = platform::Thread([this, proc = std::move(proc)] { IOThreadRun(proc); });
    return 0;
}

OSStatus PlugInHost::StopIOThread()
{
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // check of the flag and its sleep.
        std::lock_guard lock(mThreadMutex);
        mThreadStop = true;
    }
    mThreadWake.notify_all();
    // The join comes before StopIO, which resets the mIO the thread is using. The IOProc must not
    // call this function, since it runs on the thread being joined.
    if (mIOThread.joinable())
        mIOThread.join();
    return StopIO(mIO.device);
}

void PlugInHost::IOThreadRun(IOProc proc)
{
    // Until the device has its first zero time stamp the thread looks again
    // every millisecond of host time.
    constexpr UInt64 kNoStampRetry = platform::clock::kNsPerMs;
    const AudioObjectID device = mIO.device;
    for (;;) {
        IOCycle cycle{};
        UInt64 due = 0;
        const bool planned = PlanCycle(device, cycle, due);
        {
            std::unique_lock lock(mThreadMutex);
            const UInt64 wake = planned ? due : mach_absolute_time() + kNoStampRetry;
            // A stop request ends the wait at once, even when the next cycle is far off.
            platform::WaitUntil(mThreadWake, lock, wake, [this] { return mThreadStop; });
            if (mThreadStop)
                return;
        }
        if (!planned || due > mach_absolute_time())
            continue; // woken early, or no stamp yet: plan again from the latest stamp
        // Advanced before the cycle runs, so a failed cycle is not repeated.
        mIO.nextSample += mIO.frames;
        const OSStatus status = RunOperations(device, cycle, mInputBuffer.data(), mOutputBuffer.data(), &proc);
        OSStatus none = 0;
        // The exchange succeeds only while the stored status is 0, which keeps the first failure.
        // The thread carries on with the next cycle either way.
        if (status != 0)
            mThreadStatus.compare_exchange_strong(none, status, std::memory_order_acq_rel);
    }
}

} // namespace platform::coreaudio::test
