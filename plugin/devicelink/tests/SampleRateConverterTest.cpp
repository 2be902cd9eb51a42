#include "plugin/devicelink/InterpolationFilter.h"
#include "plugin/devicelink/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr long kSize = CSampleRateConverter::kSize;

std::vector<float> Ramp(long n, float first = 1.0f)
{
    std::vector<float> v(n);
    for (long k = 0; k < n; ++k)
        v[k] = first + float(k);
    return v;
}

// Converters are large (a quarter megabyte of ring): keep them on the heap.
std::unique_ptr<CSampleRateConverter> MakeConverter(bool active, long delay = 0)
{
    auto c = std::make_unique<CSampleRateConverter>();
    c->setActive(active);
    c->setInitialDelay(delay);
    c->resume();
    return c;
}

} // namespace

TEST(InterpolationFilter, RowsAreTheWindowedSincWithTheFirstTapRepeated)
{
    const auto* table = InterpolationFilter::Table();
    // At whole positions the sinc is zero on every tap but the centre one.
    // (Single-precision sines of whole multiples of pi are not exactly 0.)
    for (int j = 0; j < InterpolationFilter::kTaps; ++j)
        EXPECT_NEAR(table[0][j], j == 3 ? 1.0f : 0.0f, 1e-7f) << j;
    for (int j = 0; j < InterpolationFilter::kTaps; ++j)
        EXPECT_NEAR(table[512][j], j == 4 ? 1.0f : 0.0f, 1e-7f) << j;
    for (int r : {0, 1, 256, 511, 512}) {
        EXPECT_EQ(table[r][8], table[r][0]) << r;
        EXPECT_EQ(table[r][5], InterpolationFilter::Tap(5, r / 512.0)) << r;
    }
    // Halfway, the filter is symmetric about its centre.
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(table[256][j], table[256][7 - j], 1e-6f) << j;
}

TEST(SampleRateConverter, InactiveAtRateOnePassesSamplesDelayedByTheInitialDelay)
{
    for (long delay : {0L, 1L, 256L, 5000L}) {
        auto c = MakeConverter(false, delay);
        const std::vector<float> in = Ramp(6000);
        c->write(in.data(), long(in.size()));
        std::vector<float> out(in.size());
        EXPECT_EQ(c->read(out.data(), long(out.size())), double(out.size()));
        for (long k = 0; k < long(out.size()); ++k)
            ASSERT_EQ(out[k], k < delay ? 0.0f : in[k - delay]) << "delay " << delay << " sample " << k;
    }
}

TEST(SampleRateConverter, ActiveAtRateOneDelaysByTheFilterCentreAsWell)
{
    auto c = MakeConverter(true, 100);
    const std::vector<float> in = Ramp(400);
    c->write(in.data(), long(in.size()));
    std::vector<float> out(300);
    c->read(out.data(), long(out.size()));
    // The interpolated sample lies 3 samples after the read position.
    for (long k = 0; k < long(out.size()); ++k)
        ASSERT_NEAR(out[k], k + 3 < 100 ? 0.0f : in[k + 3 - 100], 1e-4f) << k;
}

TEST(SampleRateConverter, ResumeReportsTheInitialDelayAsLatencyAndNoDelta)
{
    auto c = MakeConverter(true, 256);
    EXPECT_EQ(c->getLatency(), 256.0);
    EXPECT_EQ(c->getCurrentDelta(), 0.0);
    EXPECT_EQ(c->getReadIndex(), double(kSize - 256));

    // Writing and reading the same amount keeps both where they were.
    std::vector<float> block(512, 0.5f);
    c->write(block.data(), 512);
    EXPECT_EQ(c->read(block.data(), 512), 0.0);
    EXPECT_EQ(c->getLatency(), 256.0);
}

TEST(SampleRateConverter, WriteWrapsAndTheGuardMirrorsTheRingStart)
{
    auto c = MakeConverter(true);
    c->fakeWrite(kSize - 6);
    ASSERT_EQ(c->getWriteIndex(), kSize - 6);
    const std::vector<float> in = Ramp(10); // 1..10: six at the end, four at the start
    c->write(in.data(), 10);
    EXPECT_EQ(c->getWriteIndex(), 4);

    // A plain copy across the end gives the ten samples back in order.
    c->nudge(double(kSize - 6) - c->getReadIndex());
    std::vector<float> out(10);
    c->readWithoutConversion(out.data(), 10);
    EXPECT_EQ(out, in);
    EXPECT_EQ(c->getReadIndex(), 4.0);

    // Interpolating across the end reads the guard entries: the result equals
    // the filter applied to the same samples laid out without a wrap.
    std::vector<float> flat(16, 0.0f);
    for (int k = 0; k < 10; ++k)
        flat[k] = in[k];
    const double fractions[] = {0.0, 0.25, 0.5, 0.998};
    for (long start = kSize - 8; start < kSize; ++start) {
        for (double f : fractions) {
            c->nudge(double(start) + f - c->getReadIndex());
            float got = 0;
            c->read(&got, 1);
            // ring[start .. start + 7] lined up against the flat copy.
            std::vector<float> window(8, 0.0f);
            for (int j = 0; j < 8; ++j) {
                const long at = start + j - (kSize - 6);
                window[j] = at >= 0 && at < 10 ? flat[at] : 0.0f;
            }
            float want = 0;
            c->apply8TapFIR(window.data(), want, f);
            ASSERT_FLOAT_EQ(got, want) << "start " << start << " f " << f;
        }
    }

    // Four more samples at the start reach the guard too.
    const std::vector<float> more = Ramp(4, 11.0f);
    c->write(more.data(), 4);
    c->nudge(double(kSize - 1) - c->getReadIndex()); // centre tap on ring[2]
    float got = 0;
    c->read(&got, 1);
    EXPECT_EQ(got, 9.0f);
    c->nudge(double(kSize - 1) + 0.5 - c->getReadIndex());
    c->read(&got, 1);
    const float window[8] = {6, 7, 8, 9, 10, 11, 12, 13};
    float want = 0;
    c->applyFIR(window, want, 0.5);
    EXPECT_FLOAT_EQ(got, want);
}

TEST(SampleRateConverter, FilterFractionsOutsideTheRowsUseTheNearestRow)
{
    const CSampleRateConverter c;
    const float p[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        double f;
        double same;
    } cases[] = {{-0.5, 0.0}, {double(NAN), 0.0}, {1.0, 1.0}, {7.0, 1.0}, {double(INFINITY), 1.0}};
    for (const Case& t : cases) {
        float got = 0, want = 0;
        c.apply8TapFIR(p, got, t.f);
        c.apply8TapFIR(p, want, t.same);
        EXPECT_EQ(got, want) << t.f;
    }
}

TEST(SampleRateConverter, NudgeWrapsAroundTheRing)
{
    struct Case {
        double from, by, to;
    } cases[] = {
        {1.0, -1.5, 65535.5},
        {65535.0, 2.25, 1.25},
        {10.0, 0.0, 10.0},
        {0.0, 3.0 * kSize + 2.0, 2.0},     // far beyond one ring
        {5.0, -2.0 * kSize - 10.0, 65531.0},
    };
    for (const Case& t : cases) {
        auto c = MakeConverter(true);
        c->nudge(t.from - c->getReadIndex());
        c->nudge(t.by);
        EXPECT_DOUBLE_EQ(c->getReadIndex(), t.to) << t.from << " + " << t.by;
    }
}

TEST(SampleRateConverter, RefusesReadStepsThatWouldLeaveTheRing)
{
    auto c = MakeConverter(true);
    c->setRate(1.5);
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 1e9})
        c->setRate(bad);
    EXPECT_EQ(c->getRate(), 1.5);
}

TEST(SampleRateConverter, CountsUnderrunsAndOverrunsIntoTheLatency)
{
    // A reader with nothing to read passes the writer.
    auto c = MakeConverter(true, 16);
    std::vector<float> block(64, 0.0f);
    c->read(block.data(), 64);
    EXPECT_EQ(c->getUnderrunCount(), 1);
    EXPECT_GT(c->getLatency(), double(kSize) - 64);
    c->resume();
    EXPECT_EQ(c->getUnderrunCount(), 0);
    EXPECT_EQ(c->getLatency(), 16.0);

    // A writer that runs a whole ring ahead passes the reader.
    std::vector<float> lap(kSize - 8, 0.25f);
    c->write(lap.data(), long(lap.size()));
    EXPECT_EQ(c->getOverrunCount(), 1);
    EXPECT_LT(c->getLatency(), 0.0);

    // So do a fake write and a run of lost (zeroed) samples; a writer that
    // stays behind the reader's lap does not.
    struct Case {
        const char* what;
        void (CSampleRateConverter::*advance)(long);
        long n;
        long overruns;
    } cases[] = {
        {"fake write short", &CSampleRateConverter::fakeWrite, kSize - 17, 0},
        {"fake write past", &CSampleRateConverter::fakeWrite, kSize - 10, 1},
        {"zeroes short", &CSampleRateConverter::writeZeroes, 100, 0},
        {"zeroes past", &CSampleRateConverter::writeZeroes, kSize - 15, 1},
    };
    for (const Case& t : cases) {
        c->resume();
        (c.get()->*t.advance)(t.n);
        EXPECT_EQ(c->getOverrunCount(), t.overruns) << t.what;
    }
}

TEST(SampleRateConverter, WritesLongerThanTheRingKeepTheNewestSamples)
{
    auto c = MakeConverter(false, 0);
    const std::vector<float> in = Ramp(kSize + 100);
    c->write(in.data(), long(in.size()));
    EXPECT_EQ(c->getWriteIndex(), 100);
    EXPECT_GE(c->getOverrunCount(), 1);
    // The ring now holds the last kSize samples.
    c->resume();
    c->nudge(-double(kSize - 1));
    std::vector<float> out(kSize - 1);
    c->readWithoutConversion(out.data(), long(out.size()));
    for (long k = 0; k < long(out.size()); ++k)
        ASSERT_EQ(out[k], in[101 + k]) << k;
}

TEST(SampleRateConverter, WriteZeroesSilencesAndAdvances)
{
    struct Case {
        long n;
        long writeIndex;
    } cases[] = {{-5, 50}, {0, 50}, {30, 80}, {kSize, 50}, {kSize + 7, 57}};
    for (const Case& t : cases) {
        auto c = MakeConverter(false, 0);
        const std::vector<float> in = Ramp(50);
        c->write(in.data(), 50);
        c->writeZeroes(t.n);
        EXPECT_EQ(c->getWriteIndex(), t.writeIndex) << t.n;
        if (t.n >= kSize) {
            // Re-centred on the new write position, nothing left but silence.
            EXPECT_EQ(c->getLatency(), 0.0) << t.n;
            c->nudge(-50);
            std::vector<float> out(50, 1.0f);
            c->readWithoutConversion(out.data(), 50);
            EXPECT_EQ(out, std::vector<float>(50, 0.0f)) << t.n;
        }
    }
}

TEST(SampleRateConverter, IntegerBlocksOfAnySizeRoundTrip)
{
    // Integer blocks beyond the conversion buffer are taken in parts.
    for (long n : {1L, 8192L, 8193L, 20000L}) {
        auto c = MakeConverter(false, 0);
        std::vector<int> in(n);
        for (long k = 0; k < n; ++k)
            in[k] = int((k * 2654435761u) >> 1) * (k % 2 ? 1 : -1);
        c->write(in.data(), n);
        std::vector<int> out(n);
        EXPECT_EQ(c->read(out.data(), n), double(n));
        for (long k = 0; k < n; ++k) {
            const float f = float(in[k]) * CSampleRateConverter::kIntToFloat;
            ASSERT_EQ(out[k], int(f * CSampleRateConverter::kFloatToInt)) << n << " " << k;
            ASSERT_NEAR(double(out[k]), double(in[k]), 512.0 + std::abs(in[k]) * 1e-6) << n << " " << k;
        }
    }
}

TEST(SampleRateConverter, IntegerReadSaturatesFilterOvershoot)
{
    // Full-scale samples signed like the half-way taps add up to more than
    // full scale.
    const auto* row = InterpolationFilter::Table()[256];
    std::vector<int> in(8);
    double overshoot = 0;
    for (int j = 0; j < 8; ++j) {
        in[j] = row[j] >= 0 ? INT_MAX : INT_MIN + 1;
        overshoot += std::abs(row[j]);
    }
    ASSERT_GT(overshoot, 1.0);

    for (int sign : {1, -1}) {
        auto c = MakeConverter(true, 0);
        std::vector<int> signedIn(in);
        for (int& v : signedIn)
            v = v == INT_MAX ? (sign > 0 ? INT_MAX : INT_MIN + 1) : (sign > 0 ? INT_MIN + 1 : INT_MAX);
        c->write(signedIn.data(), 8);
        c->nudge(0.5 - c->getReadIndex());
        int out = 0;
        c->read(&out, 1);
        EXPECT_EQ(out, sign * 2147483392) << sign;
    }
}

TEST(SampleRateConverter, FakeReadAdvancesAsAReadWould)
{
    for (bool active : {false, true}) {
        auto a = MakeConverter(active, 300);
        auto b = MakeConverter(active, 300);
        a->setRate(1.25);
        b->setRate(1.25);
        const std::vector<float> in = Ramp(1000);
        a->write(in.data(), 1000);
        b->write(in.data(), 1000);
        std::vector<float> out(500);
        EXPECT_EQ(a->read(out.data(), 500), b->fakeRead(500)) << active;
        EXPECT_EQ(a->getReadIndex(), b->getReadIndex()) << active;
    }
}

namespace {

struct SineFit {
    double amplitude;
    double worstError; // largest difference from the fitted sine
};

// Least-squares fit of a sine of the given frequency (cycles per sample).
SineFit FitSine(const std::vector<float>& x, double frequency)
{
    const double w = 2 * std::numbers::pi * frequency;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double s = std::sin(w * k), c = std::cos(w * k);
        ss += s * s, sc += s * c, cc += c * c, xs += x[k] * s, xc += x[k] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    SineFit fit{std::hypot(a, b), 0};
    for (std::size_t k = 0; k < x.size(); ++k)
        fit.worstError = std::max(fit.worstError, std::abs(x[k] - (a * std::sin(w * k) + b * std::cos(w * k))));
    return fit;
}

} // namespace

TEST(SampleRateConverter, SineKeepsFrequencyAndAmplitudeBetweenRates)
{
    // Written at the source rate in USB-sized blocks, read at the target rate
    // in host-sized blocks with the step source / target. A sine that still
    // fits the original frequency at the target rate sample for sample has
    // kept both its pitch and its level (a pitch off by d cycles per sample
    // would drift 2 pi d 20000 radians over the fitted stretch).
    //
    // Tolerance, relative to the amplitude: the 8-tap windowed sinc is not
    // flat; over its 512 fractional positions its gain lies within 0.34 %
    // below 1 kHz and within 0.27 % around 5 kHz (computed from the taps).
    // The position is rounded down to 1/512 sample, a timing jitter of at
    // most 2 pi hz / rate / 512 (0.03 % at 1 kHz, 0.14 % at 5 kHz). Single-
    // precision arithmetic adds well under 0.01 %. 0.5 % and 1 % bound these
    // with a margin.
    struct Case {
        double from, to, hz;
        double tolerance;
    } cases[] = {
        {44100, 48000, 1000, 5e-3},
        {48000, 44100, 1000, 5e-3},
        {48000, 96000, 440, 5e-3},
        {44100, 48000, 5000, 1e-2},
    };
    for (const Case& t : cases) {
        auto c = MakeConverter(true, 1024);
        c->setRate(t.from / t.to);
        const double amplitude = 0.8;
        long written = 0;
        auto writeUpTo = [&](long total) {
            std::vector<float> block;
            while (written < total) {
                block.resize(64);
                for (long k = 0; k < 64; ++k)
                    block[k] = float(amplitude * std::sin(2 * std::numbers::pi * t.hz * double(written + k) / t.from));
                c->write(block.data(), 64);
                written += 64;
            }
        };
        writeUpTo(4096);
        std::vector<float> out;
        std::vector<float> block(512);
        const long blocks = 40;
        for (long b = 0; b < blocks; ++b) {
            writeUpTo(4096 + long(double((b + 1) * 512) * t.from / t.to));
            c->read(block.data(), 512);
            out.insert(out.end(), block.begin(), block.end());
        }
        EXPECT_EQ(c->getUnderrunCount(), 0);
        // Skip the silence before the first written sample (1024 ring samples
        // behind the reader's start) reaches the reader, and the filter's
        // eight taps after it.
        const long skip = long(1024 * t.to / t.from) + 16;
        const std::vector<float> steady(out.begin() + skip, out.end());
        const SineFit fit = FitSine(steady, t.hz / t.to);
        EXPECT_NEAR(fit.amplitude, amplitude, amplitude * t.tolerance) << t.from << "->" << t.to << " " << t.hz;
        EXPECT_LT(fit.worstError, amplitude * t.tolerance) << t.from << "->" << t.to << " " << t.hz;
    }
}

TEST(SampleRateConverter, WriterAndReaderThreadsShareTheRingWithoutALock)
{
    // The writer keeps at most half a ring ahead of the reader, the reader
    // never reads what has not been written: every sample arrives intact.
    auto c = MakeConverter(false, 0);
    constexpr long kBlock = 480, kBlocks = 2000;
    std::atomic<long> written{0}, read{0};
    std::thread writer([&] {
        std::vector<float> block(kBlock);
        for (long b = 0; b < kBlocks; ++b) {
            while (written.load() - read.load() > kSize / 2)
                std::this_thread::yield();
            for (long k = 0; k < kBlock; ++k)
                block[k] = float((b * kBlock + k) % 100000);
            c->write(block.data(), kBlock);
            written.fetch_add(kBlock);
        }
    });
    std::vector<float> out(256);
    long mismatches = 0;
    for (long at = 0; at < kBlock * kBlocks; at += 256) {
        while (written.load() < at + 256)
            std::this_thread::yield();
        c->read(out.data(), 256);
        for (long k = 0; k < 256; ++k)
            mismatches += out[k] != float((at + k) % 100000);
        read.fetch_add(256);
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(c->getOverrunCount(), 0);
    EXPECT_EQ(c->getUnderrunCount(), 0);
}
