// Every property of every object of the server driver, read and set with
// every size from 0 to past the right one, through the driver's entries as
// the Core Audio server calls them, on the full-stack rig. Each buffer (and
// each qualifier, and the buffers a translation record points to) ends
// right before a page nothing may touch. An answer is the value, or a list
// cut to whole entries that fit, or a refusal that leaves the buffer and
// the size answer as they were; a size at least the one the driver reports
// answers as at that size.
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/ProcessTable.h"
#include "platform/system/testing/GuardedBuffer.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::coreaudio::test::PlugInHost;
using platform::test::FaultNote;
using platform::test::GuardedBuffer;

constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError;
constexpr AudioObjectID kPlugIn = 1;
constexpr UInt32 kUntold = 0xDEADu; // a size answer the driver has not written

std::string Name(UInt32 code)
{
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// The selectors the driver's objects answer besides their private ones
// (which the device's custom-property list names).
constexpr AudioObjectPropertySelector kStandard[] = {
    kAudioObjectPropertyBaseClass, kAudioObjectPropertyClass, kAudioObjectPropertyOwner,
    kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyName, kAudioObjectPropertyManufacturer,
    kAudioObjectPropertyElementName, kAudioObjectPropertyControlList, kAudioObjectPropertyCustomPropertyInfoList,
    kAudioPlugInPropertyDeviceList, kAudioPlugInPropertyResourceBundle, kAudioPlugInPropertyTranslateUIDToDevice,
    kAudioDevicePropertyDeviceUID, kAudioDevicePropertyModelUID, kAudioDevicePropertyConfigurationApplication,
    kAudioDevicePropertyTransportType, kAudioDevicePropertyClockDomain, kAudioDevicePropertyRelatedDevices,
    kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyDeviceIsRunning,
    kAudioDevicePropertyDeviceCanBeDefaultDevice, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
    kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset, kAudioDevicePropertyStreams,
    kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyAvailableNominalSampleRates,
    kAudioDevicePropertyIsHidden, kAudioDevicePropertyIcon, kAudioDevicePropertyZeroTimeStampPeriod,
    kAudioDevicePropertyClockSource, kAudioDevicePropertyClockSources, kAudioDevicePropertyClockSourceNameForID,
    kAudioDevicePropertyPreferredChannelsForStereo, kAudioDevicePropertyPreferredChannelLayout,
    kAudioStreamPropertyIsActive, kAudioStreamPropertyDirection, kAudioStreamPropertyTerminalType,
    kAudioStreamPropertyStartingChannel, kAudioStreamPropertyLatency, kAudioStreamPropertyVirtualFormat,
    kAudioStreamPropertyAvailableVirtualFormats, kAudioStreamPropertyPhysicalFormat,
    kAudioStreamPropertyAvailablePhysicalFormats, kAudioControlPropertyScope, kAudioControlPropertyElement,
    kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue,
    kAudioLevelControlPropertyDecibelRange, kAudioLevelControlPropertyConvertScalarToDecibels,
    kAudioLevelControlPropertyConvertDecibelsToScalar, kAudioBooleanControlPropertyValue,
    kAudioSelectorControlPropertyCurrentItem, kAudioSelectorControlPropertyAvailableItems,
    kAudioSelectorControlPropertyItemName,
};

// The properties whose value is a Core Foundation reference the caller
// releases: the texts, the icon and the private values.
bool IsReference(AudioObjectPropertySelector selector)
{
    constexpr AudioObjectPropertySelector kReferences[] = {
        kAudioObjectPropertyName, kAudioObjectPropertyManufacturer, kAudioObjectPropertyElementName,
        kAudioPlugInPropertyResourceBundle, kAudioDevicePropertyDeviceUID, kAudioDevicePropertyModelUID,
        kAudioDevicePropertyConfigurationApplication, kAudioDevicePropertyIcon,
        kAudioSelectorControlPropertyItemName,
    };
    return std::find(std::begin(kReferences), std::end(kReferences), selector) != std::end(kReferences) ||
           (char(selector >> 24) == 'J' && char(selector >> 16) == 'v');
}

// What one read left.
struct Answer {
    OSStatus status = 0;
    UInt32 size = kUntold;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> output; // a translation's output
    CFTypeRef object = nullptr;  // owned here
};

// One property of one object at one address, with its qualifier.
class PropertySweep {
public:
    PropertySweep(PlugInHost& host, AudioObjectID object, const AudioObjectPropertyAddress& address,
                  CFStringRef uid)
        : mHost(host), mObject(object), mAddress(address), mUID(uid)
    {
    }

    size_t Run()
    {
        const std::vector<uint8_t> qualifier = Qualifier();
        UInt32 size = kUntold;
        mNote.Set(What("size query", 0).c_str());
        const OSStatus known = mHost.Calls().GetPropertyDataSize(
            mHost.Driver(), mObject, 0, &mAddress, UInt32(qualifier.size()),
            qualifier.empty() ? nullptr : qualifier.data(), &size);
        if (known != 0) {
            ADD_FAILURE() << What("size query", 0) << ": " << known;
            return mCalls;
        }
        Answer reference = Read(size, qualifier);
        const UInt32 last = size + std::max<UInt32>(size, 16) / 2 + 9;
        for (UInt32 dataSize = 0; dataSize <= last; ++dataSize) {
            Answer a = Read(dataSize, qualifier);
            Check(a, reference, dataSize, size);
            Release(a);
        }
        Qualifiers(size, reference);
        Boolean settable = 0;
        mHost.Calls().IsPropertySettable(mHost.Driver(), mObject, 0, &mAddress, &settable);
        if (settable)
            Sets(size, reference, qualifier);
        Release(reference);
        return mCalls;
    }

private:
    std::string What(const char* operation, UInt32 size) const
    {
        return "object " + std::to_string(mObject) + " '" + Name(mAddress.mSelector) + "' " + Name(mAddress.mScope) +
               " " + std::to_string(mAddress.mElement) + " " + operation + " of " + std::to_string(size) + " bytes";
    }

    // The qualifier the property takes: a device's UID, an item number.
    std::vector<uint8_t> Qualifier() const
    {
        std::vector<uint8_t> bytes;
        if (mAddress.mSelector == kAudioPlugInPropertyTranslateUIDToDevice) {
            bytes.resize(sizeof mUID);
            std::memcpy(bytes.data(), &mUID, sizeof mUID);
        } else if (mAddress.mSelector == kAudioSelectorControlPropertyItemName) {
            const UInt32 item = 1;
            bytes.resize(sizeof item);
            std::memcpy(bytes.data(), &item, sizeof item);
        }
        return bytes;
    }

    bool IsTranslation() const { return mAddress.mSelector == kAudioDevicePropertyClockSourceNameForID; }

    // The buffer of a read with what the property takes in: a value to
    // convert, or a translation naming clock source 0 and a text output in
    // buffers that end at guards of their own.
    uint8_t* Prepare(UInt32 dataSize)
    {
        const auto place = [&](const auto& input) { return mBuffer.Place(dataSize, &input, sizeof input); };
        if (IsTranslation()) {
            const UInt32 id = 0;
            // Answers are compared byte by byte: the padding after each size
            // is zero, not whatever the stack held.
            AudioValueTranslation translation;
            std::memset(&translation, 0, sizeof translation);
            translation.mInputData = mInput.Place(4, &id, sizeof id);
            translation.mInputDataSize = 4;
            translation.mOutputData = mOutput.Place(32);
            translation.mOutputDataSize = 32;
            return place(translation);
        }
        if (mAddress.mSelector == kAudioLevelControlPropertyConvertScalarToDecibels)
            return place(Float32(0.5f));
        if (mAddress.mSelector == kAudioLevelControlPropertyConvertDecibelsToScalar)
            return place(Float32(-12.0f));
        return mBuffer.Place(dataSize);
    }

    Answer Read(UInt32 dataSize, const std::vector<uint8_t>& qualifier, const void* qualifierData = nullptr,
                UInt32 qualifierSize = 0)
    {
        ++mCalls;
        mNote.Set(What("read", dataSize).c_str());
        uint8_t* data = Prepare(dataSize);
        if (!qualifierData && !qualifier.empty()) {
            qualifierData = qualifier.data();
            qualifierSize = UInt32(qualifier.size());
        }
        Answer a;
        a.status = mHost.Calls().GetPropertyData(mHost.Driver(), mObject, 0, &mAddress, qualifierSize, qualifierData,
                                                 dataSize, &a.size, data);
        a.bytes = mBuffer.Bytes();
        if (IsTranslation())
            a.output = mOutput.Bytes();
        if (a.status == 0 && a.size == sizeof a.object && IsReference(mAddress.mSelector))
            std::memcpy(&a.object, data, sizeof a.object);
        return a;
    }

    static void Release(Answer& a)
    {
        if (a.object)
            CFRelease(a.object);
        a.object = nullptr;
    }

    // A refusal leaves the buffer and the size answer as they were: the size
    // error for a buffer shorter than the reported size, else the answer
    // at the reported size (or the size error, for a property of exactly
    // its size). An answer lies within the buffer, and one of the reported
    // length is the reported value (a list may be cut, or answered
    // otherwise for another count).
    void Check(const Answer& a, const Answer& reference, UInt32 dataSize, UInt32 size)
    {
        const std::string what = What("read", dataSize);
        if (a.status != 0) {
            EXPECT_EQ(a.size, kUntold) << what;
            EXPECT_TRUE(mBuffer.Unchanged()) << what << ": a refused read wrote into the buffer";
            if (IsTranslation()) {
                EXPECT_TRUE(mOutput.Unchanged()) << what;
            }
            EXPECT_TRUE(a.status == kSize || a.status == reference.status) << what << ": " << a.status;
            if (dataSize == size) {
                EXPECT_EQ(a.status, reference.status) << what;
            }
            return;
        }
        EXPECT_LE(a.size, dataSize) << what << ": answers more bytes than were offered";
        if (dataSize == size) {
            EXPECT_EQ(reference.status, 0) << what;
            EXPECT_EQ(a.size, reference.size) << what;
        }
        if (a.size != reference.size)
            return;
        if (a.object || reference.object) {
            EXPECT_TRUE(a.object && reference.object && CFEqual(a.object, reference.object))
                << what << ": another value than at the reported size";
        } else {
            EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + a.size, reference.bytes.begin()))
                << what << ": another value than at the reported size";
        }
        if (IsTranslation()) {
            EXPECT_EQ(a.output, reference.output) << what;
        }
    }

    // The qualifier offered with every size from 0 to past its own, in a
    // buffer that ends at the guard page.
    void Qualifiers(UInt32 size, const Answer& reference)
    {
        const std::vector<uint8_t> qualifier = Qualifier();
        if (qualifier.empty())
            return;
        for (UInt32 q = 0; q <= qualifier.size() + 4; ++q) {
            uint8_t* bytes = mQualifier.Place(q, qualifier.data(), qualifier.size(), 0);
            Answer a = Read(size, qualifier, bytes, q);
            const std::string what = What("read", size) + " with a qualifier of " + std::to_string(q);
            if (q == qualifier.size()) {
                EXPECT_EQ(a.status, reference.status) << what;
            } else if (q < qualifier.size() || a.status != reference.status) {
                EXPECT_EQ(a.status, kSize) << what;
                EXPECT_TRUE(mBuffer.Unchanged()) << what;
            }
            EXPECT_TRUE(mQualifier.Unchanged()) << what << ": the qualifier was written";
            Release(a);
        }
    }

    OSStatus Write(UInt32 dataSize, const std::vector<uint8_t>& value, const std::vector<uint8_t>& qualifier)
    {
        ++mCalls;
        mNote.Set(What("set", dataSize).c_str());
        return mHost.Calls().SetPropertyData(mHost.Driver(), mObject, 0, &mAddress, UInt32(qualifier.size()),
                                             qualifier.empty() ? nullptr : qualifier.data(), dataSize,
                                             mBuffer.Place(dataSize, value.data(), value.size(), 0));
    }

    // Sets of the value the property has (a read's), with every size: a
    // short one is refused (with the size error, or as the property refuses
    // every set), a longer one answers as at the reported size or with the
    // size error; none is read past its end or written into.
    void Sets(UInt32 size, const Answer& reference, const std::vector<uint8_t>& qualifier)
    {
        std::vector<uint8_t> value(size, 0);
        if (reference.status == 0)
            std::copy(reference.bytes.begin(), reference.bytes.begin() + std::min<size_t>(size, reference.size),
                      value.begin());
        const OSStatus status = Write(size, value, qualifier);
        mHost.Settle();
        for (UInt32 dataSize = 0; dataSize <= size + 9; ++dataSize) {
            const OSStatus s = Write(dataSize, value, qualifier);
            const std::string what = What("set", dataSize);
            if (dataSize == size) {
                EXPECT_EQ(s, status) << what;
            } else if (dataSize < size) {
                EXPECT_TRUE(s == kSize || (status != 0 && s == status)) << what << ": " << s;
            } else {
                EXPECT_TRUE(s == status || s == kSize) << what << ": " << s;
            }
            EXPECT_TRUE(mBuffer.Unchanged()) << what << ": the value was written";
        }
        mHost.Settle();
    }

    PlugInHost& mHost;
    AudioObjectID mObject;
    AudioObjectPropertyAddress mAddress;
    CFStringRef mUID;
    GuardedBuffer mBuffer{8192};
    GuardedBuffer mQualifier{64};
    GuardedBuffer mInput{64};
    GuardedBuffer mOutput{64};
    FaultNote mNote;
    size_t mCalls = 0;
};

TEST(ServerPropertySizes, EverySizeOfEveryPropertyOfEveryObject)
{
    const auto started = std::chrono::steady_clock::now();
    // Every device read names its client's process: the system's table is
    // left out (the client, process 0, is named by nobody either way).
    platform::proc::ListOnlyInjectedProcesses(true);
    sim::rig::FullStackRig rig{sim::rig::RigOptions{sim::rig::ServiceMode::Threads}};
    PlugInHost host;
    ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
    const std::vector<AudioObjectID> devices = host.DeviceList();
    ASSERT_EQ(devices.size(), 1u);
    const AudioObjectID device = devices[0];
    ASSERT_TRUE(rig.RunUntil([&] { return audioserver::test::DeviceInitialized(device); }, 2000));

    // The device's UID for the plug-in's translation, its private selectors
    // from its custom-property list.
    CFStringRef uid = nullptr;
    ASSERT_EQ(host.Get(device, kAudioDevicePropertyDeviceUID, sizeof uid, &uid), 0);
    std::vector<AudioObjectPropertySelector> selectors(std::begin(kStandard), std::end(kStandard));
    {
        UInt32 size = 0;
        const AudioObjectPropertyAddress list{kAudioObjectPropertyCustomPropertyInfoList,
                                              kAudioObjectPropertyScopeGlobal, 0};
        ASSERT_EQ(host.Calls().GetPropertyDataSize(host.Driver(), device, 0, &list, 0, nullptr, &size), 0);
        std::vector<UInt32> records(size / 4);
        ASSERT_EQ(host.Calls().GetPropertyData(host.Driver(), device, 0, &list, 0, nullptr, size, &size,
                                               records.data()),
                  0);
        for (UInt32 i = 0; i + 3 <= size / 4; i += 3)
            selectors.push_back(records[i]);
        ASSERT_GT(selectors.size(), std::size(kStandard));
    }

    std::vector<AudioObjectID> objects{kPlugIn, device};
    for (AudioObjectID sub = device + 1; sub <= device + 8; ++sub)
        objects.push_back(sub);
    size_t calls = 0, properties = 0;
    // The device's standard properties answer per direction and channel;
    // its private ones, and every property of the other objects, at the
    // global scope's main element.
    std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> addresses;
    for (const AudioObjectID object : objects)
        for (const AudioObjectPropertySelector selector : selectors) {
            addresses.push_back({object, {selector, kAudioObjectPropertyScopeGlobal, 0}});
            if (object != device ||
                std::find(std::begin(kStandard), std::end(kStandard), selector) == std::end(kStandard))
                continue;
            for (const AudioObjectPropertyScope scope : {kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput})
                for (const AudioObjectPropertyElement element : {0u, 1u})
                    addresses.push_back({object, {selector, scope, element}});
        }
    for (const auto& [object, address] : addresses) {
        if (!host.Calls().HasProperty(host.Driver(), object, 0, &address))
            continue;
        ++properties;
        PropertySweep sweep(host, object, address, uid);
        calls += sweep.Run();
    }
    CFRelease(uid);
    EXPECT_GT(properties, 100u);
    audioserver::test::UnloadDriver(host);
    platform::proc::ListOnlyInjectedProcesses(false);
    std::printf("%zu properties, %zu calls in %.1f s\n", properties, calls,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

} // namespace
