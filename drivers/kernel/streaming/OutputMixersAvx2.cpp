// The vector path of the output mixers (AVX2): 8 frames at a time, one vector
// per channel holding that channel's 24-bit values of the 8 frames. Each gain
// is the reciprocal form's multiply-shift (ExactDivisor.h) applied lane-wise:
// the magnitude times the multiplier in 64-bit lanes, the shift, the sign,
// the wrapping product with the numerator, the halving toward zero and the
// wrapping sum; so the results are those of the plain forms bit for bit. The
// output pairs are built from the values read at the block's start (a routed
// pair may name a pair written before it in the same frame) and stored back
// interleaved; frames after the last whole block go through the scalar
// reciprocal form.
#include "drivers/kernel/streaming/OutputMixerPaths.h"

#include "drivers/common/VectorTarget.h"
#include "drivers/kernel/streaming/ExactDivisor.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__)

namespace {

TALVO_VECTOR_TARGET_BEGIN("avx2")

constexpr uint32_t kAllBits = 0xFFFFFFFFu;
constexpr uint32_t kBlockFrames = 8;

// One gain's constants, broadcast.
struct VectorGain {
    __m256i multiplier; // 64-bit lanes
    __m128i shift;
    __m256i negativeDivisor; // all bits when the divisor is negative
    __m256i num;

    VectorGain() = default;
    explicit VectorGain(const JV_Fraction& gain)
    {
        const ExactDivisor divisor(gain.den);
        multiplier = _mm256_set1_epi64x(int64_t(divisor.Multiplier()));
        shift = _mm_cvtsi32_si128(int(divisor.Shift()));
        negativeDivisor = _mm256_set1_epi32(divisor.IsNegative() ? -1 : 0);
        num = _mm256_set1_epi32(gain.num);
    }

    // int32(Scale(x)) / 2 for 8 values.
    __m256i HalfScaled(__m256i x) const
    {
        const __m256i magnitude = _mm256_abs_epi32(x);
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(magnitude, multiplier), shift);
        const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), multiplier), shift);
        const __m256i quotient = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
        const __m256i sign = _mm256_xor_si256(_mm256_srai_epi32(x, 31), negativeDivisor);
        const __m256i signedQuotient = _mm256_sub_epi32(_mm256_xor_si256(quotient, sign), sign);
        const __m256i product = _mm256_mullo_epi32(signedQuotient, num);
        return _mm256_srai_epi32(_mm256_add_epi32(product, _mm256_srli_epi32(product, 31)), 1);
    }
};

// The channel vectors of 8 frames.
template <uint32_t Channels>
void LoadChannels(const uint32_t* frame, __m256i (&x)[Channels])
{
    if constexpr (Channels == 2) {
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame)), order);
        const __m256i b =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + 8)), order);
        x[0] = _mm256_permute2x128_si256(a, b, 0x20);
        x[1] = _mm256_permute2x128_si256(a, b, 0x31);
    } else {
        const __m256i index = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(Channels));
        for (uint32_t j = 0; j < Channels; ++j)
            x[j] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(frame + j), index, 4);
    }
    for (uint32_t j = 0; j < Channels; ++j)
        x[j] = _mm256_srai_epi32(x[j], 8);
}

// Pair p of 8 frames: left values a, right values b, stored interleaved.
template <uint32_t Channels>
void StorePair(uint32_t* frame, uint32_t pair, __m256i a, __m256i b)
{
    const __m256i lo = _mm256_unpacklo_epi32(a, b); // frames 0, 1 | 4, 5
    const __m256i hi = _mm256_unpackhi_epi32(a, b); // frames 2, 3 | 6, 7
    const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
    const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
    if constexpr (Channels == 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frame), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frame + 8), second);
    } else {
        alignas(32) uint64_t pairs[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs), first);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + 4), second);
        for (uint32_t f = 0; f < kBlockFrames; ++f)
            std::memcpy(frame + f * Channels + 2 * pair, &pairs[f], sizeof(uint64_t));
    }
}

template <uint32_t Channels, bool AnyRouteIsPairOne, OutputMixer OutputMixerPaths::*Scalar>
uint32_t Mix(uint32_t* samples, uint32_t frames, JV_Fraction* leftGains, JV_Fraction* rightGains, char* routing)
{
    constexpr uint32_t kPairs = Channels / 2;
    if (!samples || !leftGains || !rightGains || !routing)
        return kAllBits;
    const uint32_t blocks = frames / kBlockFrames;
    if (blocks > 0) {
        // The gains and routes, read once per call.
        VectorGain left[Channels];
        VectorGain right[Channels];
        for (uint32_t j = 0; j < Channels; ++j) {
            left[j] = VectorGain(leftGains[j]);
            right[j] = VectorGain(rightGains[j]);
        }
        int source[kPairs]; // -1 the mix, -2 silence, else the input pair
        for (uint32_t p = 0; p < kPairs; ++p) {
            const uint32_t route = uint8_t(routing[p]);
            source[p] = route == 0 ? -1 : AnyRouteIsPairOne ? 0 : route <= kPairs ? int(route - 1) : -2;
        }
        uint32_t* frame = samples;
        for (uint32_t b = 0; b < blocks; ++b, frame += kBlockFrames * Channels) {
            __m256i x[Channels];
            LoadChannels<Channels>(frame, x);
            __m256i halfL = _mm256_setzero_si256();
            __m256i halfR = _mm256_setzero_si256();
            for (uint32_t j = 0; j < Channels; ++j) {
                halfL = _mm256_add_epi32(halfL, left[j].HalfScaled(x[j]));
                halfR = _mm256_add_epi32(halfR, right[j].HalfScaled(x[j]));
            }
            for (uint32_t p = 0; p < kPairs; ++p) {
                __m256i a = _mm256_setzero_si256();
                __m256i c = _mm256_setzero_si256();
                if (source[p] == -1) {
                    a = _mm256_slli_epi32(halfL, 9); // the doubled sum, shifted back
                    c = _mm256_slli_epi32(halfR, 9);
                } else if (source[p] >= 0) {
                    a = _mm256_slli_epi32(x[2 * source[p]], 8);
                    c = _mm256_slli_epi32(x[2 * source[p] + 1], 8);
                }
                StorePair<Channels>(frame, p, a, c);
            }
        }
    }
    if (const uint32_t rest = frames % kBlockFrames)
        (reciprocalOutputMixers().*Scalar)(samples + blocks * kBlockFrames * Channels, rest, leftGains, rightGains,
                                           routing);
    return kAllBits;
}

TALVO_VECTOR_TARGET_END

} // namespace

const OutputMixerPaths* vectorOutputMixers()
{
    static const OutputMixerPaths kAvx2{
        Mix<2, true, &OutputMixerPaths::mix2>,
        Mix<4, false, &OutputMixerPaths::mix4>,
        Mix<6, false, &OutputMixerPaths::mix6>,
    };
    return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

#else

const OutputMixerPaths* vectorOutputMixers() { return nullptr; }

#endif
