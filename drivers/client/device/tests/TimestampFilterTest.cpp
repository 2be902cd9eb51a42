// The IO thread's time line: timing of a buffer, the period filter, the
// stamps of the first and later cycles and the sleep before the next cycle.
#include "drivers/client/device/TimestampFilter.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

namespace {

namespace clk = platform::clock;

TEST(TimestampFilterTest, TimingOfOneBufferFollowsRateAndSize)
{
    struct Case {
        uint64_t rate, frames;
        uint64_t perFrame, perBuffer, margin;
    };
    const Case cases[] = {
        {44100, 256, 22'675, 5'804'988, 4'643'990},
        {48000, 256, 20'833, 5'333'333, 4'266'666},
        {0, 64, 22'675, 1'451'247, 1'160'997}, // rate 0 counts as 44.1 kHz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TimestampFilter filter;
        filter.init(c.rate, c.frames, 150, 321);
        EXPECT_EQ(filter.mTicksPerFrame.load(), c.perFrame);
        EXPECT_EQ(filter.mTicksPerBuffer, c.perBuffer);
        EXPECT_EQ(filter.mWakeMargin, c.margin);
        EXPECT_EQ(filter.mInOffset, 150 + c.frames);
    }
}

TEST(FilterTest, EqualPeriodsKeepThePeriodAndALateTimeRaisesItByAQuarter)
{
    constexpr int64_t kPeriod = 32 * 181'406; // the taps divide it exactly
    constexpr int64_t kLate = 400'000;
    Filter filter;
    filter.init(uint64_t(kPeriod), 1000);
    for (int i = 0; i < 20; ++i) {
        const uint64_t next = filter.mTime + uint64_t(kPeriod);
        EXPECT_EQ(filter.get(next), next);
        EXPECT_EQ(filter.period(), kPeriod);
    }
    const uint64_t expected = filter.mTime + uint64_t(kPeriod);
    EXPECT_EQ(filter.get(expected + uint64_t(kLate)), expected); // the line moves by the old period
    EXPECT_EQ(filter.period(), kPeriod + kLate / 4);
}

// A late buffer's excess moves down the taps and halves on entering each
// group of them: a quarter for one buffer, an eighth for two, a sixteenth
// for four, a thirty-second for eight, then nothing.
TEST(FilterTest, ALateTimesExcessHalvesGroupByGroupThenLeaves)
{
    constexpr int64_t kPeriod = 32 * 181'406;
    constexpr int64_t kLate = 400'000;
    Filter filter;
    filter.init(uint64_t(kPeriod), 1000);
    filter.get(filter.mTime + uint64_t(kPeriod + kLate));
    EXPECT_EQ(filter.period(), kPeriod + kLate / 4);
    const struct {
        int buffers;
        int64_t excess;
    } groups[] = {{2, kLate / 8}, {4, kLate / 16}, {8, kLate / 32}, {3, 0}};
    int after = 1;
    for (const auto& group : groups)
        for (int i = 0; i < group.buffers; ++i, ++after) {
            filter.get(filter.mTime + uint64_t(kPeriod)); // on the line again
            EXPECT_EQ(filter.period(), kPeriod + group.excess) << after << " buffers after the late one";
        }
}

TEST(FilterTest, ANegativeSumBecomesZero)
{
    Filter filter;
    filter.init(1000, 1'000'000);
    filter.get(0); // far before the time line
    EXPECT_EQ(filter.period(), 0);
}

class TimestampFilterClockTest : public ::testing::Test {
protected:
    clk::ScopedVirtual mClock{10 * clk::kNsPerSec};
    TimestampFilter mFilter;
    void SetUp() override { mFilter.init(44100, 256, 150, 321); }
};

TEST_F(TimestampFilterClockTest, FirstCycleStartsTheStampsLaterCyclesFollowTheFilter)
{
    const uint64_t t0 = clk::Now();
    mFilter.updateTimestamps(t0, 1000, 1256);
    EXPECT_EQ(mFilter.cycleTimeStamp().mSampleTime, 0.0);
    EXPECT_EQ(mFilter.cycleTimeStamp().mHostTime, t0);
    EXPECT_EQ(mFilter.cycleTimeStamp().mFlags, 7u);
    EXPECT_EQ(mFilter.cycleTimeStamp().mRateScalar, 1.0);
    const AudioTimeStamp now = mFilter.nowTimeStamp();
    EXPECT_EQ(now.mSampleTime, 256.0); // ring position now - first position, as later
    EXPECT_EQ(now.mHostTime, t0 + 256 * 22'675);
    EXPECT_EQ(mFilter.mNextWakeTime, t0 + 4'643'990);

    const uint64_t t1 = t0 + 5'804'988;
    clk::AdvanceTo(t1);
    mFilter.updateTimestamps(t1, 1256, 1600);
    EXPECT_EQ(mFilter.cycleTimeStamp().mSampleTime, 256.0);
    const uint64_t filtered = mFilter.cycleTimeStamp().mHostTime;
    EXPECT_NEAR(double(filtered), double(t1), 20.0);
    EXPECT_EQ(mFilter.nowTimeStamp().mSampleTime, 600.0); // ring position now - first position
    EXPECT_EQ(mFilter.nowTimeStamp().mHostTime, filtered + (1600 - 1256) * 22'675);

    // The current time moves on with the host clock.
    clk::Advance(22'675 * 10);
    const AudioTimeStamp later = mFilter.currentTime();
    EXPECT_EQ(later.mSampleTime, 610.0);
    EXPECT_EQ(later.mHostTime, mFilter.nowTimeStamp().mHostTime + 22'675 * 10);
}

// The IO thread updates the stamps while another thread reads the current
// time: the reader answers from one update, its stamp with its own update
// time, never the stamp of one cycle with the time of the next.
TEST_F(TimestampFilterClockTest, AnUpdateDuringACurrentTimeReadNeverPairsTwoCycles)
{
    const uint64_t t0 = clk::Now();
    mFilter.updateTimestamps(t0, 1000, 1256);
    const uint64_t t1 = t0 + 5'804'988;
    clk::AdvanceTo(t1 + 10 * 22'675);

    // The next cycle's update, made while the read is under way.
    struct Overtake {
        TimestampFilter* filter;
        uint64_t at;
        int updates = 0;
    } overtake{&mFilter, t1};
    mFilter.setReadHookForTest(
        [](void* context) {
            auto& o = *static_cast<Overtake*>(context);
            if (o.updates++ == 0)
                o.filter->updateTimestampsAt(o.at, 1256, 1600, o.at);
        },
        &overtake);
    const AudioTimeStamp now = mFilter.currentTime();
    mFilter.setReadHookForTest(nullptr, nullptr);

    ASSERT_GE(overtake.updates, 1);
    const AudioTimeStamp updated = mFilter.nowTimeStamp();
    EXPECT_EQ(updated.mSampleTime, 600.0);
    EXPECT_EQ(now.mSampleTime, 610.0); // 10 frames after the newer update
    EXPECT_EQ(now.mHostTime, updated.mHostTime + 10 * 22'675);
}

// A new rate is taken by the IO thread's next cycle (prepare) before that
// cycle's update: until the update, the current time advances the stamp
// the old rate made at the old rate's ticks per frame; after it, at the new.
TEST_F(TimestampFilterClockTest, TheCurrentTimeAdvancesEachStampAtTheRateItWasMadeAt)
{
    mFilter.updateTimestamps(clk::Now(), 1000, 1256);
    const struct {
        const char* step;
        uint64_t rate;     // prepared before the read; 0: the update of the next cycle
        uint64_t perFrame; // ticks per frame of the stamp being read
    } steps[] = {
        {"44.1 kHz stamp, 48 kHz prepared", 48000, 22'675},
        {"48 kHz stamp after the update", 0, 20'833},
        {"48 kHz stamp, 44.1 kHz prepared", 44100, 20'833},
    };
    uint64_t position = 1256;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.rate != 0) {
            mFilter.prepare(s.rate, 256, 150, 321);
        } else {
            mFilter.updateTimestamps(clk::Now(), position, position + 256);
            position += 256;
        }
        const AudioTimeStamp before = mFilter.currentTime();
        clk::Advance(100 * s.perFrame);
        const AudioTimeStamp now = mFilter.currentTime();
        EXPECT_EQ(now.mSampleTime, before.mSampleTime + 100);
        EXPECT_EQ(now.mHostTime, before.mHostTime + 100 * s.perFrame);
    }
}

TEST_F(TimestampFilterClockTest, SleepBeforeTheNextCycle)
{
    EXPECT_EQ(mFilter.calcSleepNanos(0, false), 500'000u); // no cycle yet
    const uint64_t t0 = clk::Now();
    mFilter.updateTimestamps(t0, 0, 256);
    struct Case {
        const char* what;
        uint64_t elapsed;
        uint32_t available;
        bool bufferSwitch;
        uint32_t nanos;
    };
    const Case cases[] = {
        {"a buffer waiting after a switch: until the wake margin", 1'000'000, 256, true, 3'643'990},
        {"too few after a switch: until they can have arrived", 1'000'000, 0, true, 256 * 22'675},
        {"too few frames: until they can have arrived", 1'000'000, 56, false, 200 * 22'675},
        {"nearly a buffer: not before the wake margin", 1'000'000, 250, false, 3'643'990},
        {"after a buffer, past the wake margin: overload", 5'000'000, 256, true, 100'000},
        {"a whole buffer without a switch", 1'000'000, 256, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clk::AdvanceTo(t0 + c.elapsed);
        EXPECT_EQ(mFilter.calcSleepNanos(c.available, c.bufferSwitch), c.nanos);
    }
}

TEST_F(TimestampFilterClockTest, PrepareRetimesOnlyForRateOrSize)
{
    mFilter.updateTimestamps(clk::Now(), 0, 256);
    const uint64_t offset = mFilter.mInOffset;
    mFilter.prepare(44100, 256, 999, 999); // latency alone
    EXPECT_EQ(mFilter.mInOffset, offset);
    EXPECT_EQ(mFilter.mTicksPerBuffer, 5'804'988u);

    const uint64_t line = mFilter.mFilter.mTime;
    mFilter.prepare(44100, 64, 150, 321);
    EXPECT_EQ(mFilter.mInOffset, 214u);
    EXPECT_EQ(mFilter.mTicksPerBuffer, 1'451'247u);
    EXPECT_EQ(mFilter.mFilter.period(), 1'451'247);
    EXPECT_EQ(mFilter.mFilter.mTime, line); // the time line is kept
    EXPECT_EQ(mFilter.cycleTimeStamp().mSampleTime, 192.0); // the input offset shrank by 192 frames
}

} // namespace
