// Stop or removal meets a running IO operation: the IO operations run without
// the IO lock, so the stop waits for the one in progress before it unmaps the
// rings, and an operation that comes after finds none; the IO entries find
// the device without the object map's lock, so its deletion after removal
// waits for the entry in progress, and an entry that comes after finds no
// device.
#include "drivers/audioserver/Plug-In/JvASIODeviceSlots.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

using audioserver::test::RingDevice;

namespace {

constexpr int32_t kMarker = 0x7A7A7A7A;

// A ring device whose unmapping (the stop's) first makes input frames
// available that hold a marker: an operation still reading when the stop
// unmaps would take them.
class MarkingOnUnmapRingDevice : public RingDevice {
public:
    using JvASPlugInDevice::_HW_StopIO;
    void unmapSharedMemory() override
    {
        AudioSM& in = Input();
        std::fill(in.mBuffer, in.mBuffer + in.mMaxFrames.load() * in.mChannelsPerFrame, kMarker);
        in.setFramePos(4096);
        unmapped = platform::clock::Now();
        mpAudioSM_In = nullptr; // the test's memory: nothing to give back
        mpAudioSM_Out = nullptr;
    }
    uint64_t unmapped = 0;
};

TEST(DeviceIOStop, StopWaitsForTheRunningOperationAndTheNextFindsNoRing)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::clock::ScopedParticipant participant;
    auto device = std::make_unique<MarkingOnUnmapRingDevice>();
    device->Configure(2, 2, 2, 2);
    device->Anchor(0, 0);
    device->CountCycles(1, 1);
    const uint64_t start = platform::clock::Now();

    // The operation finds no frames and waits for them (twice 250 us).
    std::vector<int32_t> host(256 * 2, -1);
    uint64_t readEnded = 0;
    platform::Thread io([&] {
        EXPECT_EQ(device->ReadInputData(256, 0, host.data()), noErr);
        readEnded = platform::clock::Now();
    });
    platform::SleepFor(100'000); // the stop comes while it waits
    device->_HW_StopIO();
    io.join();

    EXPECT_EQ(readEnded - start, 500'000u);
    EXPECT_GE(device->unmapped, readEnded) << "the rings were unmapped under a running operation";
    EXPECT_EQ(std::count(host.begin(), host.end(), kMarker), 0);
    EXPECT_EQ(std::count(host.begin(), host.end(), 0), 512) << "an underrun: silence";

    // After the stop: no ring; the read hands the host silence (never what
    // its buffer held) and both answer that nothing ran.
    std::vector<int32_t> after(256 * 2, -1);
    EXPECT_EQ(device->ReadInputData(256, 256, after.data()), kAudioHardwareNotRunningError);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), 512) << "silence";
    std::vector<int32_t> output(256 * 2, -1);
    EXPECT_EQ(device->WriteOutputData(256, 256, output.data()), kAudioHardwareNotRunningError);
    EXPECT_EQ(std::count(output.begin(), output.end(), -1), 512) << "the host's output untouched";
}

// Sets the device up attached, with no frames yet, active and mapped, so
// that the driver's IO entries find it; its ID, or kAudioObjectUnknown when
// the map refused it.
AudioObjectID MapAttachedDevice(RingDevice& device)
{
    device.Configure(2, 2, 2, 2);
    device.MarkAttached();
    device.Anchor(0, 0);
    device.CountCycles(1, 1);
    device.JvASPlugInObject::Activate();
    const AudioObjectID id = JvASPlugInObjectMap::GetNextObjectID();
    return JvASPlugInObjectMap::MapObject(id, &device) ? id : kAudioObjectUnknown;
}

// The same stop while the read runs through the driver's entry, which holds
// the device's published slot instead of entering its IO gate.
TEST(DeviceIOStop, StopWaitsForTheRunningEntry)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::clock::ScopedParticipant participant;
    auto* device = new MarkingOnUnmapRingDevice; // the map's once mapped
    const AudioObjectID id = MapAttachedDevice(*device);
    ASSERT_NE(id, kAudioObjectUnknown);
    AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
    AudioServerPlugInDriverInterface& calls = **driver;
    const uint64_t start = platform::clock::Now();

    std::vector<int32_t> host(256 * 2, -1);
    AudioServerPlugInIOCycleInfo cycle{};
    uint64_t readEnded = 0;
    platform::Thread io([&] {
        EXPECT_EQ(calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationReadInput, 256, &cycle,
                                      host.data(), nullptr),
                  0);
        readEnded = platform::clock::Now();
    });
    platform::SleepFor(100'000);
    device->_HW_StopIO();
    io.join();

    EXPECT_EQ(readEnded - start, 500'000u);
    EXPECT_GE(device->unmapped, readEnded) << "the rings were unmapped under a running entry";
    EXPECT_EQ(std::count(host.begin(), host.end(), kMarker), 0);
    // After the stop the entry finds the device detached.
    EXPECT_EQ(calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationWriteMix, 256, &cycle, host.data(),
                                  nullptr),
              kAudioHardwareNotRunningError);
    JvASPlugInObjectMap::ReleaseObject(device);
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
}

// An IO call that finds the device attached and its rings gone (the moment
// a start's attach time-out has unmapped them and not yet marked the device
// idle) answers 'stop' through the driver's entry, and the read hands the
// host silence: before, the entry answered 0 and the host took what its
// buffer held as input.
TEST(DeviceIOStop, AnIOCallThatFindsNoRingAnswersStopAndTheReadHandsTheHostSilence)
{
    auto* device = new MarkingOnUnmapRingDevice; // the map's once mapped
    const AudioObjectID id = MapAttachedDevice(*device);
    ASSERT_NE(id, kAudioObjectUnknown);
    device->unmapSharedMemory();
    ASSERT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateAttached);
    AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
    AudioServerPlugInDriverInterface& calls = **driver;
    AudioServerPlugInIOCycleInfo cycle{};
    std::vector<int32_t> input(256 * 2, -1), output(256 * 2, -1);
    EXPECT_EQ(calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationReadInput, 256, &cycle,
                                  input.data(), nullptr),
              kAudioHardwareNotRunningError);
    EXPECT_EQ(std::count(input.begin(), input.end(), 0), 512) << "the host's input is silence";
    EXPECT_EQ(calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationWriteMix, 256, &cycle,
                                  output.data(), nullptr),
              kAudioHardwareNotRunningError);
    EXPECT_EQ(std::count(output.begin(), output.end(), -1), 512) << "the host's output untouched";
    JvASPlugInObjectMap::ReleaseObject(device);
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
}

// A ring device whose unmapping gives the rings back first and forgets its
// pointers after, as the kernel connection's does. In between, the output
// ring's memory is no longer the device's: it holds another's word, and an
// IO call is let run there.
class ReleasingRingDevice : public RingDevice {
public:
    static constexpr uint32_t kForeignWord = 0x5A5A5A5A;
    using JvASPlugInDevice::_HW_StopIO;
    void unmapSharedMemory() override
    {
        Output().mChangeNotify.store(kForeignWord);
        if (whileReleased)
            whileReleased();
        mpAudioSM_In = nullptr; // the test's memory: nothing to give back
        mpAudioSM_Out = nullptr;
    }
    std::function<void()> whileReleased;
};

// An IO call that comes while the stop unmaps the rings (the IO gate closed,
// the device still attached) waits for the stop and finds no ring: nothing
// of the rings is touched outside the gate, whether the call came through
// the driver's entry (which with the gate closed finds the device through
// the map) or is the device's operation as that path calls it.
TEST(DeviceIOStop, AnIOCallDuringTheUnmappingTouchesNoRing)
{
    AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
    AudioServerPlugInDriverInterface& calls = **driver;
    const struct {
        const char* name;
        bool throughEntry;
    } cases[] = {{"the driver's entry", true}, {"the device's operation", false}};
    for (const auto& c : cases) {
        platform::clock::ScopedVirtual clock;
        platform::clock::SetAutoAdvance(true);
        platform::clock::ScopedParticipant participant;
        auto* device = new ReleasingRingDevice; // the map's once mapped
        const AudioObjectID id = MapAttachedDevice(*device);
        ASSERT_NE(id, kAudioObjectUnknown);
        std::vector<int32_t> host(256 * 2, -1);
        AudioServerPlugInIOCycleInfo cycle{};
        OSStatus status = -1;
        std::optional<platform::Thread> io;
        device->whileReleased = [&] {
            io.emplace([&] {
                status = c.throughEntry
                             ? calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationWriteMix, 256,
                                                   &cycle, host.data(), nullptr)
                             : device->DoIOOperation(0, kAudioServerPlugInIOOperationWriteMix, 256, cycle,
                                                     host.data(), nullptr);
            });
            platform::SleepFor(100'000); // the call runs as far as it can
        };
        device->_HW_StopIO();
        ASSERT_TRUE(io.has_value());
        io->join();

        EXPECT_EQ(device->Output().mChangeNotify.load(), ReleasingRingDevice::kForeignWord)
            << c.name << ": the call wrote into the released output ring";
        EXPECT_EQ(status, kAudioHardwareNotRunningError) << c.name;
        JvASPlugInObjectMap::ReleaseObject(device);
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
    }
}

// A device withdrawn from its published slot while it lives on (its first
// ID unmapped) leaves the slot to the next device published. An entry of the
// next device holds the slot for 1 ms: the next device's closer waits for it,
// the withdrawn device's closer goes on at once.
TEST(DeviceIOStop, AWithdrawnDevicesCloserDoesNotWaitForTheNextDeviceInItsSlot)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::clock::ScopedParticipant participant;
    JvASIODeviceSlots slots;
    RingDevice withdrawn, next;
    constexpr AudioObjectID kWithdrawnID = 40, kNextID = 41;
    ASSERT_TRUE(slots.Publish(kWithdrawnID, &withdrawn));
    slots.WithdrawID(kWithdrawnID);
    ASSERT_TRUE(slots.Publish(kNextID, &next));
    std::optional<JvASIODeviceSlots::Hold> entry;
    entry.emplace(slots, kNextID);
    ASSERT_EQ(entry->Device(), &next);
    const uint64_t start = platform::clock::Now();

    uint64_t withdrawnClosed = 0, nextClosed = 0;
    platform::Thread closer([&] {
        { JvASIOCycleGate::Change close(withdrawn.IOGate()); }
        withdrawnClosed = platform::clock::Now() - start;
        { JvASIOCycleGate::Change close(next.IOGate()); }
        nextClosed = platform::clock::Now() - start;
    });
    platform::SleepFor(1'000'000);
    entry.reset();
    closer.join();

    EXPECT_EQ(withdrawnClosed, 0u) << "waited for the next device's entry";
    EXPECT_GE(nextClosed, 1'000'000u) << "the next device's closer did not wait for its entry";
}

// A ring device that notes when it is deleted.
class NotingDeletionRingDevice : public RingDevice {
public:
    explicit NotingDeletionRingDevice(uint64_t& deleted) : mDeleted(deleted) {}
    ~NotingDeletionRingDevice() override { mDeleted = platform::clock::Now(); }

private:
    uint64_t& mDeleted;
};

TEST(DeviceIOStop, RemovalWaitsForTheRunningEntryAndTheNextFindsNoDevice)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::clock::ScopedParticipant participant;
    uint64_t deleted = 0;
    auto* device = new NotingDeletionRingDevice(deleted); // the map's once mapped
    const AudioObjectID id = MapAttachedDevice(*device);
    ASSERT_NE(id, kAudioObjectUnknown);
    AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
    AudioServerPlugInDriverInterface& calls = **driver;
    const uint64_t start = platform::clock::Now();

    // The read through the entry finds no frames and waits for them (twice
    // 250 us); the device is removed while it waits.
    std::vector<int32_t> host(256 * 2, -1);
    AudioServerPlugInIOCycleInfo cycle{};
    OSStatus readStatus = -1;
    uint64_t readEnded = 0;
    platform::Thread io([&] {
        readStatus = calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationReadInput, 256, &cycle,
                                         host.data(), nullptr);
        readEnded = platform::clock::Now();
    });
    platform::SleepFor(100'000);
    EXPECT_EQ(JvASPlugInObjectMap::ReleaseObject(device), 0u);
    io.join();
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {}); // the queued deletion has run

    EXPECT_EQ(readStatus, 0);
    EXPECT_EQ(readEnded - start, 500'000u);
    ASSERT_NE(deleted, 0u);
    EXPECT_GE(deleted, readEnded) << "the device was deleted under a running entry";

    // After the removal: the entries answer for no device.
    Float64 sample = -1;
    UInt64 hostTime = 0, seed = 0;
    EXPECT_EQ(calls.GetZeroTimeStamp(driver, id, 0, &sample, &hostTime, &seed), kAudioHardwareBadObjectError);
    EXPECT_EQ(calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationReadInput, 256, &cycle, host.data(),
                                  nullptr),
              kAudioHardwareBadObjectError);
}

} // namespace
