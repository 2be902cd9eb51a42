/*
 * Computes a left and a right gain mix over all channels of a frame, then fills each output pair
 * with that mix, an unscaled input pair or silence. One template serves both scalar forms, and its
 * gain class decides how the division is done. The public mixers forward to a table picked during
 * static initialisation. Samples carry their 24 significant bits at the top of the word, so they
 * are shifted down on entry and back up on exit.
 */
#include "drivers/kernel/streaming/OutputMixers.h"

#include "drivers/kernel/streaming/ExactDivisor.h"
#include "drivers/kernel/streaming/OutputMixerPaths.h"

#include <utility>

namespace {

constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// A gain applied to a 24-bit value: (x / den) * num in 32-bit arithmetic, the
// division first, truncating toward zero; the product wraps. Two forms with
// the same results: one divides every sample, the other divides through a
// per-call multiply-shift constant (ExactDivisor.h).
class DividingGain {
public:
    explicit DividingGain(const JV_Fraction& gain) : mNum(uint32_t(gain.num)), mDen(gain.den != 0 ? gain.den : 1) {}
    // Dividing first loses the remainder: x = 10 with a gain of 2/3 gives 3 * 2 = 6. The product
    // is taken unsigned because signed overflow would be undefined.
    int32_t Scale(int32_t x) const { return int32_t(uint32_t(x / mDen) * mNum); }

private:
    uint32_t mNum;
    int32_t mDen;
};

class ReciprocalGain {
public:
    explicit ReciprocalGain(const JV_Fraction& gain) : mNum(uint32_t(gain.num)), mDivisor(gain.den) {}
    int32_t Scale(int32_t x) const { return int32_t(uint32_t(mDivisor.Divide(x)) * mNum); }

private:
    uint32_t mNum;
    ExactDivisor mDivisor;
};

// The gains of one side, read once per call (the table owner does not change
// them while a cycle runs).
template <class Gain, uint32_t Channels>
struct SideGains {
    Gain gain[Channels];
};
// The gain classes have no default constructor, so the array is built by expanding the index pack,
// one explicit construction per channel.
template <class Gain, uint32_t Channels, size_t... J>
SideGains<Gain, Channels> ReadGains(const JV_Fraction* gains, std::index_sequence<J...>)
{
    return {{Gain(gains[J])...}};
}

// Both gain arrays need Channels entries, and routing needs one byte per output pair.
template <class Gain, uint32_t Channels, bool AnyRouteIsPairOne>
uint32_t Mix(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains, JV_Fraction* rightGains, char* routing)
{
    constexpr uint32_t kPairs = Channels / 2;
    if (!samples || !leftGains || !rightGains || !routing)
        return kAllBits;
    const auto left = ReadGains<Gain, Channels>(leftGains, std::make_index_sequence<Channels>());
    const auto right = ReadGains<Gain, Channels>(rightGains, std::make_index_sequence<Channels>());
    for (uint32_t* frame = samples; frames > 0; --frames, frame += Channels) {
        int32_t x[Channels];
        for (uint32_t j = 0; j < Channels; ++j)
            x[j] = int32_t(frame[j]) >> 8;
        // Every term is halved before the sum and the sum doubled (wrapping).
        uint32_t halfL = 0;
        uint32_t halfR = 0;
        for (uint32_t j = 0; j < Channels; ++j) {
            // Each term truncates toward zero, so odd terms lose their low bit: 3 and 5 give 1 + 2
            // = 3, doubled to 6. Another form must halve at the same point to stay bit-identical.
            halfL += uint32_t(left.gain[j].Scale(x[j]) / 2);
            halfR += uint32_t(right.gain[j].Scale(x[j]) / 2);
        }
        const uint32_t mixL = halfL * 2u;
        const uint32_t mixR = halfR * 2u;
        for (uint32_t p = 0; p < kPairs; ++p) {
            // char may be signed; the cast turns -1 into 255, which cannot pass the route <=
            // kPairs test as a negative number would.
            const uint32_t route = uint8_t(routing[p]);
            uint32_t outL = 0;
            uint32_t outR = 0;
            if (route == 0) {
                outL = mixL;
                outR = mixR;
            } else if (AnyRouteIsPairOne || route <= kPairs) {
                // route is at least 1 here, so the subtraction cannot wrap. With 6 channels, route
                // 3 gives source 2 and reads x[4] and x[5].
                const uint32_t source = AnyRouteIsPairOne ? 0 : route - 1;
                outL = uint32_t(x[2 * source]);
                outR = uint32_t(x[2 * source + 1]);
            }
            // Bits above the 24th fall off without saturation: a mix of 0x800000 leaves as
            // 0x80000000, the most negative sample.
            frame[2 * p] = outL << 8;
            frame[2 * p + 1] = outR << 8;
        }
    }
    return kAllBits;
}

template <class Gain>
const OutputMixerPaths kPaths = {
    Mix<Gain, 2, true>,
    Mix<Gain, 4, false>,
    Mix<Gain, 6, false>,
};

} // namespace

const OutputMixerPaths& dividingOutputMixers() { return kPaths<DividingGain>; }
const OutputMixerPaths& reciprocalOutputMixers() { return kPaths<ReciprocalGain>; }

const OutputMixerPaths& activeOutputMixers()
{
    const OutputMixerPaths* vector = vectorOutputMixers();
    return vector ? *vector : reciprocalOutputMixers();
}

namespace {
// Chosen once, before main.
const OutputMixerPaths* gActiveMixers = nullptr;
[[maybe_unused]] const bool kMixersChosen = (gActiveMixers = &activeOutputMixers(), true);

// Another file's static initialiser may call a mixer before the table is chosen; the pointer is
// still null then, and the reciprocal form gives the same results.
const OutputMixerPaths& ActiveMixers() { return gActiveMixers ? *gActiveMixers : reciprocalOutputMixers(); }
} // namespace

uint32_t outMixer2CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains, JV_Fraction* rightGains,
                     char* routing)
{
    return ActiveMixers().mix2(samples, frames, leftGains, rightGains, routing);
}

uint32_t outMixer4CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains, JV_Fraction* rightGains,
                     char* routing)
{
    return ActiveMixers().mix4(samples, frames, leftGains, rightGains, routing);
}

uint32_t outMixer6CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains, JV_Fraction* rightGains,
                     char* routing)
{
    return ActiveMixers().mix6(samples, frames, leftGains, rightGains, routing);
}
