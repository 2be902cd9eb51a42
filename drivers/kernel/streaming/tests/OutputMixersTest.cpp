/*
 * Checks the 2, 4 and 6 channel output mixers on small 24-bit values whose results can be worked
 * by hand. SamplesOf puts the values in the high bits above a noise byte, a mixer rewrites the
 * buffer in place, and ValuesOf brings the values back while checking that the noise is gone.
 * DefaultTables supplies the gains and routing, and a row may override the leading routing bytes.
 */
#include "drivers/kernel/streaming/OutputMixers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Values = std::vector<int32_t>; // 24-bit values

// The 24-bit values as the ring holds them, high-aligned.
std::vector<uint32_t> SamplesOf(const Values& values)
{
    std::vector<uint32_t> samples;
    // The cast comes before the shift so that negative values shift as unsigned: -3 becomes
    // 0xFFFFFD5A.
    for (int32_t v : values)
        samples.push_back(uint32_t(v) << 8 | 0x5A); // low bits are noise
    return samples;
}

Values ValuesOf(const std::vector<uint32_t>& samples)
{
    Values values;
    for (uint32_t s : samples) {
        EXPECT_EQ(s & 0xFF, 0u);
        // The signed shift restores the sign: 0xFFFFFD00 gives -3.
        values.push_back(int32_t(s) >> 8);
    }
    return values;
}

// The gain tables as the client table sets them up: left gains 1/1 on odd
// channels, right gains 1/1 on even channels, routing byte i = i.
struct DefaultTables {
    JV_Fraction left[32];
    JV_Fraction right[32];
    char routing[32];
    DefaultTables()
    {
        for (int i = 0; i < 32; ++i) {
            left[i] = {i % 2 == 0 ? 1 : 0, 1};
            right[i] = {i % 2 == 1 ? 1 : 0, 1};
            routing[i] = char(i);
        }
    }
};

struct MixRow {
    const char* name;
    OutputMixer mix;
    Values in;
    // Only as many bytes as are listed are replaced; with {0, 2} the first pair is the mix, the
    // second takes source pair 2, and later bytes keep their defaults.
    std::vector<char> routing; // overrides the default routing bytes
    Values out;
};

// Each sample is halved toward zero before the sum and the sum is doubled, so odd values lose one:
// 1001 and 3001 give (500 + 1500) * 2 = 4000. Full scale gives (4194303 + 4194303) * 2 = 16777212,
// which is -4 in 24 bits.
const MixRow kMixRows[] = {
    {"2CH rounds odd values toward zero", outMixer2CH, {3, -3, 7, -8}, {0}, {2, -2, 6, -8}},
    {"2CH any routed value is pair 1", outMixer2CH, {3, -3}, {5}, {3, -3}},
    {"4CH default tables", outMixer4CH, {1001, 2001, 3001, 4001}, {}, {4000, 6000, 1001, 2001}},
    {"4CH routed pair 2", outMixer4CH, {1001, 2001, 3001, 4001}, {0, 2}, {4000, 6000, 3001, 4001}},
    {"4CH silenced pair", outMixer4CH, {1001, 2001, 3001, 4001}, {0, 3}, {4000, 6000, 0, 0}},
    {"6CH default tables", outMixer6CH, {1001, 2001, 3001, 4001, 5001, 6001}, {},
     {9000, 12000, 1001, 2001, 3001, 4001}},
    {"4CH full scale wraps", outMixer4CH, {0x7FFFFF, 0, 0x7FFFFF, 0}, {0, 0}, {-4, 0, -4, 0}},
};

TEST(OutputMixers, WorkedExamples)
{
    for (const MixRow& row : kMixRows) {
        SCOPED_TRACE(row.name);
        DefaultTables t;
        for (size_t i = 0; i < row.routing.size(); ++i)
            t.routing[i] = row.routing[i];
        auto samples = SamplesOf(row.in);
        // Rows carry no channel count, so it follows from the function; a mixer of another width
        // needs its own branch here.
        const uint32_t channels = row.mix == outMixer2CH ? 2 : row.mix == outMixer4CH ? 4 : 6;
        EXPECT_EQ(row.mix(samples.data(), uint32_t(samples.size()) / channels, t.left, t.right, t.routing),
                  0xFFFFFFFFu);
        EXPECT_EQ(ValuesOf(samples), row.out);
    }
}

TEST(OutputMixers, GainsDivideBeforeTheyMultiply)
{
    // The numerator comes first: {3, 4} is a gain of 3/4.
    JV_Fraction left[2] = {{3, 4}, {0, 1}};
    JV_Fraction right[2] = {{0, 1}, {-1, 3}};
    char routing[1] = {0};
    auto samples = SamplesOf({10, 10}); // 10/4*3 = 6; 10/3*-1 = -3 -> halved -1 -> -2
    outMixer2CH(samples.data(), 1, left, right, routing);
    EXPECT_EQ(ValuesOf(samples), (Values{6, -2}));
}

TEST(OutputMixers, ZeroFramesChangeNothing)
{
    DefaultTables t;
    auto samples = SamplesOf({1, 2, 3, 4, 5, 6});
    const auto before = samples;
    EXPECT_EQ(outMixer6CH(samples.data(), 0, t.left, t.right, t.routing), 0xFFFFFFFFu);
    // Compares the raw words, since untouched samples still hold the noise byte that ValuesOf
    // would reject.
    EXPECT_EQ(samples, before);
}

} // namespace
