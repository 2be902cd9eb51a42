#pragma once
// Samples inside the simulated devices are 32-bit signed values with the
// sample left-aligned (a 24-bit value in bits 31-8). On the wire a Type I PCM
// subframe holds the top bytes of that value, little-endian.
#include "sim/usb/DescriptorBuilder.h"

#include <cstdint>

namespace sim {

inline void EncodeSample(int32_t value, uint8_t subframeBytes, uint8_t* out)
{
    uint32_t v = uint32_t(value) >> (32 - 8 * subframeBytes);
    for (uint8_t i = 0; i < subframeBytes; ++i)
        out[i] = uint8_t(v >> (8 * i));
}

inline int32_t DecodeSample(const uint8_t* in, uint8_t subframeBytes, uint8_t bits)
{
    uint32_t v = 0;
    for (uint8_t i = 0; i < subframeBytes; ++i)
        v |= uint32_t(in[i]) << (8 * i);
    v <<= 32 - 8 * subframeBytes;
    if (bits && bits < 32)
        v &= ~((1u << (32 - bits)) - 1); // bits below the resolution carry nothing
    return int32_t(v);
}

} // namespace sim
