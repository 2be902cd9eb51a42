#pragma once
// Shared pieces of the driver's tests: a device that records what the
// interface entries ask of it, a wait for the global serial queue, and a
// fixture that loads the driver through the test host.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/CAException.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/DarwinRelease.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace audioserver::test {

// Everything queued on the global serial queue so far has run.
inline void DrainGlobalQueue()
{
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
}

constexpr AudioObjectPropertySelector kSettableSelector = CoreAudioFourCC("tset");

class FakeDevice : public JvASPlugInDevice {
public:
    explicit FakeDevice(AudioObjectID objectID, const char* uid = nullptr)
        : JvASPlugInDevice(objectID), mUID(uid ? __CFStringMakeConstantString(uid) : nullptr)
    {
    }
    ~FakeDevice() override
    {
        if (mDestroyed)
            *mDestroyed = true;
    }

    // No kernel behind the fake: activation only sets the flag.
    void Activate() override { JvASPlugInObject::Activate(); }
    void Deactivate() override { JvASPlugInObject::Deactivate(); }

    std::vector<std::string> calls;
    UInt32 state = kStateAttached;
    // Thrown by every recorded operation when set.
    std::function<void()> fault;
    bool* mDestroyed = nullptr;
    UInt64 lastAction = 0;
    void* lastInfo = nullptr;
    AudioObjectID lastStream = 0;
    UInt32 lastSetValue = 0;

    bool HasProperty(AudioObjectID id, pid_t pid, const AudioObjectPropertyAddress& address) const override
    {
        if (address.mSelector == kSettableSelector)
            return true;
        return JvASPlugInObject::HasProperty(id, pid, address);
    }
    bool IsPropertySettable(AudioObjectID id, pid_t pid, const AudioObjectPropertyAddress& address) const override
    {
        if (address.mSelector == kSettableSelector)
            return true;
        return JvASPlugInObject::IsPropertySettable(id, pid, address);
    }
    // The base object's answers, under any ID the device is mapped to.
    UInt32 GetPropertyDataSize(AudioObjectID id, pid_t pid, const AudioObjectPropertyAddress& address,
                               UInt32 qualifierSize, const void* qualifier) const override
    {
        return JvASPlugInObject::GetPropertyDataSize(id, pid, address, qualifierSize, qualifier);
    }
    void GetPropertyData(AudioObjectID id, pid_t pid, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                         const void* qualifier, UInt32 size, UInt32& outSize, void* data) const override
    {
        JvASPlugInObject::GetPropertyData(id, pid, address, qualifierSize, qualifier, size, outSize, data);
    }
    void SetPropertyData(AudioObjectID, pid_t, const AudioObjectPropertyAddress&, UInt32, const void*, UInt32 size,
                         const void* data) override
    {
        Record("SetPropertyData");
        if (size >= sizeof lastSetValue)
            std::memcpy(&lastSetValue, data, sizeof lastSetValue);
    }

    OSStatus PerformConfigChange(UInt64 action, void* info) override
    {
        Record("PerformConfigChange");
        lastAction = action;
        lastInfo = info;
        return 0;
    }
    OSStatus AbortConfigChange(UInt64 action, void* info) override
    {
        Record("AbortConfigChange");
        lastAction = action;
        lastInfo = info;
        return 0;
    }
    void StartIO() override { Record("StartIO"); }
    void StopIO() override { Record("StopIO"); }
    void GetZeroTimeStamp(Float64& sampleTime, UInt64& hostTime, UInt64& seed) override
    {
        Record("GetZeroTimeStamp");
        sampleTime = 512;
        hostTime = 1000;
        seed = 7;
    }
    void WillDoIOOperation(UInt32 operation, bool& willDo, bool& inPlace) const override
    {
        const_cast<FakeDevice*>(this)->Record("WillDoIOOperation");
        willDo = operation == kAudioServerPlugInIOOperationReadInput;
        inPlace = true;
    }
    void BeginIOOperation(UInt32, UInt32, const AudioServerPlugInIOCycleInfo&) override { Record("BeginIOOperation"); }
    OSStatus DoIOOperation(AudioObjectID streamID, UInt32, UInt32, const AudioServerPlugInIOCycleInfo&, void*,
                           void*) override
    {
        Record("DoIOOperation");
        lastStream = streamID;
        return 0;
    }
    void EndIOOperation(UInt32, UInt32, const AudioServerPlugInIOCycleInfo&) override { Record("EndIOOperation"); }
    UInt32 getDeviceState() const override { return state; }
    CFStringRef CopyDeviceUID() const override { return mUID ? static_cast<CFStringRef>(CFRetain(mUID)) : nullptr; }

private:
    void Record(const char* call)
    {
        calls.push_back(call);
        if (fault)
            fault();
    }
    CFStringRef mUID;
};

// A device mapped under a fresh ID (and, optionally, further IDs of its
// streams), listed with the plug-in while it lives, unmapped afterwards.
class MappedDevice {
public:
    explicit MappedDevice(const char* uid = nullptr, int extraIDs = 0)
        : device(new FakeDevice(JvASPlugInObjectMap::GetNextObjectID(), uid))
    {
        EXPECT_TRUE(JvASPlugInObjectMap::MapObject(device->GetObjectID(), device));
        for (int i = 0; i < extraIDs; ++i) {
            extra.push_back(JvASPlugInObjectMap::GetNextObjectID());
            EXPECT_TRUE(JvASPlugInObjectMap::MapObject(extra.back(), device));
        }
        device->Activate();
        JvASPlugInPlugIn::GetInstance()->AddDevice(device);
    }
    ~MappedDevice()
    {
        JvASPlugInPlugIn::GetInstance()->RemoveDevice(device);
        JvASPlugInObjectMap::ReleaseObject(device);
        DrainGlobalQueue();
    }
    AudioObjectID id() const { return device->GetObjectID(); }

    FakeDevice* device;
    std::vector<AudioObjectID> extra;
};

// The driver as the host sees it after loading: the reference count back at
// its load value, no host stored before, the default Darwin release.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::darwin::SetRelease(nullptr);
        gAudioServerPlugInDriverRefCount = 1;
        JvASPlugInPlugIn::SetHost(nullptr);
    }
    void TearDown() override
    {
        JvASPlugInPlugIn::SetHost(nullptr);
        gAudioServerPlugInDriverRefCount = 1;
        platform::darwin::SetRelease(nullptr);
    }
    // Loads the driver into the test host.
    void Load() { ASSERT_EQ(host.Load(&JvASPlugInCreate), 0); }
    AudioServerPlugInDriverInterface& calls() { return **gAudioServerPlugInDriverRef; }
    AudioServerPlugInDriverRef driver() { return gAudioServerPlugInDriverRef; }

    platform::coreaudio::test::PlugInHost host;
};

inline AudioObjectPropertyAddress Global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

} // namespace audioserver::test
