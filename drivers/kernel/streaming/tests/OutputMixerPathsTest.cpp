// The reciprocal and vector mixers against the dividing ones, bit for bit, on
// random and full-scale samples, every routing byte kind, gains with edge
// numerators and denominators (0, +-1, the 32-bit ends), and frame counts
// around the vector form's 8-frame blocks.
#include "drivers/kernel/streaming/OutputMixerPaths.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace {

struct MixerCase {
    const char* name;
    // A pointer to member, so one case picks the same mixer out of the dividing, reciprocal and
    // vector tables.
    OutputMixer OutputMixerPaths::*mix;
    uint32_t channels;
};
const MixerCase kMixers[] = {
    {"2CH", &OutputMixerPaths::mix2, 2},
    {"4CH", &OutputMixerPaths::mix4, 4},
    {"6CH", &OutputMixerPaths::mix6, 6},
};

const int32_t kEdgeGainParts[] = {0, 1, -1, 2, -2, 3, 7, 255, 256, 1 << 23, (1 << 24) + 1, INT_MAX, INT_MIN};
// Several entries differ only in the low byte, below the 24-bit value: 0x00000180 is value 1 and
// 0xFFFFFE80 is value -2, each with 0x80 beneath it.
const uint32_t kEdgeSamples[] = {0, 0xFF, 0x100, 0x7FFFFF00, 0x7FFFFFFF, 0x80000000, 0x800000FF, 0xFFFFFF00,
                                 0xFFFFFFFF, 0x00000180, 0xFFFFFE80};

// A third of the draws are edge values, a third lie in -8..8, where small divisors and zeros are
// frequent, and the rest span all 32 bits.
int32_t GainPart(std::mt19937& random)
{
    switch (random() % 3) {
    case 0: return kEdgeGainParts[random() % std::size(kEdgeGainParts)];
    case 1: return int32_t(random() % 17) - 8;
    default: return int32_t(random());
    }
}

TEST(OutputMixerPaths, ReciprocalAndVectorMixersEqualTheDividingOnesBitForBit)
{
    // Null when there is no vector form to use; the reciprocal form is still compared then.
    const OutputMixerPaths* vector = vectorOutputMixers();
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(4921);
    for (const MixerCase& c : kMixers)
        for (int round = 0; round < 400; ++round) {
            JV_Fraction left[32], right[32];
            char routing[32];
            for (int i = 0; i < 32; ++i) {
                left[i] = {GainPart(random), GainPart(random)};
                right[i] = {GainPart(random), GainPart(random)};
                // Zero comes up in 1/3 + 2/3 * 1/5 = 7/15 of the draws, so mixed pairs are well
                // covered next to the routed ones.
                routing[i] = char(random() % 3 == 0 ? 0 : random() % 5); // mix, pairs, beyond the pairs
            }
            // 0 to 41 frames: no frames, up to five whole blocks of 8, and every remainder from 1
            // to 7.
            const uint32_t frames = random() % 42;
            std::vector<uint32_t> samples(frames * c.channels);
            for (auto& s : samples)
                s = random() % 2 ? uint32_t(random()) : kEdgeSamples[random() % std::size(kEdgeSamples)];
            // The mixers work in place, so each form needs its own copy of the same input.
            auto dividing = samples;
            auto reciprocal = samples;
            EXPECT_EQ((dividingOutputMixers().*c.mix)(dividing.data(), frames, left, right, routing), 0xFFFFFFFFu);
            EXPECT_EQ((reciprocalOutputMixers().*c.mix)(reciprocal.data(), frames, left, right, routing),
                      0xFFFFFFFFu);
            ASSERT_EQ(reciprocal, dividing) << c.name << " round " << round;
            if (vector) {
                auto vectored = samples;
                EXPECT_EQ((vector->*c.mix)(vectored.data(), frames, left, right, routing), 0xFFFFFFFFu);
                ASSERT_EQ(vectored, dividing) << c.name << " round " << round << " frames " << frames;
            }
        }
}

} // namespace

TEST(OutputMixerPaths, PublicMixersUseTheChosenForm)
{
    const OutputMixerPaths* vector = vectorOutputMixers();
    // Compares function pointers, not output; the 6-channel entry stands for the whole table.
    EXPECT_EQ(activeOutputMixers().mix6, vector ? vector->mix6 : reciprocalOutputMixers().mix6);
}
