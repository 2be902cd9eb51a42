// The host's IO cycle through the driver's entries (zero time stamp, read,
// write) allocates nothing, takes no blocking lock and logs nothing once
// running, with 2 and 6 channels (lines it queues for the logging thread
// count too).
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/HostIOCycle.h"
#include "platform/system/testing/RealTimeProbe.h"

#include <gtest/gtest.h>

using audioserver::test::HostIOCycle;
using audioserver::test::RingDevice;

namespace {

constexpr UInt32 kFrames = 256;

class IOCycleRealTime : public ::testing::TestWithParam<unsigned> {};

TEST_P(IOCycleRealTime, CyclesAllocateLockAndLogNothing)
{
    HostIOCycle io(new RingDevice, GetParam(), kFrames);
    ASSERT_TRUE(io.Mapped());
    OSStatus status = 0;
    // The kernel's side (not counted), then the host's cycle.
    auto runCycles = [&](int count, test::RealTimeProbe* probe) {
        for (int i = 0; i < count; ++i) {
            io.PlayKernel();
            if (probe)
                probe->Run([&] { status |= io.Run(); });
            else
                status |= io.Run();
        }
    };
    runCycles(4, nullptr); // the first cycles anchor the positions (and log the first input's state)
    JvIOLog::Flush();
    test::RealTimeProbe probe;
    runCycles(64, &probe);
    JvIOLog::Flush(); // what the cycles queued for the logging thread
    EXPECT_EQ(status, 0);
    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
    EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
    EXPECT_EQ(io.Device().InputUnderruns() + io.Device().OutputUnderruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Channels, IOCycleRealTime, ::testing::Values(2u, 6u));

} // namespace
