#pragma once
// The synthesizer's 64 classic oscillator waves, rebuilt from the constant
// table of 24-bit samples (ClassicWaveSamples.h) and resampled to a number
// of points for drawing. Each resampled wave is framed by guard bands of
// eight samples on both sides that repeat the period.
#include <cstdint>

class CTalvoCWaves {
public:
    static constexpr int kWaveCount = 64;
    static constexpr int kGuard = 8;

    explicit CTalvoCWaves(int64_t pointCount = 64);
    virtual ~CTalvoCWaves();
    CTalvoCWaves(const CTalvoCWaves&) = delete;
    CTalvoCWaves& operator=(const CTalvoCWaves&) = delete;

    virtual int64_t getPointCount() const { return mPointCount; }
    // The first of the points of the wave; the index is clamped to 0..63.
    virtual const float* getWave(int index) const;

private:
    void resample(int wave);

    float mFraction[kWaveCount] = {};
    float mSpan[kWaveCount] = {};
    float mLength[kWaveCount] = {};
    float* mSource[kWaveCount] = {};
    int64_t mPointCount;
    float* mOutput[kWaveCount] = {};
};
