// The wide vector path of the packed 24-bit converters (AVX-512 with byte
// permutes, x86-64 only): 16 samples a turn, each one masked load, one byte
// permute and one store, and the last samples of a run with the same three
// under masks that cover exactly the run's bytes, so nothing outside the
// caller's buffers is read or written and no call is left for a tail. The
// other converters are the AVX2 path's (or the plain loops').
#include "drivers/common/SampleConverterPaths.h"

#include "drivers/common/VectorTarget.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

TALVO_COMMON_BEGIN

#if defined(__x86_64__)

namespace {

TALVO_VECTOR_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512vbmi")

struct ByteIndex {
    alignas(64) int8_t bytes[64];
};
// Byte b of 32-bit sample i takes packed byte 3 i + b - 1 (b = 1..3); byte 0
// stays 0 (the sample is left-justified).
constexpr ByteIndex widening()
{
    ByteIndex index{};
    for (int o = 0; o < 64; ++o)
        index.bytes[o] = int8_t(o % 4 == 0 ? 0 : o / 4 * 3 + o % 4 - 1);
    return index;
}
// Packed byte 3 i + k takes byte k + 1 of 32-bit sample i.
constexpr ByteIndex narrowing()
{
    ByteIndex index{};
    for (int o = 0; o < 64; ++o)
        index.bytes[o] = int8_t(o < 48 ? o / 3 * 4 + o % 3 + 1 : 0);
    return index;
}
constexpr ByteIndex kWidening = widening();
constexpr ByteIndex kNarrowing = narrowing();
inline __m512i widenIndex() { return _mm512_load_si512(kWidening.bytes); }
inline __m512i narrowIndex() { return _mm512_load_si512(kNarrowing.bytes); }
constexpr __mmask64 kHighBytes = 0xEEEEEEEEEEEEEEEEull; // bytes 1-3 of every word
constexpr __mmask64 kPackedBlock = (__mmask64(1) << 48) - 1; // 16 packed samples

void int24to32(int32_t* destination, const int32_t* source, int count)
{
    const auto* in = reinterpret_cast<const uint8_t*>(source);
    const __m512i index = widenIndex();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i packed = _mm512_maskz_loadu_epi8(kPackedBlock, in + 3 * i);
        _mm512_storeu_si512(destination + i, _mm512_maskz_permutexvar_epi8(kHighBytes, index, packed));
    }
    if (const int rest = count - i; rest > 0) {
        const __m512i packed = _mm512_maskz_loadu_epi8((__mmask64(1) << (3 * rest)) - 1, in + 3 * i);
        _mm512_mask_storeu_epi32(destination + i, __mmask16((1u << rest) - 1),
                                 _mm512_maskz_permutexvar_epi8(kHighBytes, index, packed));
    }
}

void int32to24(int32_t* destination, const int32_t* source, int count)
{
    auto* out = reinterpret_cast<uint8_t*>(destination);
    const __m512i index = narrowIndex();
    int i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_mask_storeu_epi8(out + 3 * i, kPackedBlock,
                                _mm512_maskz_permutexvar_epi8(~__mmask64(0), index, _mm512_loadu_si512(source + i)));
    if (const int rest = count - i; rest > 0) {
        const __m512i words = _mm512_maskz_loadu_epi32(__mmask16((1u << rest) - 1), source + i);
        _mm512_mask_storeu_epi8(out + 3 * i, (__mmask64(1) << (3 * rest)) - 1,
                                _mm512_maskz_permutexvar_epi8(~__mmask64(0), index, words));
    }
}

TALVO_VECTOR_TARGET_END

bool processorHasWideBytePermutes()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}

} // namespace

const SampleConverterPaths* wideVectorSampleConverterPaths()
{
    if (!processorHasWideBytePermutes())
        return nullptr;
    static const SampleConverterPaths kWide = [] {
        const SampleConverterPaths* avx2 = vectorSampleConverterPaths();
        SampleConverterPaths paths = avx2 ? *avx2 : plainSampleConverterPaths();
        paths.name = "avx512";
        paths.int24to32 = int24to32;
        paths.int32to24 = int32to24;
        return paths;
    }();
    return &kWide;
}

#else

const SampleConverterPaths* wideVectorSampleConverterPaths() { return nullptr; }

#endif

TALVO_COMMON_END
