// The device library's IO cycle (time stamps, ring read, the IOProcs, the
// output's scaling, ring write) allocates nothing, takes no blocking lock
// and logs nothing once streaming, against the kernel service stub; nor
// does a cycle that finds itself a whole ring behind (an overrun).
#include "drivers/client/device/testing/StubCycleDevice.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/RealTimeProbe.h"
#include "platform/system/testing/TempRoot.h"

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

} // namespace
