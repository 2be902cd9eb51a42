#pragma once
// x86-64 integer tier: straight-line code without loops inside a half frame.
// Bits move between registers one at a time: a shift puts the next bit in the
// carry flag and a rotate through the carry flag collects it, 8 (or 16)
// lanes at a time.
#include "drivers/kernel/streaming/dma/Unroll.h"

#include <cstdint>
#include <cstring>

namespace talvo::streaming::dma {

struct TierAsm {
    // Lowest bit of source -> lowest bit of accumulator (accumulator << 1).
    [[gnu::always_inline]] static inline void ShiftLaneIn(uint32_t& source, uint32_t& accumulator)
    {
        asm("shrl $1, %[src]\n\t"
            "rcll $1, %[acc]"
            : [src] "+r"(source), [acc] "+r"(accumulator)
            :
            : "cc");
    }

    // Highest bit of sample -> lowest bit of accumulator (accumulator << 1).
    [[gnu::always_inline]] static inline void ShiftBitOut(uint32_t& sample, uint32_t& accumulator)
    {
        asm("shll $1, %[smp]\n\t"
            "rcll $1, %[acc]"
            : [smp] "+r"(sample), [acc] "+r"(accumulator)
            :
            : "cc");
    }

    template <uint32_t Lanes, uint32_t Stride>
    [[gnu::always_inline]] static inline void Gather(const uint8_t* half, uint32_t* values)
    {
        uint32_t acc[Lanes] = {};
        Unroll<24>([&](auto k) __attribute__((always_inline)) {
            uint32_t source = 0;
            std::memcpy(&source, half + k * Stride, Stride); // little-endian lanes
            Unroll<Lanes>([&](auto b) __attribute__((always_inline)) { ShiftLaneIn(source, acc[b]); });
        });
        Unroll<Lanes>([&](auto b) __attribute__((always_inline)) { values[b] = acc[b]; });
    }

    template <uint32_t Lanes>
    static void GatherByteLanes(const uint8_t* bytes, uint32_t* values)
    {
        Gather<Lanes, 1>(bytes, values);
    }

    template <uint32_t Lanes>
    static void GatherWordLanes(const uint8_t* words, uint32_t* values)
    {
        Gather<Lanes, 2>(words, values);
    }

    template <uint32_t Lanes>
    static void ScatterLanes(const uint32_t* samples, uint8_t* bytes)
    {
        uint32_t sample[Lanes];
        Unroll<Lanes>([&](auto b) __attribute__((always_inline)) { sample[b] = samples[b]; });
        Unroll<24>([&](auto k) __attribute__((always_inline)) {
            uint32_t byte = 0;
            // Highest lane first, so lane b ends in bit b.
            Unroll<Lanes>([&](auto i) __attribute__((always_inline)) { ShiftBitOut(sample[Lanes - 1 - i], byte); });
            bytes[k] = uint8_t(byte);
        });
    }
};

} // namespace talvo::streaming::dma
