// The vector path of the width and saturation converters (AVX2). Each routine
// converts whole blocks with vector loads and stores, and no load or store
// reaches past the caller's buffers: the word converters leave the last few
// samples to the plain loop; the packed 24-bit ones, whose 16-byte loads and
// stores cover 4 bytes beyond a block's 24, keep 10 samples from the block
// loop and finish with one block of 8 that ends exactly at the run's end
// (overlapping samples already converted, with the same values).
#include "drivers/common/SampleConverterPaths.h"

#include "drivers/common/BuildNamespace.h"
#include "drivers/common/VectorTarget.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

TALVO_COMMON_BEGIN

#if defined(__x86_64__)

namespace {

// Everything from here to the processor check is compiled for AVX2 and runs
// only where the check found it.
TALVO_VECTOR_TARGET_BEGIN("avx2")

const SampleConverterPaths& plain() { return plainSampleConverterPaths(); }

inline const uint8_t* bytesAt(const int32_t* p, int samples, int width)
{
    return reinterpret_cast<const uint8_t*>(p) + std::ptrdiff_t(samples) * width;
}
inline uint8_t* bytesAt(int32_t* p, int samples, int width)
{
    return reinterpret_cast<uint8_t*>(p) + std::ptrdiff_t(samples) * width;
}
// A packed position handed to the plain loop for the tail.
inline const int32_t* packedAt(const int32_t* p, int samples, int width)
{
    return reinterpret_cast<const int32_t*>(bytesAt(p, samples, width));
}
inline int32_t* packedAt(int32_t* p, int samples, int width)
{
    return reinterpret_cast<int32_t*>(bytesAt(p, samples, width));
}

inline __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// 8 packed 16-bit samples, sign- or zero-extended.
inline __m256i load16Signed(const uint8_t* in)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// 8 packed 24-bit samples left-justified (low byte 0). Reads 28 bytes.
inline __m256i load24Left(const uint8_t* in)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    return _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
}

// The last 8 packed 24-bit samples of a run of `count` (8 or more) ending at
// in + 3 * count, left-justified: the upper half is loaded from the run's
// last 16 bytes, its samples 4 bytes in.
inline __m256i load24LeftAtEnd(const uint8_t* in, int count)
{
    const uint8_t* block = in + 3 * (count - 8);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * count - 16));
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
}

constexpr int kPacked24Reserve = 10; // samples kept from the block loop (see the file's head)

// Runs block(i) for i = 0, Step, 2 Step, ... while a block at i leaves
// `reserve` samples of `count` (i + reserve <= count), two blocks a turn;
// answers the first sample not converted.
template <int Step, class Block> inline int forBlocks(int count, int reserve, Block&& block)
{
    int i = 0;
    for (; i + Step + reserve <= count; i += 2 * Step) {
        block(i);
        block(i + Step);
    }
    for (; i + reserve <= count; i += Step)
        block(i);
    return i;
}

void int16to32(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 2);
    const int i = forBlocks<8>(
        count, 8, [&](int j) { store8(destination + j, _mm256_slli_epi32(load16Signed(in + 2 * j), 16)); });
    plain().int16to32(destination + i, packedAt(source, i, 2), count - i);
}

void int16to32Shift(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 2);
    const int i =
        forBlocks<8>(count, 8, [&](int j) { store8(destination + j, _mm256_slli_epi32(load16Signed(in + 2 * j), 8)); });
    plain().int16to32Shift(destination + i, packedAt(source, i, 2), count - i);
}

void int24to32(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 3);
    if (count < 8)
        return plain().int24to32(destination, source, count);
    const int i =
        forBlocks<8>(count, kPacked24Reserve, [&](int j) { store8(destination + j, load24Left(in + 3 * j)); });
    plain().int24to32(destination + i, packedAt(source, i, 3), count - 8 - i); // at most one sample
    // The last 8 samples, overlapping what the blocks converted.
    store8(destination + count - 8, load24LeftAtEnd(in, count));
}

void int24to32Shift(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesAt(source, 0, 3);
    if (count < 8)
        return plain().int24to32Shift(destination, source, count);
    const int i = forBlocks<8>(count, kPacked24Reserve,
                               [&](int j) { store8(destination + j, _mm256_srai_epi32(load24Left(in + 3 * j), 8)); });
    plain().int24to32Shift(destination + i, packedAt(source, i, 3), count - 8 - i);
    store8(destination + count - 8, _mm256_srai_epi32(load24LeftAtEnd(in, count), 8));
}

void int32to16(int32_t* destination, const int32_t* source, int count)
{
    uint8_t* out = bytesAt(destination, 0, 2);
    const int i = forBlocks<16>(count, 16, [&](int j) {
        // The top halves fit 16 bits, so the saturating pack is exact.
        const __m256i a = _mm256_srai_epi32(load8(source + j), 16);
        const __m256i b = _mm256_srai_epi32(load8(source + j + 8), 16);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), packed);
    });
    plain().int32to16(packedAt(destination, i, 2), source + i, count - i);
}

void int32to24(int32_t* destination, const int32_t* source, int count)
{
    uint8_t* out = bytesAt(destination, 0, 3);
    const __m256i gather = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, //
                                            1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    if (count < 8)
        return plain().int32to24(destination, source, count);
    const int i = forBlocks<8>(count, kPacked24Reserve, [&](int j) {
        const __m256i packed = _mm256_shuffle_epi8(load8(source + j), gather);
        // The second store covers the first one's 4 spare bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j + 12), _mm256_extracti128_si256(packed, 1));
    });
    plain().int32to24(packedAt(destination, i, 3), source + i, count - 8 - i);
    // The last 8 samples, overlapping what the blocks wrote, with
    // stores of exactly 12 bytes a half.
    const int j = count - 8;
    const __m256i packed = _mm256_shuffle_epi8(load8(source + j), gather);
    const __m128i lo = _mm256_castsi256_si128(packed);
    const __m128i hi = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * j), lo);
    _mm_storeu_si32(out + 3 * j + 8, _mm_srli_si128(lo, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * j + 12), hi);
    _mm_storeu_si32(out + 3 * j + 20, _mm_srli_si128(hi, 8));
}

void int32Add(int32_t* destination, const int32_t* source, int count)
{
    const int i = forBlocks<8>(
        count, 8, [&](int j) { store8(destination + j, _mm256_add_epi32(load8(destination + j), load8(source + j))); });
    plain().int32Add(destination + i, source + i, count - i);
}

void int32Shift(int32_t* destination, const int32_t* source, int count)
{
    const int i = forBlocks<8>(count, 8, [&](int j) {
        // Division by 256 toward zero: negative values get 255 added first.
        const __m256i v = load8(source + j);
        const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 24);
        store8(destination + j, _mm256_srai_epi32(_mm256_add_epi32(v, bias), 8));
    });
    plain().int32Shift(destination + i, source + i, count - i);
}

void int32Saturate(int32_t* buffer, int count)
{
    // Clamping to the 24-bit range before the shift gives INT32_MIN below it
    // and 0x7FFFFF00 above it.
    const __m256i low = _mm256_set1_epi32(-8388608);
    const __m256i high = _mm256_set1_epi32(8388607);
    const int i = forBlocks<8>(count, 8, [&](int j) {
        store8(buffer + j, _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(load8(buffer + j), low), high), 8));
    });
    plain().int32Saturate(buffer + i, count - i);
}

// The 6-channel packers clear only what no whole frame covers: the plain
// loop clears all and then overwrites, with the same result.
void clearPartialFrame(int32_t* destination, int count, int frames)
{
    for (int i = frames * 4; i < count; ++i)
        destination[i] = 0;
}

void int32Shift6To4(int32_t* destination, const int32_t* source, int count)
{
    if (count <= 0)
        return;
    const int frames = count / 4;
    // A frame's first four words, shifted: one 16-byte load within the frame.
    for (int f = 0; f < frames; ++f) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 6 * f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * f), _mm_srai_epi32(v, 8));
    }
    clearPartialFrame(destination, count, frames);
}

void int24Shift6To4(int32_t* destination, const int32_t* source, int count)
{
    if (count <= 0)
        return;
    const uint8_t* in = bytesAt(source, 0, 1);
    const int frames = count / 4;
    // A frame's first four packed samples lie in its first 12 of 18 bytes, so
    // a 16-byte load stays within the frame; two frames a turn.
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    int f = 0;
    for (; f + 2 <= frames; f += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 18 * f));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 18 * f + 18));
        store8(destination + 4 * f, _mm256_srai_epi32(_mm256_shuffle_epi8(_mm256_set_m128i(b, a), spread), 8));
    }
    if (f < frames) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 18 * f));
        const __m128i v = _mm_shuffle_epi8(a, _mm256_castsi256_si128(spread));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * f), _mm_srai_epi32(v, 8));
    }
    clearPartialFrame(destination, count, frames);
}

TALVO_VECTOR_TARGET_END

bool processorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

const SampleConverterPaths* vectorSampleConverterPaths()
{
    static const SampleConverterPaths kAvx2{"avx2",         int16to32,     int24to32,      int16to32Shift,
                                            int24to32Shift, int32to16,     int32to24,      int32Add,
                                            int32Shift,     int32Saturate, int32Shift6To4, int24Shift6To4};
    return processorHasAvx2() ? &kAvx2 : nullptr;
}

#else

const SampleConverterPaths* vectorSampleConverterPaths() { return nullptr; }

#endif

TALVO_COMMON_END
