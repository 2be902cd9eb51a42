// The vector path of the width and saturation converters (AVX2). Each routine
// converts whole blocks with vector loads and stores and leaves the last few
// samples to the plain loop, so no load or store reaches past the caller's
// buffers: the packed 24-bit blocks keep 10 samples in hand, since their
// 16-byte loads and stores cover 4 bytes beyond the block's 24.
#include "drivers/common/SampleConverterPaths.h"

#include "drivers/common/BuildNamespace.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

TALVO_COMMON_BEGIN

#if defined(__x86_64__)

namespace {

#define TALVO_AVX2 __attribute__((target("avx2")))

const SampleConverterPaths& plain() { return plainSampleConverterPaths(); }

inline const uint8_t* bytesAt(const int32_t* p, int samples, int width)
{
    return reinterpret_cast<const uint8_t*>(p) + ptrdiff_t(samples) * width;
}
inline uint8_t* bytesAt(int32_t* p, int samples, int width) { return reinterpret_cast<uint8_t*>(p) + ptrdiff_t(samples) * width; }
// A packed position handed to the plain loop for the tail.
inline const int32_t* packedAt(const int32_t* p, int samples, int width)
{
    return reinterpret_cast<const int32_t*>(bytesAt(p, samples, width));
}
inline int32_t* packedAt(int32_t* p, int samples, int width) { return reinterpret_cast<int32_t*>(bytesAt(p, samples, width)); }

TALVO_AVX2 inline __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
TALVO_AVX2 inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// 8 packed 16-bit samples, sign- or zero-extended.
TALVO_AVX2 inline __m256i load16Signed(const uint8_t* in)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// 8 packed 24-bit samples left-justified (low byte 0). Reads 28 bytes.
TALVO_AVX2 inline __m256i load24Left(const uint8_t* in)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    return _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
}

constexpr int kPacked24Reserve = 10; // samples left to the plain loop (see the file's head)

TALVO_AVX2 void int16to32(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 2);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        store8(destination + i, _mm256_slli_epi32(load16Signed(in + 2 * i), 16));
    plain().int16to32(destination + i, packedAt(source, i, 2), count - i);
}

TALVO_AVX2 void int16to32Shift(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 2);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        store8(destination + i, _mm256_slli_epi32(load16Signed(in + 2 * i), 8));
    plain().int16to32Shift(destination + i, packedAt(source, i, 2), count - i);
}

TALVO_AVX2 void int24to32(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 3);
    int i = 0;
    for (; i + kPacked24Reserve <= count; i += 8)
        store8(destination + i, load24Left(in + 3 * i));
    plain().int24to32(destination + i, packedAt(source, i, 3), count - i);
}

TALVO_AVX2 void int24to32Shift(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 3);
    int i = 0;
    for (; i + kPacked24Reserve <= count; i += 8)
        store8(destination + i, _mm256_srai_epi32(load24Left(in + 3 * i), 8));
    plain().int24to32Shift(destination + i, packedAt(source, i, 3), count - i);
}

TALVO_AVX2 void int32to16(int32_t* destination, const int32_t* source, int count)
{
    uint8_t* out = bytesAt(destination, 0, 2);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        // The top halves fit 16 bits, so the saturating pack is exact.
        const __m256i a = _mm256_srai_epi32(load8(source + i), 16);
        const __m256i b = _mm256_srai_epi32(load8(source + i + 8), 16);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), packed);
    }
    plain().int32to16(packedAt(destination, i, 2), source + i, count - i);
}

TALVO_AVX2 void int32to24(int32_t* destination, const int32_t* source, int count)
{
    uint8_t* out = bytesAt(destination, 0, 3);
    const __m256i gather = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, //
                                            1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    int i = 0;
    for (; i + kPacked24Reserve <= count; i += 8) {
        const __m256i packed = _mm256_shuffle_epi8(load8(source + i), gather);
        // The second store covers the first one's 4 spare bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 12), _mm256_extracti128_si256(packed, 1));
    }
    plain().int32to24(packedAt(destination, i, 3), source + i, count - i);
}

TALVO_AVX2 void int32Add(int32_t* destination, const int32_t* source, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        store8(destination + i, _mm256_add_epi32(load8(destination + i), load8(source + i)));
    plain().int32Add(destination + i, source + i, count - i);
}

TALVO_AVX2 void int32Shift(int32_t* destination, const int32_t* source, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Division by 256 toward zero: negative values get 255 added first.
        const __m256i v = load8(source + i);
        const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 24);
        store8(destination + i, _mm256_srai_epi32(_mm256_add_epi32(v, bias), 8));
    }
    plain().int32Shift(destination + i, source + i, count - i);
}

TALVO_AVX2 void int32Saturate(int32_t* buffer, int count)
{
    // Clamping to the 24-bit range before the shift gives INT32_MIN below it
    // and 0x7FFFFF00 above it.
    const __m256i low = _mm256_set1_epi32(-8388608);
    const __m256i high = _mm256_set1_epi32(8388607);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        store8(buffer + i, _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(load8(buffer + i), low), high), 8));
    plain().int32Saturate(buffer + i, count - i);
}

bool processorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

const SampleConverterPaths* vectorSampleConverterPaths()
{
    static const SampleConverterPaths kAvx2{"avx2",          int16to32,  int24to32, int16to32Shift, int24to32Shift,
                                            int32to16,       int32to24,  int32Add,  int32Shift,     int32Saturate};
    return processorHasAvx2() ? &kAvx2 : nullptr;
}

#else

const SampleConverterPaths* vectorSampleConverterPaths() { return nullptr; }

#endif

TALVO_COMMON_END
