/*
 * Converts between 24 transport bytes or words and one 32-bit value per lane, most significant bit
 * first. Gathering leaves the bits in bits 23-0, whereas scattering reads them from bits 31-8, so
 * the two are not direct inverses.
 */
#pragma once
// Portable tier: bit by bit, one loop per bit and lane.
#include <cstdint>

namespace talvo::streaming::dma {

struct TierC {
    template <uint32_t Lanes>
    static void GatherByteLanes(const uint8_t* bytes, uint32_t* values)
    {
        for (uint32_t b = 0; b < Lanes; ++b) {
            uint32_t value = 0;
            for (uint32_t k = 0; k < 24; ++k)
                value = (value << 1) | ((bytes[k] >> b) & 1u);
            values[b] = value;
        }
    }

    template <uint32_t Lanes>
    static void GatherWordLanes(const uint8_t* words, uint32_t* values)
    {
        for (uint32_t b = 0; b < Lanes; ++b) {
            uint32_t value = 0;
            for (uint32_t k = 0; k < 24; ++k) {
                // Joining the low byte first works on any host: bytes 0x01, 0x80 give 0x8001,
                // which sets lanes 0 and 15.
                const uint32_t word = uint32_t(words[2 * k]) | uint32_t(words[2 * k + 1]) << 8;
                value = (value << 1) | ((word >> b) & 1u);
            }
            values[b] = value;
        }
    }

    template <uint32_t Lanes>
    static void ScatterLanes(const uint32_t* samples, uint8_t* bytes)
    {
        for (uint32_t k = 0; k < 24; ++k) {
            uint32_t byte = 0;
            for (uint32_t b = 0; b < Lanes; ++b)
                byte |= ((samples[b] >> (31 - k)) & 1u) << b;
            bytes[k] = uint8_t(byte);
        }
    }
};

} // namespace talvo::streaming::dma
