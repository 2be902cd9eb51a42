// The wide vector path of the ordered PCM coders (AVX-512 with byte permutes).
// A block is the smallest run of whole frames that fills whole vectors of 16
// samples (16 samples for frames of 1, 2 or 4 channels, 48 for 6). Per vector
// of 16 internal samples (decoding) or 16 wire samples (encoding) one two-
// source byte permute takes every byte from a window of 128 bytes of the
// block, putting bytes and channels in order at once; bytes that no wire
// byte fills are zeroed by the permute's mask. Window loads and stores are
// masked to the block's bytes, so nothing outside the caller's buffers is
// touched; the frames after the last whole block go through the plain loop.
#include "drivers/kernel/streaming/PcmCoderPaths.h"

#include "drivers/common/VectorTarget.h"

#include <cstddef>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__)

namespace {

TALVO_VECTOR_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512vbmi")

template <class L>
struct WidePlan {
    static constexpr uint32_t kWidth = L::Format::kBytes; // wire bytes per sample
    static constexpr uint32_t kBlock = std::lcm(L::kFrame, 16u); // samples per block
    static constexpr uint32_t kVectors = kBlock / 16;
    static constexpr uint32_t kBlockFrames = kBlock / L::kFrame;
    static constexpr uint32_t kWireBytes = kBlock * kWidth;

    // Internal index of the sample at wire position p of a block.
    static constexpr uint32_t InternalOf(uint32_t p) { return p / L::kFrame * L::kFrame + L::kSlot[p % L::kFrame]; }

    struct Step {
        alignas(64) int8_t index[64];
        uint64_t keep; // bytes the permute fills
        uint32_t start; // the window's first byte in the block (wire bytes or sample bytes)
        uint64_t low, high; // the window's two loads (decoding)
    };
    struct Steps {
        Step step[kVectors];
        bool fits; // every byte within its window
    };

    static constexpr uint64_t BytesFrom(uint32_t first, uint32_t end) // mask of bytes [0, min(64, end - first))
    {
        if (end <= first)
            return 0;
        const uint32_t n = end - first >= 64 ? 64 : end - first;
        return n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    }

    // Internal vector k <- wire bytes.
    static constexpr Steps Decoding()
    {
        Steps steps{};
        steps.fits = true;
        for (uint32_t k = 0; k < kVectors; ++k) {
            Step& step = steps.step[k];
            uint32_t wireOf[16] = {};
            uint32_t first = kWireBytes;
            for (uint32_t i = 0; i < 16; ++i) {
                for (uint32_t p = 0; p < kBlock; ++p)
                    if (InternalOf(p) == 16 * k + i)
                        wireOf[i] = p;
                first = wireOf[i] * kWidth < first ? wireOf[i] * kWidth : first;
            }
            step.start = first;
            step.low = BytesFrom(first, kWireBytes);
            step.high = BytesFrom(first + 64, kWireBytes);
            for (uint32_t i = 0; i < 16; ++i)
                for (uint32_t b = 0; b < 4; ++b)
                    for (uint32_t w = 0; w < kWidth; ++w)
                        if (L::Format::kByte[w] == b) {
                            const uint32_t at = wireOf[i] * kWidth + w - first;
                            steps.fits = steps.fits && at < 128;
                            step.index[4 * i + b] = int8_t(at & 127);
                            step.keep |= uint64_t(1) << (4 * i + b);
                        }
        }
        return steps;
    }

    // Wire vector k (16 wire samples) <- sample bytes.
    static constexpr Steps Encoding()
    {
        Steps steps{};
        steps.fits = true;
        for (uint32_t k = 0; k < kVectors; ++k) {
            Step& step = steps.step[k];
            uint32_t first = kBlock;
            for (uint32_t p = 16 * k; p < 16 * k + 16; ++p)
                first = InternalOf(p) < first ? InternalOf(p) : first;
            // Two whole vectors of samples within the block (one for a block
            // of 16).
            if (kBlock >= 32 && first > kBlock - 32)
                first = kBlock - 32;
            if (kBlock < 32)
                first = 0;
            step.start = first * 4;
            for (uint32_t q = 0; q < 16 * kWidth; ++q) {
                const uint32_t p = 16 * k + q / kWidth;
                const uint32_t at = 4 * (InternalOf(p) - first) + L::Format::kByte[q % kWidth];
                steps.fits = steps.fits && at < (kBlock < 32 ? 64u : 128u);
                step.index[q] = int8_t(at & 127);
                step.keep |= uint64_t(1) << q;
            }
        }
        return steps;
    }

    static constexpr Steps kDecoding = Decoding();
    static constexpr Steps kEncoding = Encoding();
};

template <class L, PcmFrameDecoder PcmCoderPaths::*Plain>
void decodeFrames(int32_t* samples, const uint8_t* wire, uint32_t frames)
{
    using P = WidePlan<L>;
    static_assert(P::kDecoding.fits, "every wire byte of a vector lies within its window");
    for (uint32_t blocks = frames / P::kBlockFrames; blocks > 0; --blocks) {
        for (uint32_t k = 0; k < P::kVectors; ++k, samples += 16) {
            const auto& step = P::kDecoding.step[k];
            const __m512i low = _mm512_maskz_loadu_epi8(step.low, wire + step.start);
            const __m512i high = step.high ? _mm512_maskz_loadu_epi8(step.high, wire + step.start + 64) : low;
            const __m512i index = _mm512_load_si512(step.index);
            _mm512_storeu_si512(samples, _mm512_maskz_permutex2var_epi8(step.keep, low, index, high));
        }
        wire += P::kWireBytes;
    }
    if (const uint32_t rest = frames % P::kBlockFrames)
        (plainPcmCoderPaths().*Plain)(samples, wire, rest);
}

template <class L, PcmFrameEncoder PcmCoderPaths::*Plain>
void encodeFrames(uint8_t* wire, const int32_t* samples, uint32_t frames)
{
    using P = WidePlan<L>;
    static_assert(P::kEncoding.fits, "every sample byte of a vector lies within its window");
    constexpr uint64_t kStored = P::BytesFrom(0, 16 * P::kWidth);
    for (uint32_t blocks = frames / P::kBlockFrames; blocks > 0; --blocks) {
        for (uint32_t k = 0; k < P::kVectors; ++k, wire += 16 * P::kWidth) {
            const auto& step = P::kEncoding.step[k];
            const auto* window = reinterpret_cast<const uint8_t*>(samples) + step.start;
            const __m512i low = _mm512_loadu_si512(window);
            const __m512i high = P::kBlock >= 32 ? _mm512_loadu_si512(window + 64) : low;
            const __m512i index = _mm512_load_si512(step.index);
            _mm512_mask_storeu_epi8(wire, kStored, _mm512_permutex2var_epi8(low, index, high));
        }
        samples += P::kBlock;
    }
    if (const uint32_t rest = frames % P::kBlockFrames)
        (plainPcmCoderPaths().*Plain)(wire, samples, rest);
}

TALVO_VECTOR_TARGET_END

bool hasWideBytePermutes()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}

} // namespace

const PcmCoderPaths* wideVectorPcmCoderPaths()
{
#define TALVO_PCM_WIDE_DECODER(name, ...) decodeFrames<__VA_ARGS__, &PcmCoderPaths::name>,
#define TALVO_PCM_WIDE_ENCODER(name, ...) encodeFrames<__VA_ARGS__, &PcmCoderPaths::name>,
    static const PcmCoderPaths kAvx512{"avx512", TALVO_PCM_ORDERED_DECODERS(TALVO_PCM_WIDE_DECODER)
                                                     TALVO_PCM_ORDERED_ENCODERS(TALVO_PCM_WIDE_ENCODER)};
#undef TALVO_PCM_WIDE_DECODER
#undef TALVO_PCM_WIDE_ENCODER
    return hasWideBytePermutes() ? &kAvx512 : nullptr;
}

#else

const PcmCoderPaths* wideVectorPcmCoderPaths() { return nullptr; }

#endif
