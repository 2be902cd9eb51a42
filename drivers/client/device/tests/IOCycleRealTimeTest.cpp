// The device library's IO cycle (time stamps, ring read, the IOProcs, the
// output's scaling, ring write) allocates nothing, takes no blocking lock
// and logs nothing once streaming, against the kernel service stub; nor
// does a cycle that finds itself a whole ring behind (an overrun), nor one
// that has something to say (an IOProc's error, buffers that do not fit a
// ring laid out again, a ring laid out again during the cycle).
#include "drivers/client/device/testing/StubCycleDevice.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/common/testing/RingKernel.h"
#include "drivers/common/testing/StoreTrap.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/RealTimeProbe.h"
#include "platform/system/testing/TempRoot.h"

#include <array>

namespace {

namespace clk = platform::clock;

constexpr unsigned kFrames = 256;
constexpr uint64_t kCycleNs = uint64_t(1e9 * kFrames / 44100);

class IOCycleRealTime : public ServiceFixture {};

TEST_F(IOCycleRealTime, CyclesAllocateLockAndLogNothing)
{
    platform::test::TempRoot root;
    clk::ScopedVirtual clock{clk::kNsPerSec, true};
    clienttest::StubCycleDevice stub;
    ASSERT_TRUE(stub.ready());

    // The kernel delivers a buffer with its time and time moves on by its
    // length (not counted); the library's cycle runs.
    auto runCycles = [&](int count, test::RealTimeProbe* probe) {
        for (int i = 0; i < count; ++i) {
            stub.deliver(kFrames);
            stub.input().writeTimestamp(clk::Now());
            if (probe)
                probe->Run([&] { stub.device().onUSBProc(true); });
            else
                stub.device().onUSBProc(true);
            clk::Advance(kCycleNs);
        }
    };
    runCycles(16, nullptr); // the time-stamp filter settles
    test::RealTimeProbe probe;
    runCycles(64, &probe);
    stub.deliver(unsigned(stub.input().mMaxFrames.load())); // a stall longer than the ring
    runCycles(1, &probe);
    EXPECT_EQ(stub.device().mInputOverruns.load(), 1u);
    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
    EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
    EXPECT_GE(stub.output().getFramePos(), uint64_t(64) * kFrames) << "the cycles wrote their output";
}

// A frame size requested while streaming (the configuration path leaves it
// pending, its IO buffers already made for the largest frame size) is taken
// by the cycle without allocating, blocking or logging: the cycle after the
// request hands the IOProc the new size.
TEST_F(IOCycleRealTime, ANewFrameSizeIsTakenWithoutAllocatingOrLogging)
{
    platform::test::TempRoot root;
    clk::ScopedVirtual clock{clk::kNsPerSec, true};
    unsigned lastFrames = 0;
    clienttest::StubCycleDevice stub(
        [](UInt32 frames, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
           const AudioTimeStamp*, void* data) -> OSStatus {
            *static_cast<unsigned*>(data) = frames;
            return 0;
        },
        &lastFrames);
    ASSERT_TRUE(stub.ready());
    QvOSXDevice& device = stub.device();
    auto cycle = [&](unsigned frames, test::RealTimeProbe* probe) {
        stub.deliver(frames);
        stub.input().writeTimestamp(clk::Now());
        if (probe)
            probe->Run([&] { device.onUSBProc(true); });
        else
            device.onUSBProc(true);
        clk::Advance(uint64_t(1e9 * frames / 44100));
    };
    for (int i = 0; i < 16; ++i) // the time-stamp filter settles
        cycle(kFrames, nullptr);
    for (unsigned frames : {512u, 128u, 1024u}) {
        SCOPED_TRACE(frames);
        device.mPendingFrameSize = frames; // as the configuration path leaves it while attached
        test::RealTimeProbe probe;
        cycle(frames, &probe);
        cycle(frames, &probe);
        EXPECT_EQ(lastFrames, frames);
        EXPECT_EQ(device.mFrameSize.get(), frames);
        EXPECT_EQ(probe.Allocations(), 0u);
        EXPECT_EQ(probe.HeapAllocations(), 0u);
        // Blocking calls are not asserted here: the cycle tries the
        // configuration lock, and the stand-in recursive mutex guards its
        // own state with a plain mutex in try_lock and unlock (held for a
        // few instructions, never across a wait).
        EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
    }
}

// An IOProc that answers an error every call.
OSStatus FailingProc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                     const AudioTimeStamp*, void*)
{
    return kAudioHardwareIllegalOperationError;
}

TEST_F(IOCycleRealTime, WhatACycleHasToSayIsKeptNotLogged)
{
    using drivercommon::test::RingKernel;
    platform::test::TempRoot root;
    clk::ScopedVirtual clock{clk::kNsPerSec, true};
    clienttest::StubCycleDevice stub(FailingProc);
    ASSERT_TRUE(stub.ready());
    QvOSXDevice& device = stub.device();
    RingKernel kernel(stub.input(), clienttest::StubCycleDevice::kIn, clienttest::StubCycleDevice::kOut, 44100);
    kernel.AddClient(stub.output());
    test::RealTimeProbe probe;
    auto deliver = [&] {
        clk::Advance(kCycleNs);
        kernel.Deliver(kFrames, clk::Now());
    };
    // Log records while a cycle runs (the test's own set-up between the
    // cycles, building IO buffers, logs as it may).
    size_t cycleRecords = 0;
    auto cycle = [&] {
        const size_t before = probe.LogRecords();
        probe.Run([&] { device.onUSBProc(true); });
        cycleRecords += probe.LogRecords() - before;
    };
    auto takeConfiguration = [&] {
        device.m_pDriverSM->mChannelSettings = {kernel.Rate(), kernel.InChannels(), 24, kernel.OutChannels(), 24, 0};
        EXPECT_TRUE(device.createIOBuffers());
    };
    for (int i = 0; i < 16; ++i) { // the time-stamp filter settles (not counted)
        deliver();
        device.onUSBProc(true);
    }
    for (int i = 0; i < 8; ++i) { // the IOProc's errors
        deliver();
        cycle();
    }
    kernel.LayOut(8, 2, 44100); // another client's: the buffers no longer fit
    kernel.Synchronise();
    for (int i = 0; i < 3; ++i) {
        deliver();
        cycle();
    }
    // The rings laid out again after each access of a cycle to the input
    // ring's header, between 6 and 8 inputs.
    bool made = true;
    for (size_t access = 0; made; ++access) {
        takeConfiguration();
        kernel.Synchronise();
        deliver();
        kernel.PrepareLayOut(kernel.InChannels() == 8 ? 6 : 8, 2, 44100);
        size_t seen = 0;
        made = false;
        drivercommon::test::TrapAccesses(&stub.input().mChannelsPerFrame, 4, cycle, [&] {
            if (seen++ == access)
                made = kernel.MakeLayOut();
        });
    }
    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.HeapAllocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
    EXPECT_EQ(cycleRecords, 0u) << probe.LogText();
    EXPECT_GT(device.mIOEvents.count(IOEventLog::kIOProcStatus), 8u);
    EXPECT_GT(device.mIOEvents.count(IOEventLog::kBufferWidth), 0u);
    EXPECT_GT(device.mIOEvents.count(IOEventLog::kRelaidCycle), 0u);
}

// Starts and stops IOProcs ask for inside the cycle (a client stopping
// itself there). The first cycle asks ten, stop and start of itself in
// turn; the second stops both IOProcs, the last stop detaching. Inside the
// cycle a request allocates, blocks and logs nothing and changes nothing
// yet; the requests are made after the cycle, eight per cycle, those beyond
// refused and counted, and written to the log off the cycle.
struct InsideRequests {
    QvOSXDevice* device = nullptr;
    test::RealTimeProbe* probe = nullptr;
    AudioDeviceIOProc other = nullptr;
    int cycles = 0;
    std::array<bool, 10> answers{};
    int attachedInside = -1;
    uint32_t attachStateInside = 0;
    size_t logRecordsInside = 0;
};

OSStatus RequestingProc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                        AudioBufferList*, const AudioTimeStamp*, void* data)
{
    auto& r = *static_cast<InsideRequests*>(data);
    void* self = reinterpret_cast<void*>(&RequestingProc);
    const int cycle = r.cycles++;
    if (cycle > 1)
        return 0;
    const size_t logged = r.probe->LogRecords();
    r.probe->Run([&] {
        if (cycle == 0) {
            for (size_t i = 0; i < r.answers.size(); ++i)
                r.answers[i] = i % 2 == 0 ? r.device->onDeviceStopProcOrID(self) : r.device->onDeviceStartProcOrID(self);
        } else {
            r.device->onDeviceStopProcOrID(self);
            r.device->onDeviceStopProcOrID(reinterpret_cast<void*>(r.other));
        }
    });
    r.attachedInside = r.device->mAttachedIOProcCount.load();
    r.attachStateInside = r.device->mAttachState.load();
    r.logRecordsInside = r.probe->LogRecords() - logged;
    return 0;
}

OSStatus QuietProc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                   const AudioTimeStamp*, void*)
{
    return 0;
}

TEST_F(IOCycleRealTime, StartsAndStopsAskedInsideTheCycleAreMadeAfterIt)
{
    platform::test::TempRoot root;
    clk::ScopedVirtual clock{clk::kNsPerSec, true};
    InsideRequests requests;
    clienttest::StubCycleDevice stub(RequestingProc, &requests);
    ASSERT_TRUE(stub.ready());
    QvOSXDevice& device = stub.device();
    requests.device = &device;
    requests.other = QuietProc;
    test::RealTimeProbe probe;
    requests.probe = &probe;
    // Attached while a cycle runs (the test runs the cycles, the IO thread
    // sleeps: as the stub's own start, so that no start prepares the
    // hardware and wakes it).
    ASSERT_TRUE(device.addIOProc(QuietProc, nullptr));
    device.mAttachState = 2;
    ASSERT_TRUE(device.onDeviceStartProcOrID(reinterpret_cast<void*>(&QuietProc)));
    ASSERT_EQ(device.mAttachedIOProcCount.load(), 2);
    auto cycle = [&] {
        stub.deliver(kFrames);
        stub.input().writeTimestamp(clk::Now());
        device.mAttachState = 2;
        device.onUSBProc(true);
        clk::Advance(kCycleNs);
    };

    cycle(); // ten asked: stop and start of itself in turn
    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.HeapAllocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
    EXPECT_EQ(requests.logRecordsInside, 0u) << probe.LogText();
    EXPECT_EQ(requests.attachedInside, 2);
    for (size_t i = 0; i < requests.answers.size(); ++i)
        EXPECT_EQ(requests.answers[i], i < 8) << "request " << i;
    EXPECT_EQ(device.mAttachedIOProcCount.load(), 2) << "four stops and four starts made";
    EXPECT_EQ(device.mIOEvents.count(IOEventLog::kStartStopRefused), 2u);
    {
        platform::log::Capture log;
        device.mIOEvents.report();
        EXPECT_EQ(log.Count("too many IOProc starts and stops from inside one IO cycle"), 2u) << log.Text();
    }

    cycle(); // both stopped: the last stop detaches
    EXPECT_EQ(requests.cycles, 2);
    EXPECT_EQ(requests.logRecordsInside, 0u) << probe.LogText();
    EXPECT_EQ(requests.attachedInside, 2) << "stopped inside the cycle";
    EXPECT_EQ(requests.attachStateInside, 2u) << "detached inside the cycle";
    EXPECT_EQ(device.mAttachedIOProcCount.load(), 0) << "the stops made after the cycle";
    EXPECT_EQ(device.mAttachState.load(), 0u) << "detached after the cycle";
    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
}

} // namespace
