#pragma once
// A volume control's scale between its scalar (0..1) and decibels: the
// unit's own range, in the unit's steps of 1/256 dB, laid linearly under the
// scalar. It is the scale the unit's level is read and set on (the commons'
// getVolumeScalar and setVolumeScalars are linear over those steps,
// getVolumeDB and setVolumeDecibels count them), so the control's range
// ('lcdr') is the unit's, its conversions ('lcsd', 'lcds') turn a scalar read
// into the decibel read of the same level and back, and a level set in
// decibels is that level on the unit, or the nearest end of its range.
//
// Decided: the scale replaces the fixed curve of -96..0 dB over 96 raw steps
// with a square transfer function the controls were described with: that
// curve's range and conversions named levels no unit of another range holds
// (-16 dB set on a -32..0 dB unit landed at -9.78 dB).
//
// | property                        | answer                                          |
// |---------------------------------|-------------------------------------------------|
// | 'lcdr' decibel range            | the unit's minimum and maximum                  |
// | 'lcsd' scalar to decibels       | the nearest step to min + s x (max - min)       |
// | 'lcds' decibels to scalar       | the scalar of the nearest step within the range |
// | 'lcdv' set                      | every channel at the nearest step of its range  |
// Test: ServerControlsTest ALevelSetInDecibelsIsThatLevelOnTheUnit.
#include "platform/coreaudio/CoreAudioTypes.h"

#include <algorithm>
#include <cmath>

class JvASLevelScale {
public:
    static constexpr int kStepsPerDecibel = 256;

    // The unit's range in its steps; `maximum` above `minimum`.
    JvASLevelScale(int minimum, int maximum) : mMinimum(minimum), mMaximum(maximum) {}

    AudioValueRange Range() const
    {
        return {Float64(mMinimum) / kStepsPerDecibel, Float64(mMaximum) / kStepsPerDecibel};
    }
    // Not a number is the lowest level.
    Float32 ScalarToDecibels(Float32 scalar) const
    {
        scalar = std::isnan(scalar) ? 0.0f : std::clamp(scalar, 0.0f, 1.0f);
        const long step = mMinimum + std::lround(double(scalar) * double(mMaximum - mMinimum));
        return Float32(step) / kStepsPerDecibel;
    }
    Float32 DecibelsToScalar(Float32 db) const
    {
        return Float32(StepOf(db) - mMinimum) / Float32(mMaximum - mMinimum);
    }

private:
    int StepOf(Float32 db) const
    {
        if (std::isnan(db))
            return mMinimum;
        const double steps = std::clamp(double(db) * kStepsPerDecibel, double(mMinimum), double(mMaximum));
        return int(std::lround(steps));
    }

    int mMinimum;
    int mMaximum;
};
