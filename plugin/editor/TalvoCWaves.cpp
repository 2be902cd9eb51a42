/*
 * Cuts each wave's period out of the sample table and resamples it by linear interpolation to the
 * chosen point count. The constructor does all the work and the destructor frees it, so getWave
 * only hands out a pointer into memory that stays the object's and dies with it.
 */
#include "plugin/editor/TalvoCWaves.h"

#include "plugin/editor/ClassicWaveSamples.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFixedPoint = 0.03125f; // 5 fractional bits
constexpr int64_t kSampleRange = 0x1000000;

float SampleAt(int64_t position)
{
    if (position < kClassicWaveSamples[0] || position >= kClassicWaveTableSize)
        return 0.f;
    // Sign-extends 24 bits: 0xFFFFFF becomes -1, and the scale of 2^-23 maps the range to -1 up to
    // just below 1.
    int64_t raw = kClassicWaveSamples[position] & (kSampleRange - 1);
    if (raw > 0x7FFFFF)
        raw -= kSampleRange;
    return static_cast<float>(raw) * std::ldexp(1.f, -23);
}

} // namespace

CTalvoCWaves::CTalvoCWaves(int64_t pointCount) : mPointCount(pointCount > 0 ? pointCount : 64)
{
    for (int i = 0; i < kWaveCount; ++i) {
        // Each wave has a centre and a half length in 1/32 steps: centre 3200 and half length 640
        // give half 20, start 80 and length 40.
        const float half = static_cast<float>(kClassicWaveSamples[3 + 2 * i]) * kFixedPoint;
        const float start = static_cast<float>(kClassicWaveSamples[2 + 2 * i]) * kFixedPoint - half;
        const auto base = static_cast<int64_t>(start);
        mFraction[i] = start - static_cast<float>(base);
        mLength[i] = 2 * half;
        mSpan[i] = mLength[i] + mFraction[i];
        const auto covered = static_cast<int64_t>(std::ceil(mSpan[i]));
        mSource[i] = new float[static_cast<size_t>(covered + 16)]();
        for (int64_t k = 0; k <= covered + 7; ++k)
            mSource[i][4 + k] = SampleAt(base - 4 + k);
        mOutput[i] = new float[static_cast<size_t>(mPointCount + 16)]();
        resample(i);
    }
}

CTalvoCWaves::~CTalvoCWaves()
{
    for (int i = 0; i < kWaveCount; ++i) {
        delete[] mSource[i];
        delete[] mOutput[i];
    }
}

void CTalvoCWaves::resample(int wave)
{
    const int64_t n = mPointCount;
    const float step = mLength[wave] / static_cast<float>(n);
    // Index 8 holds the sample at base, because the constructor began filling at index 4 with base
    // - 4.
    float p = mFraction[wave] + 8;
    const float* source = mSource[wave];
    float* output = mOutput[wave];
    for (int64_t k = 0; k < n; ++k) {
        const auto j = static_cast<int64_t>(p);
        const float f = p - static_cast<float>(j);
        float v = (1 - f) * source[j] + f * source[j + 1];
        if (v < -2 || v > 2 || std::isinf(v))
            v = 5.f;
        output[kGuard + k] = v;
        p += step;
    }
    for (int a = 0; a < kGuard; ++a) {
        output[a] = output[n + a];
        output[n + kGuard + a] = output[kGuard + a];
    }
}

const float* CTalvoCWaves::getWave(int index) const
{
    return mOutput[std::clamp(index, 0, kWaveCount - 1)] + kGuard;
}
