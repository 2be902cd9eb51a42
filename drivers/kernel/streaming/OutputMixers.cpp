#include "drivers/kernel/streaming/OutputMixers.h"

namespace {

constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// (x / den) * num in 32-bit arithmetic: the division first, truncating toward
// zero; the product wraps.
int32_t Scale(int32_t x, const JV_Fraction& gain)
{
    const int32_t den = gain.den != 0 ? gain.den : 1;
    return int32_t(uint32_t(x / den) * uint32_t(gain.num));
}

template <uint32_t Channels, bool AnyRouteIsPairOne>
uint32_t Mix(uint32_t* samples, uint32_t frames, const JV_Fraction* leftGains,
             const JV_Fraction* rightGains, const char* routing)
{
    constexpr uint32_t kPairs = Channels / 2;
    if (!samples || !leftGains || !rightGains || !routing)
        return kAllBits;
    for (uint32_t* frame = samples; frames > 0; --frames, frame += Channels) {
        int32_t x[Channels];
        for (uint32_t j = 0; j < Channels; ++j)
            x[j] = int32_t(frame[j]) >> 8;
        // Every term is halved before the sum and the sum doubled (wrapping).
        uint32_t halfL = 0;
        uint32_t halfR = 0;
        for (uint32_t j = 0; j < Channels; ++j) {
            halfL += uint32_t(Scale(x[j], leftGains[j]) / 2);
            halfR += uint32_t(Scale(x[j], rightGains[j]) / 2);
        }
        const uint32_t mixL = halfL * 2u;
        const uint32_t mixR = halfR * 2u;
        for (uint32_t p = 0; p < kPairs; ++p) {
            const uint32_t route = uint8_t(routing[p]);
            uint32_t left = 0;
            uint32_t right = 0;
            if (route == 0) {
                left = mixL;
                right = mixR;
            } else if (AnyRouteIsPairOne || route <= kPairs) {
                const uint32_t source = AnyRouteIsPairOne ? 0 : route - 1;
                left = uint32_t(x[2 * source]);
                right = uint32_t(x[2 * source + 1]);
            }
            frame[2 * p] = left << 8;
            frame[2 * p + 1] = right << 8;
        }
    }
    return kAllBits;
}

} // namespace

uint32_t outMixer2CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains,
                     JV_Fraction* rightGains, char* routing)
{
    return Mix<2, true>(samples, frames, leftGains, rightGains, routing);
}

uint32_t outMixer4CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains,
                     JV_Fraction* rightGains, char* routing)
{
    return Mix<4, false>(samples, frames, leftGains, rightGains, routing);
}

uint32_t outMixer6CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains,
                     JV_Fraction* rightGains, char* routing)
{
    return Mix<6, false>(samples, frames, leftGains, rightGains, routing);
}
