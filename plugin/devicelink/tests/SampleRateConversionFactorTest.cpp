#include "plugin/devicelink/SampleRateConversionFactor.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SampleRateConversionFactor, StartsAtTheRatioOfTheRates)
{
    CSampleRateConversionFactor f;
    EXPECT_EQ(f.getFactor(), 1.0);
    struct Case {
        double a, b, factor;
    } cases[] = {
        {44100, 48000, 1.08843537414966}, // output side: device 48 kHz, host 44.1 kHz
        {48000, 44100, 0.91875},
        {44100, 44100, 1.0},
        {0, 48000, 1.0},  // no usable rate: two equal clocks
        {44100, -1, 1.0},
    };
    for (const Case& t : cases) {
        f.initialize(t.a, t.b);
        EXPECT_NEAR(f.getInitialFactor(), t.factor, 1e-14) << t.a << " " << t.b;
        EXPECT_EQ(f.getFactor(), f.getInitialFactor());
    }
}

TEST(SampleRateConversionFactor, FollowsTheFillLevel)
{
    // Each step: integral += ((delta - last) x 10 + delta) x 1e-8 / rate B;
    // factor = (integral + 1) x initial factor.
    struct Case {
        const char* what;
        std::vector<double> deltas;
        double integral; // expected after the last delta, in units of 1e-8 / rate B
    } cases[] = {
        {"on target twice", {0, 0}, 0},
        {"one sample too many", {1}, 11},
        {"a steady excess integrates", {100, 100, 100}, 1100 + 100 + 100},
        {"a drifting fill level", {10, 20, 30, 40}, 110 + 120 + 130 + 140},
        {"a step back damps", {50, 0}, 550 - 500},
        {"too few samples slow the reader", {-200}, -2200},
    };
    for (const Case& t : cases) {
        CSampleRateConversionFactor f;
        f.initialize(44100, 48000);
        double factor = 0, correction = 1;
        for (double d : t.deltas)
            factor = f.setDelta(d, correction);
        EXPECT_EQ(correction, 0.0) << t.what;
        EXPECT_DOUBLE_EQ(factor, (t.integral * 1e-8 / 48000 + 1) * (48000.0 / 44100)) << t.what;
        EXPECT_EQ(f.getFactor(), factor) << t.what;
    }
}

TEST(SampleRateConversionFactor, RisesStepByStepWhileTheRingFillsUp)
{
    CSampleRateConversionFactor f;
    f.initialize(48000, 44100);
    double previous = f.getFactor(), correction;
    for (int step = 1; step <= 1000; ++step) {
        const double factor = f.setDelta(0.5 * step, correction);
        ASSERT_GT(factor, previous) << step;
        previous = factor;
    }
}

TEST(SampleRateConversionFactor, FreezeHoldsTheNominalRatio)
{
    CSampleRateConversionFactor f;
    f.initialize(44100, 48000);
    double correction;
    const double moved = f.setDelta(500, correction);
    ASSERT_NE(moved, f.getInitialFactor());

    // Freezing clears first, then ignores every delta.
    f.setFreeze(true);
    EXPECT_EQ(f.getFactor(), f.getInitialFactor());
    EXPECT_EQ(f.setDelta(500, correction), f.getInitialFactor());
    EXPECT_EQ(correction, 0.0);

    // Thawing keeps the state; the history starts from nothing.
    f.setFreeze(false);
    EXPECT_EQ(f.setDelta(500, correction), moved);

    // Freezing again while frozen does not clear a second time.
    f.setFreeze(true);
    f.setFreeze(true);
    EXPECT_EQ(f.getFactor(), f.getInitialFactor());

    f.setFreeze(false);
    f.setDelta(100, correction);
    f.clear();
    EXPECT_EQ(f.getFactor(), f.getInitialFactor());
    EXPECT_EQ(f.setDelta(500, correction), moved);
}
