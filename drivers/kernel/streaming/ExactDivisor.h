#pragma once
// Division of a 24-bit signed value by a fixed 32-bit divisor, truncating
// toward zero like C's `/`, with one multiply and one shift: the per-call
// constant of the output mixers, which divide every sample by each gain's
// denominator.
//
// Why it is exact. Let d = |divisor| (1 .. 2^31), N = 24, L = ceil(log2 d),
// k = N + L and m = ceil(2^k / d), so m * d = 2^k + e with 0 <= e < d <= 2^L.
// For 0 <= n < 2^N with n = q * d + r (0 <= r < d):
//   n * m / 2^k = n / d + n * e / (d * 2^k),  and  n * e / (d * 2^k) < 1 / d,
// so q <= n * m / 2^k < q + (d - 1) / d + 1 / d = q + 1: the shifted product
// is q. m <= 2^(N+1) and n * m < 2^49, so the product fits 64 bits. The sign
// is applied after, as C's truncating division does. ExactDivisorTest checks
// every value of the range against `/` for edge divisors.
//
// Real-time safe: no allocation, no lock, no logging.
#include <cstdint>

class ExactDivisor {
public:
    static constexpr int32_t kLimit = 1 << 24; // |value| < kLimit

    // A 0 divisor is taken as 1 (the mixers' rule for a 0 denominator).
    explicit constexpr ExactDivisor(int32_t divisor)
    {
        const uint32_t d = divisor == 0 ? 1u : divisor < 0 ? 0u - uint32_t(divisor) : uint32_t(divisor);
        uint32_t log = 0;
        while (log < 32 && (uint64_t(1) << log) < d)
            ++log;
        mShift = 24 + log;
        mMultiplier = ((uint64_t(1) << mShift) + d - 1) / d;
        mNegative = divisor < 0;
    }

    // value / divisor, truncated toward zero, for |value| < kLimit.
    constexpr int32_t Divide(int32_t value) const
    {
        const bool negative = (value < 0) != mNegative;
        const uint64_t magnitude = value < 0 ? uint64_t(-int64_t(value)) : uint64_t(value);
        const uint32_t quotient = uint32_t((magnitude * mMultiplier) >> mShift);
        return negative ? int32_t(0u - quotient) : int32_t(quotient);
    }

    // The constants, for a vector form of Divide: the magnitude times
    // Multiplier() (below 2^26), shifted right by Shift(), negated when the
    // value's sign differs from the divisor's.
    constexpr uint64_t Multiplier() const { return mMultiplier; }
    constexpr uint32_t Shift() const { return mShift; }
    constexpr bool IsNegative() const { return mNegative; }

private:
    uint64_t mMultiplier = 0;
    uint32_t mShift = 0;
    bool mNegative = false;
};
