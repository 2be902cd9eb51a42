/*
 * Converts between raw steps, decibels and slider position by finding the range that holds a value
 * and interpolating in it. Decibels and scalars meet only through the raw value, so a round trip
 * may move to the nearest step.
 */
#include "platform/coreaudio/CAVolumeCurve.h"

#include <algorithm>
#include <cmath>

void CAVolumeCurve::AddRange(SInt32 minRaw, SInt32 maxRaw, Float32 minDB, Float32 maxDB)
{
    // The first range fixes the curve's minimum and the latest one its maximum, without comparing,
    // hence the need for rising order.
    if (mRanges.empty()) {
        mMinRaw = minRaw;
        mMinDB = minDB;
    }
    mRanges.push_back({minRaw, maxRaw, minDB, maxDB});
    mMaxRaw = maxRaw;
    mMaxDB = maxDB;
}

void CAVolumeCurve::ResetRange()
{
    mRanges.clear();
    mMinRaw = mMaxRaw = 0;
    mMinDB = mMaxDB = 0;
}

bool CAVolumeCurve::UsesTransferFunction() const
{
    // A span of exactly 30 dB still stays linear.
    return mTransferFunction != kLinear && mMaxDB - mMinDB > 30.0f;
}

Float32 CAVolumeCurve::ConvertRawToDB(SInt32 raw) const
{
    if (mRanges.empty())
        return 0;
    raw = std::clamp(raw, mMinRaw, mMaxRaw);
    for (const Range& r : mRanges) {
        // The first range that reaches the value wins, so a shared boundary belongs to the lower
        // range.
        if (raw > r.maxRaw)
            continue;
        if (r.maxRaw == r.minRaw)
            return r.maxDB;
        // With 0..100 mapped to -50..0 dB, raw 25 gives -50 + 25 * 50 / 100 = -37.5.
        return r.minDB + Float32(raw - r.minRaw) * (r.maxDB - r.minDB) / Float32(r.maxRaw - r.minRaw);
    }
    return mMaxDB;
}

SInt32 CAVolumeCurve::ConvertDBToRaw(Float32 db) const
{
    if (mRanges.empty())
        return 0;
    // Clamping leaves NaN as it is, and rounding it would give no defined integer.
    if (std::isnan(db))
        db = mMinDB;
    db = std::clamp(db, mMinDB, mMaxDB);
    for (const Range& r : mRanges) {
        if (db > r.maxDB)
            continue;
        if (r.maxDB == r.minDB)
            return r.minRaw;
        const Float32 step = (r.maxDB - r.minDB) / Float32(r.maxRaw - r.minRaw);
        return r.minRaw + SInt32(std::lround((db - r.minDB) / step));
    }
    return mMaxRaw;
}

Float32 CAVolumeCurve::ConvertRawToScalar(SInt32 raw) const
{
    if (mMaxRaw == mMinRaw)
        return 0;
    raw = std::clamp(raw, mMinRaw, mMaxRaw);
    const Float32 position = Float32(raw - mMinRaw) / Float32(mMaxRaw - mMinRaw);
    // With 0..100 over 50 dB, raw 25 is position 0.25 and scalar 0.0625. The square root in
    // ConvertScalarToRaw leads back to 25.
    return UsesTransferFunction() ? position * position : position;
}

SInt32 CAVolumeCurve::ConvertScalarToRaw(Float32 scalar) const
{
    if (std::isnan(scalar))
        scalar = 0;
    scalar = std::clamp(scalar, 0.0f, 1.0f);
    const Float32 position = UsesTransferFunction() ? std::sqrt(scalar) : scalar;
    return mMinRaw + SInt32(std::lround(position * Float32(mMaxRaw - mMinRaw)));
}

Float32 CAVolumeCurve::ConvertScalarToDB(Float32 scalar) const
{
    return ConvertRawToDB(ConvertScalarToRaw(scalar));
}

Float32 CAVolumeCurve::ConvertDBToScalar(Float32 db) const
{
    return ConvertRawToScalar(ConvertDBToRaw(db));
}
