// The host's IO cycle through the driver's entries (zero time stamp, read,
// write) allocates nothing, takes no blocking lock and logs nothing once
// running, with 2 and 6 channels (lines it queues for the logging thread
// count too).
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/HostIOCycle.h"
#include "platform/system/testing/RealTimeProbe.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <string>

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

// Cycles that come while the device is not attached (the host's IO thread
// already on its way when IO stopped, or a re-attach that failed) are
// refused, and refused in real time too: nothing allocated, no blocking call
// (the log's lock included). The first refusal since the last start or stop
// reaches the log through the IO log ring; the later ones are counted, and
// the next StopIO, off the IO thread, reports their number.
TEST_P(IOCycleRealTime, RefusedCyclesAllocateLockAndLogNothingOnTheIOThread)
{
    struct Case {
        const char* name;
        UInt32 state;
    };
    for (const Case& c : {Case{"idle: after a stop or a failed re-attach", JvASPlugInDevice::kStateIdle},
                          Case{"rings mapped, not attached", 1}}) {
        SCOPED_TRACE(c.name);
        HostIOCycle io(new RingDevice, GetParam(), kFrames);
        ASSERT_TRUE(io.Mapped());
        for (int i = 0; i < 4; ++i) {
            io.PlayKernel();
            ASSERT_EQ(io.Run(), 0);
        }
        io.Device().MarkState(c.state);
        JvIOLog::Flush();
        constexpr int kRefused = 16;
        {
            test::RealTimeProbe probe;
            for (int i = 0; i < kRefused; ++i) {
                io.PlayKernel();
                OSStatus status = 0;
                probe.Run([&] { status = io.Run(); });
                EXPECT_EQ(status, kAudioHardwareNotRunningError);
            }
            JvIOLog::Flush(); // what the cycles queued for the logging thread
            EXPECT_EQ(probe.Allocations(), 0u);
            EXPECT_EQ(probe.HeapAllocations(), 0u);
            EXPECT_EQ(probe.BlockingCalls(), 0u);
            EXPECT_EQ(probe.LogRecords(), 2u) << probe.LogText();
            EXPECT_NE(probe.LogText().find("JvASPlugInDoIOOperation: Not attached"), std::string::npos);
            EXPECT_NE(probe.LogText().find("JvASPlugInDoIOOperation returns 73746F70\n"), std::string::npos);
        }
        platform::log::Capture log;
        AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
        EXPECT_EQ((*driver)->StopIO(driver, io.Device().GetObjectID(), 0), 0);
        EXPECT_TRUE(log.Contains("JvASPlugInDoIOOperation: Not attached: " + std::to_string(2 * kRefused) +
                                 " IO operations refused since the last start or stop"))
            << log.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, IOCycleRealTime, ::testing::Values(2u, 6u));

} // namespace
