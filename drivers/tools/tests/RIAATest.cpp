/*
 * Checks the filter's coefficient choice by sample rate and its output for short known signals.
 * init must run first, as it sets the coefficients and the stride that processReplacing uses to
 * pick one channel out of interleaved samples. Filter objects start zeroed, so an impulse gives
 * results that can be worked out by hand.
 */
#include "drivers/tools/RIAA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(RIAA, CoefficientSetsByRate)
{
    struct Case {
        int rate;
        bool highOrder;
        double gain;
    };
    const Case cases[] = {
        {44100, true, 0.05769}, {48000, true, 0.05773}, {88200, false, 0.05221},
        {96000, false, 0.04815}, {32000, false, 0.0},
    };
    for (const auto& c : cases) {
        RIAA f{};
        f.init(c.rate, 2);
        EXPECT_EQ(f.mHighOrder, c.highOrder) << c.rate;
        EXPECT_DOUBLE_EQ(f.mGain, c.gain) << c.rate;
        EXPECT_EQ(f.mStride, 2);
    }
    RIAA third{};
    // Passing false selects the third-order form at a rate where init would choose the high-order
    // one, with a different gain.
    third.init_Filter_Coef(44100, 1, false);
    EXPECT_FALSE(third.mHighOrder);
    EXPECT_DOUBLE_EQ(third.mGain, 0.135);
}

TEST(RIAA, FiltersOneChannelOfInterleavedAudio)
{
    // A NaN spreads through arithmetic, so reading the other channel even once would show in the
    // output.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RIAA f{};
    f.init(96000, 2);
    // The other channel's samples are never read or written.
    std::vector<float> in = {1, nan, 0, nan, 0, nan, 0, nan};
    std::vector<float> out(8, -7.0f);
    // The count is in frames: 4 frames at stride 2 span all 8 samples.
    f.processReplacing(in.data(), out.data(), 4);
    for (int i = 1; i < 8; i += 2)
        EXPECT_EQ(out[size_t(i)], -7.0f);
    // Impulse response of the third-order form: g, g(a1+b1), ...
    EXPECT_FLOAT_EQ(out[0], float(0.04815));
    EXPECT_FLOAT_EQ(out[2], float(0.04815 * (1.0322009111 + 0.8667859301)));
    for (int i = 0; i < 8; i += 2)
        EXPECT_FALSE(std::isnan(out[size_t(i)]));

    RIAA high{};
    high.init(44100, 1);
    float impulse[2] = {1, 0};
    float res[2];
    high.processReplacing(impulse, res, 2);
    // Twice the rate: the input, then a zero sample whose result is output.
    EXPECT_FLOAT_EQ(res[0], float(0.05769 * (2.0349993445 + 0.75031045)));
}

TEST(RIAA, SilenceAndUnknownRates)
{
    for (int rate : {48000, 32000}) {
        RIAA f{};
        f.init(rate, 1);
        // At 32000 the input is not silent; the zero gain of an unknown rate makes the output
        // zero.
        std::vector<float> in(16, rate == 32000 ? 0.5f : 0.0f);
        std::vector<float> out(16, 1.0f);
        f.processReplacing(in.data(), out.data(), 16);
        for (float v : out)
            EXPECT_EQ(v, 0.0f) << rate;
    }
}

} // namespace
