#pragma once
// x86-64 vector tier (SSE2). Decoders reverse the byte order of the transport
// bytes, shift the wanted lane into each byte's top bit and collect the bits
// with a move-mask; encoders transpose the bytes of 8 samples with unpack
// instructions and collect each bit plane with a move-mask.
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace talvo::streaming::dma {

struct TierSse {
    // Byte j of the result = byte 15-j of x.
    static inline __m128i Reverse16(__m128i x)
    {
        x = _mm_shuffle_epi32(x, 0x1B);
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    }

    // Byte j of the result = byte 7-j of x, for j < 8.
    static inline __m128i Reverse8(__m128i x)
    {
        x = _mm_shufflelo_epi16(x, 0x1B);
        return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    }

    // head = transport bytes 0-15, tail = bytes 16-23 (low half). Lane b of
    // byte k becomes bit 23-k of values[b].
    template <uint32_t Lanes>
    static inline void GatherLanes(__m128i head, __m128i tail, uint32_t* values)
    {
        static_assert(Lanes <= 8);
        if constexpr (Lanes > 0) {
            // Start with the highest lane wanted in each byte's top bit.
            const __m128i count = _mm_cvtsi32_si128(int(8 - Lanes));
            __m128i h = _mm_sll_epi16(Reverse16(head), count);
            __m128i t = _mm_sll_epi16(Reverse8(tail), count);
            for (uint32_t i = Lanes; i-- > 0;) {
                values[i] = uint32_t(_mm_movemask_epi8(h)) << 8 | (uint32_t(_mm_movemask_epi8(t)) & 0xFFu);
                h = _mm_slli_epi16(h, 1);
                t = _mm_slli_epi16(t, 1);
            }
        }
    }

    template <uint32_t Lanes>
    static void GatherByteLanes(const uint8_t* bytes, uint32_t* values)
    {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
        GatherLanes<Lanes>(head, tail, values);
    }

    template <uint32_t Lanes>
    static void GatherWordLanes(const uint8_t* words, uint32_t* values)
    {
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 16));
        const __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 32));
        const __m128i lowByte = _mm_set1_epi16(0xFF);
        const __m128i zero = _mm_setzero_si128();
        // Lanes 0-7 live in the words' low bytes, lanes 8-15 in their high bytes.
        const __m128i lowHead = _mm_packus_epi16(_mm_and_si128(w0, lowByte), _mm_and_si128(w1, lowByte));
        const __m128i lowTail = _mm_packus_epi16(_mm_and_si128(w2, lowByte), zero);
        GatherLanes<(Lanes < 8 ? Lanes : 8)>(lowHead, lowTail, values);
        if constexpr (Lanes > 8) {
            const __m128i highHead = _mm_packus_epi16(_mm_srli_epi16(w0, 8), _mm_srli_epi16(w1, 8));
            const __m128i highTail = _mm_packus_epi16(_mm_srli_epi16(w2, 8), zero);
            GatherLanes<Lanes - 8>(highHead, highTail, values + 8);
        }
    }

    template <uint32_t Lanes>
    static void ScatterLanes(const uint32_t* samples, uint8_t* bytes)
    {
        static_assert(Lanes <= 8);
        alignas(16) uint32_t lane[8] = {};
        for (uint32_t b = 0; b < Lanes; ++b)
            lane[b] = samples[b];
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(lane));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(lane + 4));
        // Transpose: byte i of sample j -> byte 8*i + j.
        const __m128i t1 = _mm_unpacklo_epi8(a, b);
        const __m128i t2 = _mm_unpackhi_epi8(a, b);
        const __m128i u1 = _mm_unpacklo_epi8(t1, t2);
        const __m128i u2 = _mm_unpackhi_epi8(t1, t2);
        __m128i low = _mm_unpacklo_epi8(u1, u2);  // bytes 0 | bytes 1 of the 8 samples
        __m128i high = _mm_unpackhi_epi8(u1, u2); // bytes 2 | bytes 3
        uint8_t out[24];
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t top = uint32_t(_mm_movemask_epi8(high));
            out[k] = uint8_t(top >> 8);                                     // bit 31-k
            out[8 + k] = uint8_t(top);                                      // bit 23-k
            out[16 + k] = uint8_t(uint32_t(_mm_movemask_epi8(low)) >> 8);   // bit 15-k
            high = _mm_slli_epi16(high, 1);
            low = _mm_slli_epi16(low, 1);
        }
        std::memcpy(bytes, out, sizeof out);
    }
};

} // namespace talvo::streaming::dma
