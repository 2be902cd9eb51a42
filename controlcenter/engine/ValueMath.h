#pragma once
// Bounding of values and their conversion to and from fractions (0.0 to 1.0
// as a control shows them). Min comes from the framework.
#include "framework/text/Utils.h"

#include <cmath>
#include <limits>

namespace Morvex::Utils {

// a when a > b, else b (b on a tie).
template <typename T>
const T& Max(const T& a, const T& b)
{
    return a > b ? a : b;
}

// The Min of the Max of value and low, and high: with low above high every
// value becomes high.
template <typename T>
T Bound(const T& value, const T& low, const T& high)
{
    return Min(Max(value, low), high);
}

// Truncation toward zero into an int; NaN gives 0, values beyond the int
// range give its ends.
inline int TruncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483520.0f) // largest float below 2^31
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// (v - min) / (max - min); v - min when the range is empty.
template <typename T>
float ToFloat(T v, T min, T max)
{
    float span = static_cast<float>(max) - static_cast<float>(min);
    float offset = static_cast<float>(v) - static_cast<float>(min);
    return span == 0.0f ? offset : offset / span;
}

// Centered: the lower half of the range maps to 0.0-0.5, the upper half to
// 0.5-1.0. An empty half contributes nothing instead of dividing by zero.
template <typename T>
float ToFloat(T v, T min, T center, T max)
{
    float fv = static_cast<float>(v), fc = static_cast<float>(center);
    if (v < center) {
        float span = fc - static_cast<float>(min);
        return span == 0.0f ? 0.0f : (fv - static_cast<float>(min)) * 0.5f / span;
    }
    float span = static_cast<float>(max) - fc;
    return span == 0.0f ? 0.5f : (fv - fc) * 0.5f / span + 0.5f;
}

// A sum of a truncated fraction and an int, held at the ends of the int range.
inline int SaturatedSum(int a, int b)
{
    long long sum = static_cast<long long>(a) + b;
    if (sum > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}

template <typename T>
T FromFloat(float f, T min, T max)
{
    float span = static_cast<float>(max) - static_cast<float>(min);
    return static_cast<T>(SaturatedSum(TruncateToInt(span * f + 0.5f), min));
}

template <typename T>
T FromFloat(float f, T min, T center, T max)
{
    float fc = static_cast<float>(center);
    if (f >= 0.5f)
        return static_cast<T>(
            SaturatedSum(TruncateToInt((f - 0.5f) * 2.0f * (static_cast<float>(max) - fc) + 0.5f), center));
    return static_cast<T>(SaturatedSum(TruncateToInt(f * 2.0f * (fc - static_cast<float>(min)) + 0.5f), min));
}

} // namespace Morvex::Utils
