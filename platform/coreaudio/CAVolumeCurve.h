#pragma once
// The Core Audio utility kit's volume curve: maps a control's raw integer
// values to decibels (piecewise linear over the ranges added) and to the
// scalar 0..1 a volume slider shows (through a transfer function).
#include "platform/system/MacTypes.h"

#include <cstdint>
#include <vector>

class CAVolumeCurve {
public:
    enum TransferFunction : uint32_t {
        kLinear = 0,
        kPow2Over1 = 5, // scalar = position squared
    };

    CAVolumeCurve() = default;

    // Raw values minRaw..maxRaw map linearly onto minDB..maxDB. Ranges are
    // added in rising order and follow one another.
    void AddRange(SInt32 minRaw, SInt32 maxRaw, Float32 minDB, Float32 maxDB);
    void ResetRange();

    TransferFunction GetTransferFunction() const { return mTransferFunction; }
    void SetTransferFunction(TransferFunction function) { mTransferFunction = function; }

    SInt32 GetMinimumRaw() const { return mMinRaw; }
    SInt32 GetMaximumRaw() const { return mMaxRaw; }
    Float32 GetMinimumDB() const { return mMinDB; }
    Float32 GetMaximumDB() const { return mMaxDB; }

    // Each conversion limits its argument to the curve first.
    Float32 ConvertRawToDB(SInt32 raw) const;
    SInt32 ConvertDBToRaw(Float32 db) const;
    Float32 ConvertRawToScalar(SInt32 raw) const;
    SInt32 ConvertScalarToRaw(Float32 scalar) const;
    // Through the raw value: results fall on the curve's raw steps.
    Float32 ConvertScalarToDB(Float32 scalar) const;
    Float32 ConvertDBToScalar(Float32 db) const;

private:
    struct Range {
        SInt32 minRaw, maxRaw;
        Float32 minDB, maxDB;
    };
    // The transfer function applies only to a curve of more than 30 dB.
    bool UsesTransferFunction() const;

    std::vector<Range> mRanges;
    TransferFunction mTransferFunction = kPow2Over1;
    SInt32 mMinRaw = 0;
    SInt32 mMaxRaw = 0;
    Float32 mMinDB = 0;
    Float32 mMaxDB = 0;
};
