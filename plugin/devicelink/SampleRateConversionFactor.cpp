#include "plugin/devicelink/SampleRateConversionFactor.h"

#include <cmath>

void CSampleRateConversionFactor::initialize(double a, double b)
{
    // Rates that are not positive numbers would make the ratio and the gain
    // meaningless: such a pair counts as two equal clocks.
    const bool valid = a > 0 && b > 0 && std::isfinite(a) && std::isfinite(b);
    mRateA = valid ? a : 44100.0;
    mRateB = valid ? b : 44100.0;
    mInitialFactor = mRateB / mRateA;
    mFactor = mInitialFactor;
    mLastDelta = 0.0;
    mIntegral = 0.0;
}

void CSampleRateConversionFactor::clear()
{
    mFactor = mInitialFactor;
    mLastDelta = 0.0;
    mIntegral = 0.0;
}

void CSampleRateConversionFactor::setFreeze(bool frozen)
{
    if (frozen && frozen != mFrozen)
        clear();
    mFrozen = frozen;
}

double CSampleRateConversionFactor::setDelta(double delta, double& correction)
{
    correction = 0.0;
    if (mFrozen || !std::isfinite(delta))
        return mFactor;
    mIntegral += ((delta - mLastDelta) * kDerivativeWeight + delta) * (kIntegralGain / mRateB);
    mFactor = (mIntegral + 1.0) * mInitialFactor;
    mLastDelta = delta;
    return mFactor;
}
