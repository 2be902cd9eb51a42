// The host's IO cycle through the driver's entries (zero time stamp, read,
// write) allocates nothing, takes no blocking lock and logs nothing once
// running, with 2 and 6 channels (lines it queues for the logging thread
// count too).
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"
#include "platform/system/testing/RealTimeProbe.h"

#include <gtest/gtest.h>

#include <vector>

using audioserver::test::RingDevice;

namespace {

constexpr UInt32 kFrames = 256;

class IOCycleRealTime : public ::testing::TestWithParam<unsigned> {};

TEST_P(IOCycleRealTime, CyclesAllocateLockAndLogNothing)
{
    const unsigned channels = GetParam();
    auto* device = new RingDevice; // the map owns it once mapped
    device->Configure(channels, channels, channels, channels);
    device->MarkAttached();
    device->JvASPlugInObject::Activate();
    const AudioObjectID id = device->GetObjectID();
    ASSERT_TRUE(JvASPlugInObjectMap::MapObject(id, device));
    AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
    AudioServerPlugInDriverInterface& calls = **driver;

    std::vector<int32_t> input(kFrames * channels), output(kFrames * channels, 1 << 8);
    AudioServerPlugInIOCycleInfo cycle{};
    uint64_t position = 0;
    OSStatus zero = 0, read = 0, write = 0;
    // The kernel's side (not counted), then the host's cycle.
    auto runCycles = [&](int count, test::RealTimeProbe* probe) {
        for (int i = 0; i < count; ++i) {
            device->KernelWroteInput(position + kFrames);
            device->Output().mKernelOutputPos.store(position);
            cycle.mInputTime.mSampleTime = Float64(position);
            cycle.mOutputTime.mSampleTime = Float64(position + 2 * kFrames);
            auto hostCycle = [&] {
                Float64 sample;
                UInt64 host, seed;
                zero |= calls.GetZeroTimeStamp(driver, id, 0, &sample, &host, &seed);
                read |= calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationReadInput, kFrames, &cycle,
                                            input.data(), nullptr);
                write |= calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationWriteMix, kFrames,
                                             &cycle, output.data(), nullptr);
            };
            if (probe)
                probe->Run(hostCycle);
            else
                hostCycle();
            position += kFrames;
        }
    };
    runCycles(4, nullptr); // the first cycles anchor the positions (and log the first input's state)
    JvIOLog::Flush();
    test::RealTimeProbe probe;
    runCycles(64, &probe);
    JvIOLog::Flush(); // what the cycles queued for the logging thread
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(write, 0);
    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
    EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
    EXPECT_EQ(device->InputUnderruns() + device->OutputUnderruns(), 0u);
    JvASPlugInObjectMap::ReleaseObject(device);
}

INSTANTIATE_TEST_SUITE_P(Channels, IOCycleRealTime, ::testing::Values(2u, 6u));

} // namespace
