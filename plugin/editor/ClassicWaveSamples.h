#pragma once
// The classic waves' sample table: [0] the position of the first sample,
// [1] the position past the last one any wave uses, [2 + 2i] and [3 + 2i]
// wave i's centre and half length in 1/32 sample positions, then the
// samples as 24-bit two's complement values. Generated at build time
// (resources/ClassicWaveSampleGenerator.cpp).
#include <cstdint>

constexpr int kClassicWaveTableSize = 21440;
extern const int64_t kClassicWaveSamples[kClassicWaveTableSize];
