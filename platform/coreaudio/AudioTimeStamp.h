#pragma once
// Core Audio's time stamp of a point on a device's time line.
#include "platform/system/MacTypes.h"

struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    UInt32 mFlags;
    UInt32 mReserved;
};

constexpr UInt32 kAudioTimeStampSampleTimeValid = 1;
constexpr UInt32 kAudioTimeStampHostTimeValid = 2;
constexpr UInt32 kAudioTimeStampRateScalarValid = 4;

static_assert(sizeof(AudioTimeStamp) == 40);
