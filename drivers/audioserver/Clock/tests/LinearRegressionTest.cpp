#include "drivers/audioserver/Clock/JvLinearRegression.h"
#include "drivers/audioserver/Clock/JvTimeStampSource.h"

#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr double kSlope = 22675.7;   // host ticks per frame at 44.1 kHz with nanosecond ticks
constexpr double kOffset = 5000.0;

TEST(AverageEngineTest, RingKeepsTheLastValues)
{
    JvAverageEngine engine;
    engine.init(0.0, 50);
    for (int v = 1; v <= 60; ++v)
        engine.add(v);
    EXPECT_EQ(engine.count, 50);
    EXPECT_EQ(engine.total, 60u);
    EXPECT_DOUBLE_EQ(engine.getAverage(), (11 + 60) / 2.0); // 11 .. 60
}

TEST(AverageEngineTest, MeanAndDeviation)
{
    struct Case {
        std::vector<double> values;
        double mean;
        double deviation;
    } cases[] = {
        {{}, 0, 0}, {{3, 3, 3}, 3, 0}, {{2, 4}, 3, 1}, {{-1, 1, -1, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        JvAverageEngine engine;
        engine.init(0.0, 50);
        for (double v : c.values)
            engine.add(v);
        EXPECT_DOUBLE_EQ(engine.getAverage(), c.mean);
        EXPECT_DOUBLE_EQ(engine.getStdDeviation(), c.deviation);
    }
}

TEST(AverageEngineTest, InitLimits)
{
    struct Case {
        double value;
        int32_t n;
        int32_t capacity;
        int32_t count;
    } cases[] = {{0.0, 50, 50, 0}, {5.0, 3, 3, 3}, {0.0, 5000, 1000, 0}, {2.0, 5000, 1000, 1000}, {0.0, 0, 1, 0}};
    for (const Case& c : cases) {
        JvAverageEngine engine;
        engine.init(c.value, c.n);
        EXPECT_EQ(engine.capacity, c.capacity);
        EXPECT_EQ(engine.count, c.count);
        EXPECT_DOUBLE_EQ(engine.getAverage(), c.count ? c.value : 0.0);
        engine.add(1.0); // never divides by a zero capacity
    }
}

// Pairs handed out by a test fetcher.
struct Pairs {
    std::vector<double> sample;
    std::vector<double> host;
    std::atomic<int> fetches{0};
    uint64_t fetchTimes[4] = {}; // host time of the first fetches

    Pairs() = default;
    Pairs(Pairs&& other) noexcept : sample(std::move(other.sample)), host(std::move(other.host)) {}
    Pairs& operator=(Pairs&& other) noexcept
    {
        sample = std::move(other.sample);
        host = std::move(other.host);
        return *this;
    }

    static Pairs Line(size_t n, double slope, double offset = kOffset)
    {
        Pairs p;
        for (size_t i = 0; i < n; ++i) {
            double s = 1000.0 + 512.0 * double(i);
            p.sample.push_back(s);
            p.host.push_back(offset + slope * s);
        }
        return p;
    }
    static void Fetch(void* context, uint32_t& count, double* sampleTimes, double* hostTimes)
    {
        auto* self = static_cast<Pairs*>(context);
        int fetch = self->fetches.load();
        if (fetch < 4)
            self->fetchTimes[fetch] = platform::clock::Now();
        self->fetches = fetch + 1;
        count = uint32_t(self->sample.size());
        std::copy(self->sample.begin(), self->sample.end(), sampleTimes);
        std::copy(self->host.begin(), self->host.end(), hostTimes);
    }
};

// Exposes the fit's working state.
class Regression : public JvLinearRegression {
public:
    using JvLinearRegression::RemoveOutliers;
    using JvLinearRegression::mCount;
    using JvLinearRegression::mHostTimes;
    using JvLinearRegression::mOffset;
    using JvLinearRegression::mSampleTimes;
    using JvLinearRegression::mSlope;
    using JvLinearRegression::mSlopeAverage;
};

TEST(LinearRegressionTest, OnePassPublishes)
{
    struct Case {
        const char* name;
        Pairs pairs;
        double expected;
        bool valid;
        double slope;  // published
        double offset; // published
    } cases[] = {
        {"exact line, 1000 pairs", Pairs::Line(1000, kSlope), kSlope, true, kSlope, kOffset},
        {"exact line, 51 pairs", Pairs::Line(51, kSlope), kSlope, true, kSlope, kOffset},
        {"50 pairs are too few", Pairs::Line(50, kSlope), 22680.0, false, 22680.0, kOffset},
        {"slope 0.2 % off", Pairs::Line(1000, kSlope * 1.002), kSlope, false, kSlope, kOffset},
        {"slope 0.05 % off", Pairs::Line(1000, kSlope * 1.0005), kSlope, true, kSlope * 1.0005, kOffset},
        {"no expected slope", Pairs::Line(1000, kSlope), 0.0, false, 0.0, kOffset},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Regression lr;
        lr.setDataFetcher(&c.pairs, &Pairs::Fetch);
        lr.init(c.expected, 1.0);
        lr.runPass();
        double slope = 0, offset = 0, correlation = 0;
        lr.getLRParameters(slope, offset, correlation);
        EXPECT_EQ(lr.isValid(), c.valid);
        EXPECT_NEAR(slope, c.slope, 1e-6 * std::fabs(c.slope) + 1e-9);
        EXPECT_NEAR(offset, c.offset, 1e-3);
        EXPECT_NEAR(correlation, 1.0, 1e-12);
    }
}

TEST(LinearRegressionTest, ConstantSampleTimesGiveNoSlope)
{
    Pairs pairs;
    for (int i = 0; i < 100; ++i) {
        pairs.sample.push_back(4096.0);
        pairs.host.push_back(1e9 + i);
    }
    Regression lr;
    lr.setDataFetcher(&pairs, &Pairs::Fetch);
    lr.init(kSlope, 1.0);
    lr.update(); // nothing fetched yet: nothing to fit
    EXPECT_EQ(lr.mSlope, 0.0);
    lr.runPass();
    double slope = 0, offset = 0, correlation = -5;
    lr.getLRParameters(slope, offset, correlation);
    EXPECT_FALSE(lr.isValid());
    EXPECT_EQ(slope, kSlope);              // the expected slope, since the fit is not valid
    EXPECT_NEAR(offset, 1e9 + 49.5, 1e-3); // the mean host time
    EXPECT_EQ(correlation, 0.0);           // never computed
}

TEST(LinearRegressionTest, SmoothedValuesAfterSeveralValidPasses)
{
    Pairs pairs = Pairs::Line(1000, kSlope);
    Regression lr;
    lr.setDataFetcher(&pairs, &Pairs::Fetch);
    lr.init(kSlope, 1.0);
    lr.runPass();
    pairs = Pairs::Line(1000, kSlope + 0.4, kOffset + 100);
    lr.runPass();
    double slope = 0, offset = 0, correlation = 0;
    lr.getLRParameters(slope, offset, correlation);
    EXPECT_NEAR(slope, kSlope + 0.2, 1e-6); // the mean of both passes
    EXPECT_NEAR(offset, kOffset + 50, 1e-3);
    EXPECT_EQ(lr.mSlopeAverage.count, 2);

    pairs = Pairs::Line(1000, kSlope * 1.01); // an invalid pass publishes the expected slope
    lr.runPass();
    lr.getLRParameters(slope, offset, correlation);
    EXPECT_FALSE(lr.isValid());
    EXPECT_EQ(slope, kSlope);
    EXPECT_EQ(lr.mSlopeAverage.count, 2);
}

TEST(LinearRegressionTest, OutliersOnEitherSideArePulledOntoTheLine)
{
    // On host = sample (slope 1, offset 0) at 1e9 the limit is 50 ticks.
    struct Case {
        double residual;
        bool replaced;
    } cases[] = {{100, true}, {-100, true}, {10, false}, {-10, false}, {0, false}};
    Regression lr;
    lr.mCount = sizeof cases / sizeof cases[0];
    lr.mSlope = 1.0;
    lr.mOffset = 0.0;
    for (size_t i = 0; i < lr.mCount; ++i) {
        lr.mSampleTimes[i] = 1e9;
        lr.mHostTimes[i] = 1e9 + cases[i].residual;
    }
    lr.RemoveOutliers();
    for (size_t i = 0; i < lr.mCount; ++i) {
        SCOPED_TRACE(cases[i].residual);
        EXPECT_EQ(lr.mHostTimes[i], cases[i].replaced ? 1e9 : 1e9 + cases[i].residual);
    }
}

// The kernel's time stamps as a device copies them.
class Stamps : public JvTimeStampSource {
public:
    explicit Stamps(uint32_t count)
    {
        std::memset(&mData, 0, sizeof mData);
        mData.mCount = count;
        for (uint32_t i = 0; i < kTimeStampPairs; ++i) {
            mData.mSampleTimes[i] = 10'000 + i;
            mData.mHostTimes[i] = 20'000 + i;
        }
    }
    const JV_TimeStampsBufferData& _HW_GetTimeStamps() override { return mData; }

private:
    JV_TimeStampsBufferData mData;
};

TEST(LinearRegressionTest, DataProviderHandsOutTheRingOldestFirst)
{
    struct Case {
        uint32_t kernelCount;
        uint32_t count;
        uint32_t firstIndex;
    } cases[] = {{1234, 1000, 234}, {7, 7, 0}, {1000, 1000, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernelCount);
        auto stamps = std::make_unique<Stamps>(c.kernelCount);
        std::vector<double> sample(1000, -1), host(1000, -1);
        uint32_t count = 99;
        lrDataProvider(static_cast<JvTimeStampSource*>(stamps.get()), count, sample.data(), host.data());
        EXPECT_EQ(count, c.count);
        if (count) {
            EXPECT_EQ(sample[0], 10'000.0 + c.firstIndex);
            EXPECT_EQ(host[0], 20'000.0 + c.firstIndex);
            EXPECT_EQ(sample[count - 1], 10'000.0 + (c.firstIndex + count - 1) % 1000);
        }
    }
    uint32_t untouched = 5;
    double x = 0, y = 0;
    lrDataProvider(nullptr, untouched, &x, &y);
    EXPECT_EQ(untouched, 5u);
}

// Stops the regression's thread while moving virtual time, so that its
// 1 ms waits end. The stop is asked on this thread before time moves: asked
// only by the stopper thread, a loaded machine could let the test advance
// through a whole pass before the flag is set, and the thread would end at
// the pass's end instead of at its next slice.
void StopOnVirtualTime(JvLinearRegression& lr)
{
    lr.threadStop();
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        lr.stopLRthread();
        done = true;
    });
    while (!done.load()) {
        if (platform::clock::WaitForSleepers(1, 20)) {
            (void)platform::clock::AdvanceToNextWake(); // false when the sleeper woke meanwhile: the loop looks again
        }
    }
    stopper.join();
}

TEST(LinearRegressionThreadTest, PassesEveryFiftyMillisecondsUntilStopped)
{
    // The clock goes back to real time before the regression is destroyed,
    // so a failed check cannot leave its thread waiting.
    Pairs pairs = Pairs::Line(1000, kSlope);
    JvLinearRegression lr;
    platform::clock::ScopedVirtual clock;
    platform::log::Capture log;
    lr.setDataFetcher(&pairs, &Pairs::Fetch);
    lr.init(kSlope, 1.0);
    ASSERT_TRUE(lr.startLRThread());
    EXPECT_FALSE(lr.startLRThread());
    EXPECT_TRUE(log.Contains("JvLR::startLRThread: already running!"));

    ASSERT_TRUE(platform::clock::WaitForSleepers(1)); // the first pass is done
    double slope = 0, offset = 0, correlation = 0;
    lr.getLRParameters(slope, offset, correlation);
    EXPECT_NEAR(slope, kSlope, 1e-6);
    EXPECT_NEAR(offset, kOffset, 1e-3);
    EXPECT_EQ(pairs.fetches.load(), 1);

    while (pairs.fetches.load() < 2) { // time moves only to each wait's end
        if (platform::clock::WaitForSleepers(1, 20)) {
            (void)platform::clock::AdvanceToNextWake(); // false when the sleeper woke meanwhile: the loop looks again
        }
    }
    EXPECT_EQ(pairs.fetchTimes[1] - pairs.fetchTimes[0], 50 * platform::clock::kNsPerMs);

    StopOnVirtualTime(lr);
    EXPECT_FALSE(lr.isRunning());
    EXPECT_TRUE(log.Contains("JvLR::threadRun exit at slice"));
    EXPECT_TRUE(log.Contains("AudioServer: EXIT JvLR::threadRun"));
    lr.stopLRthread(); // already stopped: only a trace line
    EXPECT_TRUE(log.Contains("JvLR::stopLRthread already stopped"));

    ASSERT_TRUE(lr.startLRThread()); // starts again after a stop
    StopOnVirtualTime(lr);
}

TEST(LinearRegressionThreadTest, WithoutFetcherItOnlyWarns)
{
    JvLinearRegression lr;
    platform::clock::ScopedVirtual clock;
    platform::log::Capture log;
    lr.init(kSlope, 1.0);
    ASSERT_TRUE(lr.startLRThread());
    ASSERT_TRUE(platform::clock::WaitForSleepers(1));
    StopOnVirtualTime(lr);
    EXPECT_GE(log.Count("AudioServer: ALERT JvLR::threadRun slope=0"), 1u);
    double slope = -1, offset = -1, correlation = -1;
    lr.getLRParameters(slope, offset, correlation);
    EXPECT_EQ(slope, 0.0);
}

} // namespace
