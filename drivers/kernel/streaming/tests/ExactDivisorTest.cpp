// The multiply-shift division against C's `/`: every value of the range for
// edge divisors, and the values either side of each quotient step (where a
// rounding fault shows first) for small, large and random divisors.
#include "drivers/kernel/streaming/ExactDivisor.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace {

int32_t Truncating(int32_t value, int32_t divisor)
{
    return divisor == 0 ? value : int32_t(int64_t(value) / int64_t(divisor));
}

constexpr int32_t kLimit = ExactDivisor::kLimit;

TEST(ExactDivisor, EveryValueForEdgeDivisors)
{
    const int32_t kDivisors[] = {-3, 641, INT_MAX, INT_MIN};
    for (int32_t divisor : kDivisors) {
        const ExactDivisor exact(divisor);
        for (int32_t value = -kLimit + 1; value < kLimit; ++value)
            if (exact.Divide(value) != Truncating(value, divisor))
                FAIL() << value << " / " << divisor << ": " << exact.Divide(value);
    }
}

TEST(ExactDivisor, ValuesAroundEveryQuotientStep)
{
    std::vector<int32_t> divisors = {0, 2, 5, 6, 10, 255, 256, 257, 1000, 48000, 65535, 65536, 65537,
                                     (1 << 24) - 1, 1 << 24, (1 << 24) + 1, 1 << 30, (1 << 30) + 1};
    std::mt19937 random(24);
    for (int i = 0; i < 200; ++i)
        divisors.push_back(int32_t(random() >> (random() % 31)));
    for (int32_t d = 1; d <= 2048; ++d)
        divisors.push_back(d);
    for (int32_t divisor : divisors)
        for (int32_t sign : {1, -1}) {
            const int32_t signedDivisor = divisor == INT_MIN ? divisor : sign * divisor;
            const ExactDivisor exact(signedDivisor);
            const int64_t d = divisor == 0 ? 1 : std::abs(int64_t(divisor));
            // Quotient steps n = q * d near 0 and near the range's ends.
            for (int64_t q = 0; q * d < kLimit + d; q += (q < 64 || (q + 64) * d > kLimit) ? 1 : (kLimit / d) / 64)
                for (int64_t n : {q * d - 1, q * d, q * d + 1, q * d + d - 1})
                    for (int64_t value : {n, -n}) {
                        if (value > -kLimit && value < kLimit) {
                            ASSERT_EQ(exact.Divide(int32_t(value)), Truncating(int32_t(value), signedDivisor))
                                << value << " / " << signedDivisor;
                        }
                    }
        }
}

} // namespace
