#pragma once
// Output mixers: turn the mixed client output (internal samples) into gain
// mixes or routed channel pairs just before it is encoded. They work in place
// on interleaved frames of 2, 4 or 6 channels and always return all bits set.
//
// Routing byte per output pair: 0 = the gain mix, n in 1..pairs = input
// pair n without gains, anything else = silence (the 2-channel mixer takes
// any non-zero value as input pair 1).
#include <cstddef>
#include <cstdint>

struct JV_Fraction {
    int32_t num;
    int32_t den; // never 0 by contract; a 0 is taken as 1
};
static_assert(sizeof(JV_Fraction) == 8);
static_assert(offsetof(JV_Fraction, num) == 0 && offsetof(JV_Fraction, den) == 4);

using OutputMixer = uint32_t (*)(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains,
                                 JV_Fraction* rightGains, char* routing);

uint32_t outMixer2CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains,
                     JV_Fraction* rightGains, char* routing);
uint32_t outMixer4CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains,
                     JV_Fraction* rightGains, char* routing);
uint32_t outMixer6CH(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains,
                     JV_Fraction* rightGains, char* routing);
