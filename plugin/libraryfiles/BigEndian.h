#pragma once
// Big-endian 16- and 32-bit numbers in byte buffers; each answers the
// position behind what it read or wrote. The caller makes sure the bytes are
// there.
#include <cstdint>

namespace talvo::bytes {

inline const uint8_t* ReadBig16(const uint8_t* p, uint16_t& value)
{
    value = static_cast<uint16_t>(p[0] << 8 | p[1]);
    return p + 2;
}

inline const uint8_t* ReadBig32(const uint8_t* p, uint32_t& value)
{
    value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return p + 4;
}

inline uint8_t* WriteBig16(uint8_t* p, uint16_t value)
{
    *p++ = static_cast<uint8_t>(value >> 8);
    *p++ = static_cast<uint8_t>(value);
    return p;
}

inline uint8_t* WriteBig32(uint8_t* p, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        *p++ = static_cast<uint8_t>(value >> shift);
    return p;
}

} // namespace talvo::bytes
