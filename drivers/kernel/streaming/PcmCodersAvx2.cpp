// The vector path of the ordered PCM coders (AVX2). A block is the smallest
// run of whole frames that fills whole vectors of 8 samples (8 samples for
// frames of 1, 2 or 4 channels, 24 for 6). Per vector of 8 wire samples one
// byte shuffle turns packed wire bytes into internal words (or back), and one
// lane permutation per source vector puts the samples of a block into wire or
// internal channel order. Loads and stores cover exactly a block's bytes, so
// nothing outside the caller's buffers is touched; the frames after the last
// whole block go through the plain loop.
#include "drivers/kernel/streaming/PcmCoderPaths.h"

#include "drivers/common/VectorTarget.h"

#include <cstddef>
#include <numeric>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__)

namespace {

// Everything from here to the processor check is compiled for AVX2 and runs
// only where the check found it.
TALVO_VECTOR_TARGET_BEGIN("avx2")

// The compile-time tables of one layout's vector path.
template <class L>
struct Plan {
    static constexpr uint32_t kWidth = L::Format::kBytes; // wire bytes per sample: 2, 3 or 4
    static constexpr uint32_t kBlock = std::lcm(L::kFrame, 8u); // samples per block
    static constexpr uint32_t kVectors = kBlock / 8;
    static constexpr uint32_t kBlockFrames = kBlock / L::kFrame;

    // Internal index of the sample at wire position p of a block.
    static constexpr uint32_t InternalOf(uint32_t p) { return p / L::kFrame * L::kFrame + L::kSlot[p % L::kFrame]; }

    static constexpr bool IsPermutation()
    {
        bool seen[L::kFrame] = {};
        for (uint32_t s = 0; s < L::kFrame; ++s) {
            if (seen[L::kSlot[s]])
                return false;
            seen[L::kSlot[s]] = true;
        }
        return true;
    }

    struct Order {
        uint32_t source[kBlock]; // flat source index of each output sample
        bool identity;
    };
    static constexpr Order WireOrder() // wire position p <- internal sample
    {
        Order o{};
        o.identity = true;
        for (uint32_t p = 0; p < kBlock; ++p) {
            o.source[p] = InternalOf(p);
            o.identity = o.identity && o.source[p] == p;
        }
        return o;
    }
    static constexpr Order InternalOrder() // internal sample <- wire position p
    {
        Order o{};
        o.identity = true;
        for (uint32_t p = 0; p < kBlock; ++p) {
            o.source[InternalOf(p)] = p;
            o.identity = o.identity && InternalOf(p) == p;
        }
        return o;
    }

    // Byte shuffles within a 128-bit lane of 4 samples.
    struct Shuffle {
        alignas(32) int8_t bytes[32];
    };
    static constexpr Shuffle Decoding() // wire bytes at the lane's start -> words
    {
        Shuffle m{};
        for (uint32_t lane = 0; lane < 2; ++lane)
            for (uint32_t t = 0; t < 4; ++t)
                for (uint32_t b = 0; b < 4; ++b) {
                    int8_t from = -1;
                    for (uint32_t i = 0; i < kWidth; ++i)
                        if (L::Format::kByte[i] == b)
                            from = int8_t(t * kWidth + i);
                    m.bytes[16 * lane + 4 * t + b] = from;
                }
        return m;
    }
    static constexpr Shuffle Encoding() // words -> wire bytes at the lane's start
    {
        Shuffle m{};
        for (uint32_t lane = 0; lane < 2; ++lane)
            for (uint32_t o = 0; o < 16; ++o)
                m.bytes[16 * lane + o] = o < 4 * kWidth ? int8_t(o / kWidth * 4 + L::Format::kByte[o % kWidth]) : -1;
        return m;
    }

    // One output vector's lanes from one source vector.
    struct Gather {
        alignas(32) int32_t index[8];
        alignas(32) int32_t mask[8];
        bool used;
    };
    struct Gathers {
        Gather from[kVectors][kVectors]; // [output vector][source vector]
    };
    static constexpr Gathers GathersOf(const Order& order)
    {
        Gathers g{};
        for (uint32_t k = 0; k < kVectors; ++k)
            for (uint32_t l = 0; l < 8; ++l) {
                const uint32_t s = order.source[8 * k + l];
                Gather& from = g.from[k][s / 8];
                from.index[l] = int32_t(s % 8);
                from.mask[l] = -1;
                from.used = true;
            }
        return g;
    }

    static constexpr Order kToWire = WireOrder();
    static constexpr Order kToInternal = InternalOrder();
    static constexpr Gathers kToWireGathers = GathersOf(kToWire);
    static constexpr Gathers kToInternalGathers = GathersOf(kToInternal);
    static constexpr Shuffle kDecoding = Decoding();
    static constexpr Shuffle kEncoding = Encoding();
};

inline __m256i load8(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// out[k] = the lanes of in[] the gathers name.
template <uint32_t V, class Gathers>
inline void reorder(const __m256i (&in)[V], __m256i (&out)[V], const Gathers& gathers)
{
    for (uint32_t k = 0; k < V; ++k) {
        __m256i result = _mm256_setzero_si256();
        for (uint32_t j = 0; j < V; ++j) {
            const auto& from = gathers.from[k][j];
            if (!from.used)
                continue;
            const __m256i picked = _mm256_permutevar8x32_epi32(in[j], load8(from.index));
            result = _mm256_blendv_epi8(result, picked, load8(from.mask));
        }
        out[k] = result;
    }
}

// 8 wire samples of `width` bytes into the two lanes, 4 at each lane's start.
template <uint32_t Width>
inline __m256i loadWire(const uint8_t* wire)
{
    if constexpr (Width == 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wire));
        return _mm256_permute4x64_epi64(_mm256_castsi128_si256(v), 0x54); // qwords 0, 1 | 1, 1
    } else if constexpr (Width == 3) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wire));
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wire + 16));
        return _mm256_permutevar8x32_epi32(_mm256_set_m128i(hi, lo), _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
    } else {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wire));
    }
}

// The 4 wire samples at each lane's start, stored as 8 packed samples.
template <uint32_t Width>
inline void storeWire(uint8_t* wire, __m256i v)
{
    if constexpr (Width == 2) {
        const __m256i packed = _mm256_permute4x64_epi64(v, 0x08); // qwords 0, 2
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wire), _mm256_castsi256_si128(packed));
    } else if constexpr (Width == 3) {
        const __m256i packed = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wire), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(wire + 16), _mm256_extracti128_si256(packed, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(wire), v);
    }
}

template <class L, PcmFrameDecoder PcmCoderPaths::*Plain>
void decodeFrames(int32_t* samples, const uint8_t* wire, uint32_t frames)
{
    using P = Plan<L>;
    static_assert(P::IsPermutation(), "a decoder fills every channel of a frame once");
    constexpr uint32_t V = P::kVectors;
    const __m256i shuffle = load8(P::kDecoding.bytes);
    uint32_t blocks = frames / P::kBlockFrames;
    for (; blocks > 0; --blocks) {
        __m256i words[V];
        for (uint32_t k = 0; k < V; ++k, wire += 8 * P::kWidth)
            words[k] = _mm256_shuffle_epi8(loadWire<P::kWidth>(wire), shuffle);
        __m256i ordered[V];
        if constexpr (P::kToInternal.identity)
            for (uint32_t k = 0; k < V; ++k)
                ordered[k] = words[k];
        else
            reorder(words, ordered, P::kToInternalGathers);
        for (uint32_t k = 0; k < V; ++k, samples += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples), ordered[k]);
    }
    if (const uint32_t rest = frames % P::kBlockFrames)
        (plainPcmCoderPaths().*Plain)(samples, wire, rest);
}

template <class L, PcmFrameEncoder PcmCoderPaths::*Plain>
void encodeFrames(uint8_t* wire, const int32_t* samples, uint32_t frames)
{
    using P = Plan<L>;
    constexpr uint32_t V = P::kVectors;
    const __m256i shuffle = load8(P::kEncoding.bytes);
    uint32_t blocks = frames / P::kBlockFrames;
    for (; blocks > 0; --blocks) {
        __m256i words[V];
        for (uint32_t k = 0; k < V; ++k, samples += 8)
            words[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples));
        __m256i ordered[V];
        if constexpr (P::kToWire.identity)
            for (uint32_t k = 0; k < V; ++k)
                ordered[k] = words[k];
        else
            reorder(words, ordered, P::kToWireGathers);
        for (uint32_t k = 0; k < V; ++k, wire += 8 * P::kWidth)
            storeWire<P::kWidth>(wire, _mm256_shuffle_epi8(ordered[k], shuffle));
    }
    if (const uint32_t rest = frames % P::kBlockFrames)
        (plainPcmCoderPaths().*Plain)(wire, samples, rest);
}

TALVO_VECTOR_TARGET_END

bool hasAvx2()
{
    return __builtin_cpu_supports("avx2");
}

} // namespace

const PcmCoderPaths* vectorPcmCoderPaths()
{
#define TALVO_PCM_VECTOR_DECODER(name, ...) decodeFrames<__VA_ARGS__, &PcmCoderPaths::name>,
#define TALVO_PCM_VECTOR_ENCODER(name, ...) encodeFrames<__VA_ARGS__, &PcmCoderPaths::name>,
    static const PcmCoderPaths kAvx2{"avx2", TALVO_PCM_ORDERED_DECODERS(TALVO_PCM_VECTOR_DECODER)
                                                 TALVO_PCM_ORDERED_ENCODERS(TALVO_PCM_VECTOR_ENCODER)};
#undef TALVO_PCM_VECTOR_DECODER
#undef TALVO_PCM_VECTOR_ENCODER
    return hasAvx2() ? &kAvx2 : nullptr;
}

#else

const PcmCoderPaths* vectorPcmCoderPaths() { return nullptr; }

#endif
