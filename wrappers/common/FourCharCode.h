#pragma once
// Four-character codes: 32-bit values with the first character in the most
// significant byte ('aumu' is 0x61756D75).
#include <cstdint>
#include <string>

namespace wrappers {

constexpr uint32_t MakeFourCC(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// The four characters of a code, first character first.
inline std::string FourCCText(uint32_t code)
{
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

} // namespace wrappers
