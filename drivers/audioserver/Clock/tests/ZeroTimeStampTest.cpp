// The zero-time-stamp engine on the virtual clock, which only the test moves:
// the nominal values, the series of stamps from the regression's slope, a
// one-period correction, and a prompt stop.
#include "drivers/audioserver/Clock/JvASZeroTimeStamp.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr double kTicksPerFrame = 22675.74; // 44100 Hz on a 1 GHz host clock
constexpr uint64_t kTicksPerPeriod = 371519324; // kTicksPerFrame x 16384
constexpr uint64_t kStart = 5'000'000'000;

// Pairs on the exact line host = kStart + kTicksPerFrame x sample.
void LinePairs(void*, uint32_t& count, double* sampleTimes, double* hostTimes)
{
    count = JvLinearRegression::kMaxPairs;
    for (uint32_t i = 0; i < count; ++i) {
        sampleTimes[i] = double(i) * 1024;
        hostTimes[i] = double(kStart) + kTicksPerFrame * sampleTimes[i];
    }
}

// Waits (in real time, at most 20 s) until the engine published `periods`
// stamps; the stamp then.
bool WaitForStamp(JvASZeroTimeStamp& engine, uint64_t periods, double& sample, uint64_t& host)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint64_t seed = 0;
    do {
        engine.GetZeroTimeStamp(sample, host, seed);
        if (sample >= double(periods * JvASZeroTimeStamp::kPeriodFrames))
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class ZeroTimeStampTest : public ::testing::Test {
protected:
    platform::clock::ScopedVirtual clock{1'000'000'000, false};
    JvASZeroTimeStamp engine;

    // Init pauses 100 ms before it starts the regression's thread.
    void Init(uint32_t rate, AudioSM* ring = nullptr)
    {
        std::thread init([&] { EXPECT_TRUE(engine.Init(rate, ring, nullptr)); });
        ASSERT_TRUE(platform::clock::WaitForSleepers(1));
        platform::clock::AdvanceTo(platform::clock::Now() + 100'000'000);
        init.join();
    }

    void TearDown() override
    {
        // Let every sleeping thread run on, so the engine and its regression end.
        platform::clock::SetSleepAdvances(true);
        platform::clock::AdvanceTo(platform::clock::Now() + 2'000'000);
    }
    // The engine on the exact line, started at kStart.
    void StartOnTheLine()
    {
        engine.setDataFetcher(this, &LinePairs);
        Init(44100);
        engine.Regression().runPass(); // the slope is published before the first period
        ASSERT_TRUE(engine.Regression().isValid());
        platform::clock::AdvanceTo(kStart);
        ASSERT_TRUE(engine.Start(0, kStart));
    }
    // Moves the clock just past stamp `periods` and waits until it is out.
    void RunTo(uint64_t periods, double& sample, uint64_t& host)
    {
        ASSERT_TRUE(platform::clock::WaitForSleepers(2));
        platform::clock::AdvanceTo(kStart + periods * kTicksPerPeriod + 2'000'000);
        ASSERT_TRUE(WaitForStamp(engine, periods, sample, host));
    }
};

TEST_F(ZeroTimeStampTest, RateZeroIsTakenAs44100)
{
    platform::log::Capture log;
    Init(0);
    EXPECT_TRUE(log.Contains("JvASZeroTimeStamp::Init: Samplerate null, forcing to 44100"));
    EXPECT_NEAR(engine.InitTicksPerFrame(), kTicksPerFrame, 0.005);
    EXPECT_EQ(engine.InitTicksPerBuffer(), 22675u * 16384u);
    EXPECT_EQ(engine.InitTicksPerBuffer(), 371507200u);
}

TEST_F(ZeroTimeStampTest, FirstStampIsOnePeriodOfTheRegressionLater)
{
    StartOnTheLine();
    double sample = 0;
    uint64_t host = 0;
    RunTo(1, sample, host);
    EXPECT_EQ(sample, 16384.0);
    EXPECT_NEAR(double(host), double(kStart + kTicksPerPeriod), 1.0);
}

TEST_F(ZeroTimeStampTest, ACorrectionMovesOnlyTheNextStamp)
{
    engine.RequestCorrection(1);
    StartOnTheLine();
    double sample = 0;
    uint64_t host = 0;
    RunTo(1, sample, host);
    const double correction = double(kTicksPerPeriod) * 0.0002;
    EXPECT_NEAR(double(host), double(kStart + kTicksPerPeriod) + correction, 2.0);
    RunTo(2, sample, host);
    EXPECT_EQ(sample, 2.0 * 16384);
    EXPECT_NEAR(double(host), double(kStart + 2 * kTicksPerPeriod), 2.0);
    EXPECT_NEAR(double(engine.ZeroHostDrift()), -correction, 4.0);
}

TEST_F(ZeroTimeStampTest, StopEndsTheThreadWithinAMillisecond)
{
    StartOnTheLine();
    double sample = 0;
    uint64_t host = 0;
    RunTo(1, sample, host);
    ASSERT_TRUE(platform::clock::WaitForSleepers(2)) << "the engine and the regression asleep";
    platform::log::Capture log;
    const uint64_t before = platform::clock::Now();
    engine.threadStop(); // the flag that Stop raises, before the clock moves
    platform::clock::AdvanceTo(before + 1'000'000);
    engine.Stop(); // returns once the thread has ended: no further time was needed
    EXPECT_EQ(platform::clock::Now() - before, 1'000'000u);
    EXPECT_TRUE(log.Contains("EXIT JvASZeroTimeStamp::threadRun"));
}

TEST_F(ZeroTimeStampTest, KernelStampIsReadFromTheRing)
{
    auto ring = std::make_unique<AudioSM>();
    ring->mZeroSampleTime.store(65536);
    ring->mZeroHostTime.store(9'000'000'000);
    Init(48000, ring.get());
    double sample = 0;
    uint64_t host = 0;
    EXPECT_TRUE(engine.GetFromKernel(sample, host));
    EXPECT_EQ(sample, 65536.0);
    EXPECT_EQ(host, 9'000'000'000u);

    JvASZeroTimeStamp unbound;
    platform::log::Capture log;
    EXPECT_FALSE(unbound.GetFromKernel(sample, host));
    EXPECT_EQ(sample, 0.0);
    EXPECT_EQ(host, platform::clock::Now());
    EXPECT_TRUE(log.Contains("JvASZeroTimeStamp: No shared memory"));
}

} // namespace
