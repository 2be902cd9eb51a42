#pragma once
// A small legacy Core Audio HAL for tests: loads a HAL plug-in the way the
// HAL does (the factory with the plug-in type, QueryInterface for the
// newest interface, Initialize) and serves the HAL's side of the bargain:
// device and stream IDs handed out in increasing order (a claim can be made
// to fail), devices created and died and streams created kept per plug-in
// reference, and every property-changed call recorded in order. Its own
// IOProcs record what each cycle brought and fill the output with a constant.
#include "platform/coreaudio/AudioHardwarePlugIn.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform::coreaudio::test {

using HALFactory = void* (*)(CFAllocatorRef allocator, CFUUIDRef requestedType);

class HALTestHost : public HALPlugInHost, public HALNotificationHost {
public:
    // One HAL call of the plug-in, in the order it came.
    struct Record {
        enum Kind { DeviceClaimed, StreamClaimed, DevicesCreated, DevicesDied, StreamsCreated, DeviceChanged,
                    StreamChanged, ObjectChanged };
        Kind kind;
        AudioHardwarePlugInRef plugIn;
        AudioObjectID device;
        AudioObjectID object; // the stream or the claimed ID
        UInt32 channel;
        bool isInput;
        AudioObjectPropertySelector selector;
        std::vector<AudioObjectID> ids; // of the created and died reports
    };
    // A published device: its ID and streams (input first when it has one).
    struct Device {
        AudioDeviceID id;
        std::vector<AudioStreamID> streams;
    };

    // Installs itself as the process's HAL.
    HALTestHost();
    // Unloads and uninstalls.
    ~HALTestHost() override;
    HALTestHost(const HALTestHost&) = delete;
    HALTestHost& operator=(const HALTestHost&) = delete;

    // The factory `CreateAudio` of the shared library at `path` (loaded once,
    // kept until the host goes), or null.
    static HALFactory FactoryOf(const char* path);
    // The whole load: the factory with the plug-in type, QueryInterface for
    // interface 4, the factory's own reference given back, Initialize. 0, or
    // the failing step's code ('nope' when the factory gave nothing).
    OSStatus Load(HALFactory factory);
    OSStatus LoadLibrary(const char* path);
    // Teardown and the last release; nothing when nothing is loaded.
    void Unload();

    AudioHardwarePlugInRef Ref() const { return mRef; }
    const AudioHardwarePlugInInterface& Calls() const { return **static_cast<AudioHardwarePlugInInterface**>(mRef); }

    // ---- the HAL's side ------------------------------------------------------------------
    // The next device (or stream) claim answers `status` and hands out nothing.
    void FailNextDeviceClaim(OSStatus status);
    void FailNextStreamClaim(OSStatus status);
    void FailNextDevicesCreated(OSStatus status);
    // Called in each report of died devices, on the plug-in's reporting
    // thread, after the report is recorded: what the plug-in answers while
    // the HAL learns of the death.
    void OnDevicesDied(std::function<void()> observer);
    std::vector<Record> Records() const;
    std::vector<Record> Records(Record::Kind kind) const;
    void ClearRecords();
    // The devices created and not died, in creation order.
    std::vector<Device> Devices() const;

    // ---- the property entries, size first, as a HAL asks -----------------------------------
    OSStatus DeviceInfo(AudioDeviceID device, UInt32 channel, bool isInput, AudioObjectPropertySelector selector,
                        UInt32* size, Boolean* writable) const;
    OSStatus DeviceGet(AudioDeviceID device, UInt32 channel, bool isInput, AudioObjectPropertySelector selector,
                       UInt32* ioSize, void* data) const;
    OSStatus DeviceSet(AudioDeviceID device, UInt32 channel, bool isInput, AudioObjectPropertySelector selector,
                       UInt32 size, const void* data) const;
    // A 32-bit property read after its size was asked; the status of the failing step.
    OSStatus DeviceGetU32(AudioDeviceID device, bool isInput, AudioObjectPropertySelector selector, UInt32& value,
                          UInt32 channel = 0) const;
    // A string property as text; empty when refused.
    std::string DeviceGetText(AudioDeviceID device, AudioObjectPropertySelector selector) const;

    // ---- IOProcs that record ----------------------------------------------------------------
    // One call: the frame count (the first argument), the cycle's time
    // stamp, the input buffer's size and channels, its first sample.
    struct Cycle {
        UInt32 frames;
        AudioTimeStamp time;
        UInt32 inputBytes;
        UInt32 inputChannels;
        int32_t firstSample;
    };
    class Recorder {
    public:
        explicit Recorder(int32_t outputValue = 0) : mOutputValue(outputValue) {}
        static OSStatus Proc(UInt32 device, const AudioTimeStamp* now, const AudioBufferList* input,
                             const AudioTimeStamp* inputTime, AudioBufferList* output,
                             const AudioTimeStamp* outputTime, void* clientData);
        std::vector<Cycle> Cycles() const;
        // The input samples of every cycle, interleaved, in order.
        std::vector<int32_t> Input() const;
        size_t CycleCount() const;

    private:
        int32_t mOutputValue;
        mutable std::mutex mLock;
        std::vector<Cycle> mCycles;
        std::vector<int32_t> mInput;
    };

    // HALPlugInHost
    OSStatus claimDeviceID(AudioHardwarePlugInRef plugIn, AudioDeviceID* outID) override;
    OSStatus claimStreamID(AudioHardwarePlugInRef plugIn, AudioDeviceID device, AudioStreamID* outID) override;
    OSStatus devicesCreated(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices) override;
    OSStatus devicesDied(AudioHardwarePlugInRef plugIn, UInt32 count, const AudioDeviceID* devices) override;
    OSStatus streamsCreated(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 count,
                            const AudioStreamID* streams) override;
    // HALNotificationHost
    OSStatus devicePropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, UInt32 channel, bool isInput,
                                   AudioObjectPropertySelector selector) override;
    OSStatus streamPropertyChanged(AudioHardwarePlugInRef plugIn, AudioDeviceID device, AudioStreamID stream,
                                   UInt32 channel, AudioObjectPropertySelector selector) override;
    OSStatus objectPropertiesChanged(AudioHardwarePlugInRef plugIn, AudioObjectID object, UInt32 count,
                                     const AudioObjectPropertyAddress* addresses) override;

private:
    void add(Record record);

    AudioHardwarePlugInRef mRef = nullptr;
    mutable std::mutex mLock;
    std::vector<Record> mRecords;
    std::vector<Device> mDevices;
    AudioObjectID mNextID = 0x100;
    OSStatus mFailDeviceClaim = 0;
    OSStatus mFailStreamClaim = 0;
    OSStatus mFailDevicesCreated = 0;
    std::function<void()> mDevicesDiedObserver;
};

} // namespace platform::coreaudio::test
