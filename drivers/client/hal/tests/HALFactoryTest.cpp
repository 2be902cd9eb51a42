// The HAL plug-in's factory, function table and device publication, loaded
// by the test HAL on the rig.
#include "drivers/client/hal/tests/HALRig.h"

#include "drivers/common/DeviceIdentities.h"
#include "platform/corefoundation/CFPlugIn.h"
#include "platform/iokit/IOReturn.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using haltest::HALRig;
using haltest::HALTestHost;
using Record = HALTestHost::Record;

// The object property entries give this one answer for an address they cannot use: a null address,
// a scope they do not know, or a qualifier. An object ID nobody owns gets
// kAudioHardwareBadObjectError instead.
constexpr OSStatus kWhat = kAudioHardwareUnspecifiedError;

// QueryInterface takes the interface ID by value as 16 bytes, while the constants are references,
// so each ID passes through here on its way into the call.
CFUUIDBytes Bytes(CFUUIDRef uuid)
{
    return CFUUIDGetUUIDBytes(uuid);
}

// One instance is followed from creation to its last release. The factory's instance count and
// getplugin() have to move together: 0 and null before, 1 and the new reference while it lives, 0
// and null again afterwards.
TEST(HALFactory, AnotherTypeGetsNothingAndEveryInstanceIsCountedUnderItsType)
{
    platform::clock::ScopedVirtual clock(1'000'000'000ull, true); // the teardown's second
    EXPECT_EQ(CreateAudio(nullptr, IUnknownUUID), nullptr);
    EXPECT_EQ(CreateAudio(nullptr, nullptr), nullptr);
    EXPECT_EQ(CFPlugInInstanceCountForFactory(kAudioHardwarePlugInTypeID), 0);
    void* ref = CreateAudio(nullptr, kAudioHardwarePlugInTypeID);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(getplugin(), ref);
    EXPECT_EQ(CFPlugInInstanceCountForFactory(kAudioHardwarePlugInTypeID), 1);
    // The reference points to a pointer to the function table, as COM lays an interface out, so it
    // takes two dereferences to reach the entries.
    const auto& calls = **static_cast<AudioHardwarePlugInInterface**>(ref);
    EXPECT_EQ(calls._reserved, nullptr);
    // Release answers the references that remain. A new instance holds one, so this single call
    // answers 0 and ends it; ref must not be used as an instance after this.
    EXPECT_EQ(calls.Release(ref), 0u);
    EXPECT_EQ(getplugin(), nullptr);
    EXPECT_EQ(CFPlugInInstanceCountForFactory(kAudioHardwarePlugInTypeID), 0);
}

// A successful query hands out the same pointer and takes one reference for the caller. A refused
// one takes none and sets the output to null.
TEST(HALFactory, EveryKnownInterfaceIsTheSameReferenceAndAnUnknownOneIsRefused)
{
    platform::clock::ScopedVirtual clock(1'000'000'000ull, true);
    void* ref = CreateAudio(nullptr, kAudioHardwarePlugInTypeID);
    ASSERT_NE(ref, nullptr);
    QvAsioDriver& driver = *QvAsioDriver::fromRef(ref);
    const auto& calls = *QvAsioDriver::getInterface();
    struct Case {
        CFUUIDRef iid;
        HRESULT result;
        bool same;
    } cases[] = {
        {kAudioHardwarePlugInInterface4ID, S_OK, true}, {kAudioHardwarePlugInInterface3ID, S_OK, true},
        {kAudioHardwarePlugInInterface2ID, S_OK, true}, {kAudioHardwarePlugInInterfaceID, S_OK, true},
        {kAudioHardwarePlugInTypeID, S_OK, true},       {IUnknownUUID, S_OK, true},
        {CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), E_NOINTERFACE,
         false},
    };
    for (const Case& c : cases) {
        const uint32_t before = driver.refCount();
        // Seeded with a value that is neither null nor the reference, so the refused query passes
        // only if it really writes null.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(calls.QueryInterface(ref, Bytes(c.iid), &out), c.result);
        EXPECT_EQ(out, c.same ? ref : nullptr);
        EXPECT_EQ(driver.refCount(), before + (c.same ? 1 : 0));
    }
    // Creation left one reference and the six successful queries added six, so Release answers 6,
    // 5 and so on down to 0. The calls happen in the condition, which is why the body is empty.
    while (calls.Release(ref) > 0) {
    }
}

// Each test gets a rig of its own. The fixture does not load the plug-in itself, because a test
// may have to arm a failure first, and loading is what publishes the device.
class HALPublication : public ::testing::Test {
protected:
    HALRig mHAL;
};

TEST_F(HALPublication, TheSynthesizerIsPublishedOnceWithTwoStreamsAndASecondInitializeChangesNothing)
{
    ASSERT_TRUE(mHAL.load());
    HALTestHost& host = mHAL.host();
    const auto devices = host.Devices();
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(devices[0].streams.size(), 2u);
    const auto records = host.Records();
    ASSERT_GE(records.size(), 5u);
    // The device is claimed before its streams, and both streams before anything is announced, so
    // the HAL never hears of an object without its ID. Only the first five records are compared;
    // later ones are allowed.
    const Record::Kind order[] = {Record::DeviceClaimed, Record::StreamClaimed, Record::StreamClaimed,
                                  Record::DevicesCreated, Record::StreamsCreated};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i].kind, order[i]) << i;
        EXPECT_EQ(records[i].plugIn, host.Ref()) << i;
    }
    // Input stream claimed first, IDs increasing.
    EXPECT_LT(devices[0].id, devices[0].streams[0]);
    EXPECT_LT(devices[0].streams[0], devices[0].streams[1]);

    // Loading has already initialized the plug-in. Both initialize entries must still answer 0,
    // yet add no record, or the HAL would see the same device published twice.
    const size_t before = host.Records().size();
    EXPECT_EQ(host.Calls().Initialize(host.Ref()), 0);
    EXPECT_EQ(host.Calls().InitializeWithObjectID(host.Ref(), 7), 0);
    EXPECT_EQ(host.Records().size(), before);
    EXPECT_EQ(mHAL.driver().publishedCount(), 1);
}

TEST_F(HALPublication, AFailedClaimLeavesTheDeviceUnpublished)
{
    // Armed before the load, since the stream claims are made while the plug-in publishes its
    // devices.
    mHAL.host().FailNextStreamClaim(kAudioHardwareIllegalOperationError);
    ASSERT_TRUE(mHAL.load(0));
    // Some time on the rig, so that a device published late would be noticed by the checks below.
    mHAL.rig().Run(10);
    EXPECT_EQ(mHAL.driver().publishedCount(), 0);
    EXPECT_TRUE(mHAL.host().Records(Record::DevicesCreated).empty());
}

TEST_F(HALPublication, UnsupportedAndMisaddressedEntriesAnswerTheirCodes)
{
    ASSERT_TRUE(mHAL.load());
    HALTestHost& host = mHAL.host();
    const auto& calls = host.Calls();
    void* ref = host.Ref();
    const AudioDeviceID id = mHAL.deviceID();
    AudioTimeStamp time{};
    AudioBufferList list{};
    // The device ID is a published one, so these four errors come from the entries themselves and
    // not from the addressing.
    EXPECT_EQ(calls.DeviceRead(ref, id, &time, &list), kIOReturnError);
    EXPECT_EQ(calls.DeviceTranslateTime(ref, id, &time, &time), kIOReturnError);
    EXPECT_EQ(calls.DeviceStartAtTime(ref, id, nullptr, &time, 0), kIOReturnError);
    EXPECT_EQ(calls.DeviceGetNearestStartTime(ref, id, &time, 0), kIOReturnError);

    AudioDeviceIOProcID procID = nullptr;
    const AudioDeviceIOProc proc = &HALTestHost::Recorder::Proc;
    // Each of the next three calls spoils one argument and keeps the others usable: no place for
    // the result, device ID 0, no IOProc. None of them may write procID.
    EXPECT_EQ(calls.DeviceCreateIOProcID(ref, id, proc, nullptr, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(calls.DeviceCreateIOProcID(ref, 0, proc, nullptr, &procID), kIOReturnBadArgument);
    EXPECT_EQ(calls.DeviceCreateIOProcID(ref, id, nullptr, nullptr, &procID), kIOReturnBadArgument);
    EXPECT_EQ(procID, nullptr);

    // An ID well beyond those of the published device and its streams. It is not zero, so it gets
    // past the argument check and is answered as no device.
    const AudioDeviceID stranger = id + 1000;
    EXPECT_EQ(calls.DeviceAddIOProc(ref, stranger, proc, nullptr), kIOReturnNoDevice);
    EXPECT_EQ(calls.DeviceStart(ref, stranger, proc), kIOReturnNoDevice);
    EXPECT_EQ(calls.DeviceGetCurrentTime(ref, stranger, &time), kIOReturnNoDevice);
    // The missing time stamp is reported although the device is idle as well; with a place for the
    // time, the same idle device answers that it is not running.
    EXPECT_EQ(calls.DeviceGetCurrentTime(ref, id, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(calls.DeviceGetCurrentTime(ref, id, &time), kAudioHardwareNotRunningError);
    EXPECT_EQ(calls.DeviceCreateIOProcID(ref, stranger, proc, nullptr, &procID), kIOReturnNoDevice);
    UInt32 size = 4;
    UInt32 value = 0;
    EXPECT_EQ(calls.StreamGetProperty(ref, 0, 0, kAudioStreamPropertyDirection, &size, &value), kIOReturnNoDevice);

    // An IOProc ID made and destroyed.
    ASSERT_EQ(calls.DeviceCreateIOProcID(ref, id, proc, nullptr, &procID), 0);
    EXPECT_NE(procID, nullptr);
    EXPECT_EQ(calls.DeviceDestroyIOProcID(ref, id, procID), 0);
    // The first destroy used the ID up, so the second finds nothing to remove.
    EXPECT_EQ(calls.DeviceDestroyIOProcID(ref, id, procID), kIOReturnError);
}

TEST_F(HALPublication, ObjectPropertiesFollowTheScopeAndRefuseWhatTheyCannotAddress)
{
    ASSERT_TRUE(mHAL.load());
    HALTestHost& host = mHAL.host();
    const auto& calls = host.Calls();
    void* ref = host.Ref();
    const AudioDeviceID device = mHAL.deviceID();
    const AudioStreamID input = mHAL.streamID(0, 0);
    const AudioStreamID output = mHAL.streamID(0, 1);
    // Direction 1 is input and 0 is output. A stream asked in the global or wildcard scope answers
    // its own direction, but an input or output scope overrides it: the input stream in the output
    // scope answers 0. A device has no direction of its own and answers as output in the global
    // scope. Rows that fail expect 99, the value put in beforehand.
    struct Case {
        AudioObjectID object;
        AudioObjectPropertyScope scope;
        OSStatus status;
        UInt32 direction;
    } cases[] = {
        {input, kAudioObjectPropertyScopeGlobal, 0, 1},
        {input, kAudioObjectPropertyScopeWildcard, 0, 1},
        {input, kAudioObjectPropertyScopeOutput, 0, 0},
        {output, kAudioObjectPropertyScopeGlobal, 0, 0},
        {output, kAudioObjectPropertyScopeInput, 0, 1},
        {device, kAudioObjectPropertyScopeGlobal, 0, 0},
        {device, kAudioObjectPropertyScopeInput, 0, 1},
        {device, CoreAudioFourCC("mast"), kWhat, 99},
        {device + 1000, kAudioObjectPropertyScopeGlobal, kAudioHardwareBadObjectError, 99},
    };
    for (const Case& c : cases) {
        const AudioObjectPropertyAddress address{kAudioStreamPropertyDirection, c.scope, 0};
        // 99 is no direction, so finding it afterwards proves that a refused read left the
        // caller's buffer alone.
        UInt32 direction = 99;
        UInt32 size = sizeof direction;
        EXPECT_EQ(calls.ObjectGetPropertyData(ref, c.object, &address, 0, nullptr, &size, &direction), c.status)
            << c.object << " " << c.scope;
        EXPECT_EQ(direction, c.direction) << c.object << " " << c.scope;
        EXPECT_EQ(calls.ObjectHasProperty(ref, c.object, &address), c.status == 0);
        UInt32 dataSize = 77;
        EXPECT_EQ(calls.ObjectGetPropertyDataSize(ref, c.object, &address, 0, nullptr, &dataSize), c.status);
        if (c.status == 0) {
            EXPECT_EQ(dataSize, 4u);
        }
    }
    // The refusals keep the device's reference count as it was.
    QvOSXDevice* held = mHAL.driver().getDeviceAndRetain(device);
    ASSERT_NE(held, nullptr);
    // The count includes the reference just taken for this test. Every refusal below has to come
    // back to it; a path that returned early while still holding the device would leave it higher.
    const int references = held->getReferences();
    const AudioObjectPropertyAddress badScope{kAudioStreamPropertyDirection, CoreAudioFourCC("mast"), 0};
    const AudioObjectPropertyAddress good{kAudioStreamPropertyDirection, kAudioObjectPropertyScopeGlobal, 0};
    UInt32 value = 0;
    UInt32 size = 4;
    Boolean settable = 1;
    EXPECT_FALSE(calls.ObjectHasProperty(ref, device, &badScope));
    EXPECT_EQ(calls.ObjectIsPropertySettable(ref, device, &badScope, &settable), kWhat);
    EXPECT_EQ(calls.ObjectSetPropertyData(ref, device, &badScope, 0, nullptr, 4, &value), kWhat);
    // A qualifier is refused whether it shows by its size or by its pointer: this call gives both,
    // the next a pointer with size 0.
    EXPECT_EQ(calls.ObjectGetPropertyData(ref, device, &good, 4, &value, &size, &value), kWhat) << "qualifier";
    EXPECT_EQ(calls.ObjectGetPropertyDataSize(ref, device, &good, 0, &value, &size), kWhat) << "qualifier";
    EXPECT_EQ(calls.ObjectGetPropertyData(ref, device, nullptr, 0, nullptr, &size, &value), kWhat);
    EXPECT_FALSE(calls.ObjectHasProperty(ref, device, nullptr));
    EXPECT_EQ(held->getReferences(), references);
    held->decReferences();
    // A settable property reads as settable.
    const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    EXPECT_EQ(calls.ObjectIsPropertySettable(ref, device, &rate, &settable), 0);
    EXPECT_EQ(settable, 1);
}

TEST_F(HALPublication, AnUnpluggedDeviceIsReportedDeadOnlyAndLosesItsIDs)
{
    ASSERT_TRUE(mHAL.load());
    const AudioDeviceID id = mHAL.deviceID();
    // This reference keeps the object alive once the driver has dropped it, so its cleared IDs can
    // still be read at the end.
    QvOSXDevice* device = mHAL.driver().getDeviceAndRetain(id);
    ASSERT_NE(device, nullptr);
    // Drops the records of the publication, whose StreamsCreated would otherwise fail the check
    // that only the death is reported.
    mHAL.host().ClearRecords();
    // Once the HAL hears of the death, the driver no longer lists the device.
    std::atomic<int> publishedAtDeath{-1};
    mHAL.host().OnDevicesDied([&] { publishedAtDeath = mHAL.driver().publishedCount(); });
    ASSERT_TRUE(mHAL.rig().Unplug(mHAL.rig().SynthId()));
    ASSERT_TRUE(mHAL.rig().RunUntil([&] { return publishedAtDeath != -1; }, 2000));
    // The callback holds a reference to a local variable, so it is removed before that variable
    // goes out of scope.
    mHAL.host().OnDevicesDied(nullptr);
    EXPECT_TRUE(mHAL.host().Devices().empty());
    EXPECT_EQ(publishedAtDeath.load(), 0);
    const auto died = mHAL.host().Records(Record::DevicesDied);
    ASSERT_EQ(died.size(), 1u);
    EXPECT_EQ(died[0].ids, std::vector<AudioObjectID>{id});
    EXPECT_TRUE(mHAL.host().Records(Record::StreamsCreated).empty());
    EXPECT_EQ(device->getAudioDeviceID(), 0u);
    EXPECT_EQ(device->getInAudioStreamID(), 0u);
    EXPECT_EQ(device->getOutAudioStreamID(), 0u);
    EXPECT_EQ(mHAL.driver().publishedCount(), 0);
    device->decReferences();
}

// Twelve is two directions, times three channels (0, 1 and 2), times the scalar and decibel
// selectors.
TEST(HALChangeCallbacks, AVolumeChangeOfAStereoDeviceNotifiesTwelveTimes)
{
    HALRig hal(false);
    ASSERT_TRUE(hal.plugProfile(haltest::LayoutProfile(), kLayoutMakerVendorID, haltest::kLayoutProduct));
    ASSERT_TRUE(hal.load());
    const AudioDeviceID id = hal.deviceID();
    QvOSXDevice* device = hal.driver().getDeviceAndRetain(id);
    ASSERT_NE(device, nullptr);
    hal.host().ClearRecords();
    hal.driver().onVolumeChanged(device);
    const auto changes = hal.host().Records(Record::DeviceChanged);
    ASSERT_EQ(changes.size(), 12u);
    // The input side comes first, then each channel in turn, scalar before decibels. Record 9, for
    // example, is output (9 is not below 6), channel (9 % 6) / 2 = 1, and decibels because 9 is
    // odd.
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(changes[i].device, id);
        EXPECT_EQ(changes[i].isInput, i < 6) << i;
        EXPECT_EQ(changes[i].channel, (i % 6) / 2) << i;
        EXPECT_EQ(changes[i].selector, i % 2 ? kAudioDevicePropertyVolumeDecibels : kAudioDevicePropertyVolumeScalar);
    }
    hal.host().ClearRecords();
    // A changed data source is told to the streams first, input before output, and the device's
    // own notification comes last.
    hal.driver().onDataSourceChanged(device);
    const auto sources = hal.host().Records();
    ASSERT_EQ(sources.size(), 4u);
    EXPECT_EQ(sources[0].kind, Record::StreamChanged);
    EXPECT_EQ(sources[0].object, hal.streamID(0, 0));
    EXPECT_EQ(sources[1].object, hal.streamID(0, 1));
    EXPECT_EQ(sources[3].kind, Record::DeviceChanged);
    device->decReferences();
}

} // namespace
