// Zero time stamps over a minute of the bus clock, on the full-stack rig with
// the kernel's service stepped by the test (a minute of virtual time in a few
// seconds): the zero-time-stamp engine fed with the kernel's time stamps of
// the device through its regression clock, and the stamps the host receives
// from the device's input ring, both stay on the bus clock's line.
#include "drivers/audioserver/Clock/JvASZeroTimeStamp.h"
#include "drivers/audioserver/Clock/JvLinearRegression.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using audioserver::test::DeviceRef;
using platform::coreaudio::test::PlugInHost;
using sim::rig::FullStackRig;

namespace clk = platform::clock;

constexpr UInt32 kFrames = 256;
constexpr uint64_t kTrackedMs = 60'000;
// The minute is run in steps of this many bus frames: the regression's
// period.
constexpr uint32_t kStepMs = 50;
// The engine publishes a stamp at its host time with sub-millisecond
// precision: a stamp further than this from the bus clock has lost it.
constexpr double kToleranceNs = 1'000'000;

class ServerClockTrackingTest : public ::testing::Test {
protected:
    FullStackRig rig{sim::rig::RigOptions{.mode = sim::rig::ServiceMode::Manual}};
    PlugInHost host;
    AudioObjectID mDevice = 0;

    void SetUp() override
    {
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        ASSERT_EQ(host.DeviceList().size(), 1u);
        mDevice = host.DeviceList()[0];
        ASSERT_TRUE(rig.RunUntil([&] { return audioserver::test::DeviceInitialized(mDevice); }, 3000));
        rig.Run(100);
        // From here only the test moves time, one bus frame at a time, and
        // each time waits for the threads the frame woke.
        clk::SetSleepAdvances(false);
    }
    void TearDown() override
    {
        clk::SetSleepAdvances(true);
        audioserver::test::UnloadDriver(host);
    }

    // `ms` milliseconds: a bus frame and the kernel's service pass each,
    // then every thread whose wake time has come runs until it waits again
    // (or, for the thread of StepWhile's work, ends: `ended` says so). No
    // real-time bound: a thread that never waits again hangs the step, and
    // the test's time-out reports it. (While StepWhile's threads take turns,
    // the yield lets the woken ones have theirs.)
    // Threads woken earlier in the step see the time already moved on: the
    // engine's stamps are its targets whenever it wakes, so only the work
    // of waking is saved.
    void Step(uint32_t ms = 1, const std::atomic<bool>* ended = nullptr)
    {
        rig.Run(ms);
        while ((clk::WokenBusy() != 0 || clk::NextWake() <= clk::Now()) && !(ended && *ended))
            platform::Yield();
    }
    // Runs `work` on a thread of its own while stepping, until it returned;
    // work still running after `boundMs` steps of a millisecond fails the
    // test (the steps go on until it returns, so that its thread can be
    // joined). The worker
    // and the test's thread take part in the simulation, the clock moving
    // by itself once every participant waits: the test's thread waits one
    // nanosecond before each step, and the clock reaches that wake time
    // only once the worker waits on the clock too, or has ended. So each
    // step waits for the worker's progress, never for a machine that runs
    // it late; the worker's own waits move no time, only the steps do.
    void StepWhile(const char* what, const std::function<void()>& work, uint32_t boundMs = 10'000)
    {
        std::atomic<bool> done{false};
        clk::ScopedParticipant participant;
        clk::SetAutoAdvance(true);
        platform::Thread worker([&] {
            work();
            done = true;
        });
        for (uint32_t ms = 0;; ++ms) {
            platform::SleepFor(1);
            if (done)
                break;
            if (ms == boundMs)
                ADD_FAILURE() << what << " still running after " << boundMs << " ms of virtual time";
            Step(1, &done);
        }
        // Time stands still again before the join: it moves only by the
        // steps.
        clk::SetAutoAdvance(false);
        worker.join();
    }
};

TEST_F(ServerClockTrackingTest, ZeroTimeStampsStayOnTheBusClockForAMinute)
{
    DeviceRef device(mDevice);
    const double rate = device->ChannelSettings().iFrequency;
    ASSERT_GT(rate, 0);
    const double ticksPerFrame = 1e9 / rate; // the bus's sample clock on the host clock
    OSStatus started = 1;
    StepWhile("StartIO", [&] { started = host.StartIO(mDevice, rate, kFrames); });
    ASSERT_EQ(started, 0);

    // The engine on the kernel's time stamps of this device.
    JvASZeroTimeStamp engine;
    engine.setDataFetcher(static_cast<JvTimeStampSource*>(device.device), &lrDataProvider);
    StepWhile("the engine's Init", [&] { EXPECT_TRUE(engine.Init(uint32_t(rate), nullptr, nullptr)); });
    for (int ms = 0; ms < 5000 && !engine.Regression().isValid(); ++ms)
        Step();
    ASSERT_TRUE(engine.Regression().isValid()) << "the regression never fitted the kernel's time stamps";
    // For the minute the test makes the regression's passes itself, one every
    // 50 ms as its thread would, on the kernel's newest pairs: the thread's
    // millisecond waits would cost a wake-up each.
    StepWhile("stopping the regression's thread", [&] { engine.Regression().stopLRthread(); });

    // Started at the kernel's newest pair.
    const JV_TimeStampsBufferData& pairs = device->_HW_GetTimeStamps();
    ASSERT_GT(pairs.mCount.load(), 0u);
    const unsigned last = (pairs.mCount.load() - 1) % kTimeStampPairs;
    const uint64_t startFrame = pairs.mSampleTimes[last].load();
    const uint64_t startHost = pairs.mHostTimes[last].load();
    ASSERT_LT(startFrame, uint64_t(UINT32_MAX));
    ASSERT_TRUE(engine.Start(uint32_t(startFrame), startHost));

    // A minute: every stamp the engine publishes and every zero time stamp
    // the host reads from the device.
    struct Stamp {
        double sample;
        uint64_t host;
    };
    std::vector<Stamp> published, received;
    const uint64_t end = clk::Now() + kTrackedMs * clk::kNsPerMs;
    while (clk::Now() < end) {
        Step(kStepMs);
        engine.Regression().runPass();
        Stamp stamp{};
        uint64_t seed = 0;
        engine.GetZeroTimeStamp(stamp.sample, stamp.host, seed);
        if (stamp.sample > 0 && (published.empty() || published.back().sample != stamp.sample))
            published.push_back(stamp);
        ASSERT_EQ(host.Calls().GetZeroTimeStamp(host.Driver(), mDevice, 0, &stamp.sample, &stamp.host, &seed), 0);
        if (stamp.host != 0 && (received.empty() || received.back().host != stamp.host))
            received.push_back(stamp);
    }
    engine.threadStop();
    StepWhile("the engine's Stop", [&] { engine.Stop(); });

    double slope = 0, offset = 0, correlation = 0;
    engine.Regression().getLRParameters(slope, offset, correlation);
    EXPECT_NEAR(slope, ticksPerFrame, ticksPerFrame * 0.001) << "the regression's validity bound";

    // One stamp per period of 16384 frames, each on the bus clock's line
    // through the starting pair: no drift builds up over the minute.
    const double period = double(JvASZeroTimeStamp::kPeriodFrames);
    // (A stamp the engine replaced before the test looked is not seen.)
    ASSERT_FALSE(published.empty());
    EXPECT_GE(published.back().sample, (std::floor(double(kTrackedMs) / 1000 * rate / period) - 2) * period)
        << "the series reached the end of the minute";
    double worst = 0;
    for (size_t k = 0; k < published.size(); ++k) {
        EXPECT_EQ(std::fmod(published[k].sample, period), 0.0) << "stamp " << k;
        if (k > 0) {
            EXPECT_GT(published[k].sample, published[k - 1].sample) << "stamp " << k;
        }
        const double onTheBus = double(startHost) + published[k].sample * ticksPerFrame;
        worst = std::max(worst, std::fabs(double(published[k].host) - onTheBus));
    }
    EXPECT_LT(worst, kToleranceNs) << "largest distance of an engine stamp from the bus clock (ns)";

    // The host's stamps: a new one every ring length, on the same line.
    ASSERT_GE(received.size(), 2u);
    const double ring = device->ZeroTimeStampPeriod();
    ASSERT_GT(ring, 0);
    EXPECT_GE(received.size(), size_t(double(kTrackedMs) / 1000 * rate / ring) - 1);
    for (size_t k = 1; k < received.size(); ++k) {
        EXPECT_EQ(received[k].sample - received[k - 1].sample, ring) << "host stamp " << k;
        const double onTheBus = double(received[0].host) + (received[k].sample - received[0].sample) * ticksPerFrame;
        EXPECT_LT(std::fabs(double(received[k].host) - onTheBus), kToleranceNs) << "host stamp " << k;
    }
    EXPECT_EQ(host.StopIO(mDevice), 0);
}

} // namespace
