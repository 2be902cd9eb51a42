/*
 * Plays the HAL for one audio plug-in under test. Loading asks a factory for an instance, swaps it
 * for the wanted interface and initializes it. From then on the plug-in's calls back arrive here,
 * where they hand out IDs, update the device list and leave a record for the test to inspect.
 * Those calls may come from the plug-in's own threads, so records, devices and pending failures
 * are guarded by mLock and handed to tests as copies. The property helpers go the other way, into
 * the plug-in.
 */
#include "platform/coreaudio/testing/HALTestHost.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/corefoundation/CFString.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <utility>

namespace platform::coreaudio::test {

HALTestHost::HALTestHost()
{
    // Registered before any plug-in is loaded, because Initialize may already claim IDs and
    // announce devices.
    SetHALPlugInHost(this);
    SetHALNotificationHost(this);
}

HALTestHost::~HALTestHost()
{
    // Unloading comes first, so that what the plug-in reports during Teardown still reaches this
    // host.
    Unload();
    SetHALPlugInHost(nullptr);
    SetHALNotificationHost(nullptr);
}

HALFactory HALTestHost::FactoryOf(const char* path)
{
    // Kept loaded: a plug-in's threads and objects may outlive one host.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // Null both when the library cannot be opened and when it has no CreateAudio symbol.
    // LoadLibrary reports the two with the same error.
    return library ? reinterpret_cast<HALFactory>(dlsym(library, "CreateAudio")) : nullptr;
}

OSStatus HALTestHost::LoadLibrary(const char* path)
{
    HALFactory factory = FactoryOf(path);
    return factory ? Load(factory) : kAudioHardwareIllegalOperationError;
}

OSStatus HALTestHost::Load(HALFactory factory)
{
    void* instance = factory ? factory(nullptr, kAudioHardwarePlugInTypeID) : nullptr;
    if (!instance)
        return kAudioHardwareIllegalOperationError;
    // The instance points to a pointer to the function table, hence the two dereferences.
    auto& calls = **static_cast<AudioHardwarePlugInInterface**>(instance);
    void* plugIn = nullptr;
    const HRESULT found = calls.QueryInterface(instance, CFUUIDGetUUIDBytes(kAudioHardwarePlugInInterface4ID), &plugIn);
    // QueryInterface added its own reference for plugIn, so the factory's reference is given back
    // here, whether or not the query succeeded.
    calls.Release(instance);
    if (found != S_OK || !plugIn)
        return found != S_OK ? OSStatus(found) : kAudioHardwareIllegalOperationError;
    // Set before Initialize and kept if that fails, so Unload still tears down and releases the
    // plug-in.
    mRef = plugIn;
    return Calls().Initialize(mRef);
}

// Teardown needs a live object, so it precedes Release. Clearing mRef makes a second call do
// nothing, which lets a test unload early and the destructor run later.
void HALTestHost::Unload()
{
    if (!mRef)
        return;
    Calls().Teardown(mRef);
    Calls().Release(mRef);
    mRef = nullptr;
}

// ---- the HAL's side ---------------------------------------------------------------------------------

void HALTestHost::FailNextDeviceClaim(OSStatus status)
{
    // Holds one pending failure: a second call replaces the first, and 0 cancels it.
    std::lock_guard lock(mLock);
    mFailDeviceClaim = status;
}

void HALTestHost::FailNextStreamClaim(OSStatus status)
{
    std::lock_guard lock(mLock);
    mFailStreamClaim = status;
}

void HALTestHost::FailNextDevicesCreated(OSStatus status)
{
    std::lock_guard lock(mLock);
    mFailDevicesCreated = status;
}

// Takes no lock itself. Callers already hold mLock, which also keeps a record in step with the
// state change it describes.
void HALTestHost::add(Record record)
{
    mRecords.push_back(std::move(record));
}

std::vector<HALTestHost::Record> HALTestHost::Records() const
{
    std::lock_guard lock(mLock);
    return mRecords;
}

std::vector<HALTestHost::Record> HALTestHost::Records(Record::Kind kind) const
{
    // Filters a copy. Records() takes the lock, so it is not held here.
    std::vector<Record> all = Records();
    all.erase(std::remove_if(all.begin(), all.end(), [kind](const Record& r) { return r.kind != kind; }), all.end());
    return all;
}

void HALTestHost::ClearRecords()
{
    std::lock_guard lock(mLock);
    mRecords.clear();
}

std::vector<HALTestHost::Device> HALTestHost::Devices() const
{
    std::lock_guard lock(mLock);
    return mDevices;
}

OSStatus HALTestHost::claimDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outID)
{
    std::lock_guard lock(mLock);
    // The exchange reads and clears the failure in one step, so just one claim fails. A failed
    // claim uses up no ID and leaves no record.
    if (const OSStatus fail = std::exchange(mFailDeviceClaim, 0))
        return fail;
    if (!outID)
        return kAudioHardwareIllegalOperationError;
    *outID = mNextID++;
    add({Record::DeviceClaimed, plugIn, *outID, *outID, 0, false, 0, {}});
    return 0;
}

OSStatus HALTestHost::claimStreamID(AudioHardwarePlugInRef plugIn, AudioDeviceID device, AudioStreamID* outID)
{
    // Streams draw from the same counter as devices, so no ID stands for both: a device given 10
    // may be followed by its stream 11.
    std::lock_guard lock(mLock);
    if (const OSStatus fail = std::exchange(mFailStreamClaim, 0))
        return fail;
    if (!outID)
        return kAudioHardwareIllegalOperationError;
    *outID = mNextID++;
    add({Record::StreamClaimed, plugIn, device, *outID, 0, false, 0, {}});
    return 0;
}

OSStatus HALTestHost::devicesCreated(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices)
{
    std::lock_guard lock(mLock);
    // A forced failure returns before the list is touched, so the devices stay unknown to this
    // host.
    if (const OSStatus fail = std::exchange(mFailDevicesCreated, 0))
        return fail;
    std::vector<AudioObjectID> ids(devices, devices + count);
    for (AudioObjectID id : ids)
        mDevices.push_back({id, {}});
    // The record names the first device in its device field and carries the full list in its last
    // field. An empty list gives device 0.
    add({Record::DevicesCreated, plugIn, ids.empty() ? 0 : ids[0], 0, 0, false, 0, ids});
    return 0;
}

void HALTestHost::OnDevicesDied(std::function<void()> observer)
{
    std::lock_guard lock(mLock);
    mDevicesDiedObserver = std::move(observer);
}

OSStatus HALTestHost::devicesDied(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices)
{
    // Copied under the lock but called after its release, so the observer may call Records() or
    // Devices() without blocking on mLock. By then the devices are gone from the list and the
    // record is in place.
    std::function<void()> observer;
    {
        std::lock_guard lock(mLock);
        std::vector<AudioObjectID> ids(devices, devices + count);
        for (AudioObjectID id : ids)
            mDevices.erase(
                std::remove_if(mDevices.begin(), mDevices.end(), [id](const Device& d) { return d.id == id; }),
                mDevices.end());
        add({Record::DevicesDied, plugIn, ids.empty() ? 0 : ids[0], 0, 0, false, 0, ids});
        observer = mDevicesDiedObserver;
    }
    if (observer)
        observer();
    return 0;
}

OSStatus HALTestHost::streamsCreated(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 count,
                                     const AudioStreamID* streams)
{
    std::lock_guard lock(mLock);
    std::vector<AudioObjectID> ids(streams, streams + count);
    // Streams of a device that was not announced are attached to nothing, yet the call is still
    // recorded and succeeds.
    for (Device& d : mDevices)
        if (d.id == device)
            d.streams.insert(d.streams.end(), ids.begin(), ids.end());
    add({Record::StreamsCreated, plugIn, device, 0, 0, false, 0, ids});
    return 0;
}

OSStatus HALTestHost::devicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 channel,
                                            bool isInput, AudioObjectPropertySelector selector)
{
    std::lock_guard lock(mLock);
    add({Record::DeviceChanged, plugIn, device, device, channel, isInput, selector, {}});
    return 0;
}

OSStatus HALTestHost::streamPropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, AudioStreamID stream,
                                            UInt32 channel, AudioObjectPropertySelector selector)
{
    std::lock_guard lock(mLock);
    // This call carries no direction, so the record's input flag is always false.
    add({Record::StreamChanged, plugIn, device, stream, channel, false, selector, {}});
    return 0;
}

OSStatus HALTestHost::objectPropertiesChanged(AudioHardwarePlugInRef plugIn, AudioObjectID object, UInt32 count,
                                              const AudioObjectPropertyAddress* addresses)
{
    std::lock_guard lock(mLock);
    // Gives one record per address, so a call with three addresses adds three. The element fills
    // the channel field, and the input flag is set only for the input scope.
    for (UInt32 i = 0; i < count; ++i)
        add({Record::ObjectChanged, plugIn, object, object, addresses[i].mElement,
             addresses[i].mScope == kAudioObjectPropertyScopeInput, addresses[i].mSelector, {}});
    return 0;
}

// ---- property entries ---------------------------------------------------------------------------------

OSStatus HALTestHost::DeviceInfo(AudioDeviceID device, UInt32 channel, bool isInput,
                                 AudioObjectPropertySelector selector, UInt32* size, Boolean* writable) const
{
    return Calls().DeviceGetPropertyInfo(mRef, device, channel, isInput, selector, size, writable);
}

OSStatus HALTestHost::DeviceGet(AudioDeviceID device, UInt32 channel, bool isInput,
                                AudioObjectPropertySelector selector, UInt32* ioSize, void* data) const
{
    return Calls().DeviceGetProperty(mRef, device, channel, isInput, selector, ioSize, data);
}

OSStatus HALTestHost::DeviceSet(AudioDeviceID device, UInt32 channel, bool isInput,
                                AudioObjectPropertySelector selector, UInt32 size, const void* data) const
{
    // The null argument is the time for the change; without one it applies at once.
    return Calls().DeviceSetProperty(mRef, device, nullptr, channel, isInput, selector, size, data);
}

OSStatus HALTestHost::DeviceGetU32(AudioDeviceID device, bool isInput, AudioObjectPropertySelector selector,
                                   UInt32& value, UInt32 channel) const
{
    // Asks for the size first, so that a property of another size is refused before anything is
    // written into the 4-byte value.
    UInt32 size = 0;
    Boolean writable = 0;
    if (const OSStatus status = DeviceInfo(device, channel, isInput, selector, &size, &writable))
        return status;
    if (size != sizeof value)
        return kAudioHardwareBadPropertySizeError;
    return DeviceGet(device, channel, isInput, selector, &size, &value);
}

std::string HALTestHost::DeviceGetText(AudioDeviceID device, AudioObjectPropertySelector selector) const
{
    CFStringRef text = nullptr;
    UInt32 size = sizeof text;
    // A failed read and a null string both come back as empty text, so a test cannot tell them
    // apart here.
    if (DeviceGet(device, 0, false, selector, &size, &text) != 0 || !text)
        return {};
    char buffer[512] = {};
    platform::test::RequireStep(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8), "CFStringGetCString");
    // The caller owns a string obtained from a property read, so it is released once its text has
    // been copied out.
    CFRelease(text);
    return buffer;
}

// ---- recording IOProcs ---------------------------------------------------------------------------------

OSStatus HALTestHost::Recorder::Proc(UInt32 frames, const AudioTimeStamp* now, const AudioBufferList* input,
                                     const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                                     void* clientData)
{
    // Proc is a plain function, so the recorder arrives through clientData, which must be the
    // Recorder itself.
    auto* self = static_cast<Recorder*>(clientData);
    Cycle cycle{};
    cycle.frames = frames;
    if (now)
        cycle.time = *now;
    std::lock_guard lock(self->mLock);
    // Looks at the first input buffer only. Without usable input, the cycle keeps its zeroed input
    // fields but is still counted.
    if (input && input->mNumberBuffers > 0 && input->mBuffers[0].mData) {
        const AudioBuffer& b = input->mBuffers[0];
        cycle.inputBytes = b.mDataByteSize;
        cycle.inputChannels = b.mNumberChannels;
        const auto* samples = static_cast<const int32_t*>(b.mData);
        // Samples are taken as 32-bit integers over all channels: 512 stereo frames are 4096
        // bytes, or 1024 samples.
        const size_t count = b.mDataByteSize / sizeof(int32_t);
        cycle.firstSample = count ? samples[0] : 0;
        // Stops collecting at 4194304 samples to bound memory in long runs. The size is tested
        // before appending, so the last block may go past the limit. Cycles are recorded
        // regardless.
        if (self->mInput.size() < (size_t(1) << 22))
            self->mInput.insert(self->mInput.end(), samples, samples + count);
    }
    if (output) {
        for (UInt32 i = 0; i < output->mNumberBuffers; ++i) {
            AudioBuffer& b = output->mBuffers[i];
            auto* samples = static_cast<int32_t*>(b.mData);
            // A buffer without data is skipped, and the ones after it are still filled.
            if (!samples)
                continue;
            std::fill(samples, samples + b.mDataByteSize / sizeof(int32_t), self->mOutputValue);
        }
    }
    self->mCycles.push_back(cycle);
    return 0;
}

std::vector<HALTestHost::Cycle> HALTestHost::Recorder::Cycles() const
{
    // Locked because Proc may be appending on the IO thread, which could move the vector's storage
    // during the copy.
    std::lock_guard lock(mLock);
    return mCycles;
}

std::vector<int32_t> HALTestHost::Recorder::Input() const
{
    std::lock_guard lock(mLock);
    return mInput;
}

size_t HALTestHost::Recorder::CycleCount() const
{
    std::lock_guard lock(mLock);
    return mCycles.size();
}

} // namespace platform::coreaudio::test
