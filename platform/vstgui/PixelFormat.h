#pragma once
// The kit's pictures are cairo ARGB32 images: one native-endian 32-bit word
// per pixel, colour premultiplied by alpha. Converts such a pixel to a colour.
#include "platform/vstgui/CGeometry.h"

#include <cstdint>
#include <cstring>

namespace platform::vstgui {

// The pixel at column x of an image row.
inline CColor ColorOfPixel(const unsigned char* row, int32_t x)
{
    uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, sizeof pixel);
    const uint8_t a = pixel >> 24;
    if (a == 0)
        return CColor{0, 0, 0, 0};
    auto unpremultiply = [a](uint32_t c) { return static_cast<uint8_t>((c * 255 + a / 2) / a); };
    return CColor{unpremultiply((pixel >> 16) & 0xff), unpremultiply((pixel >> 8) & 0xff), unpremultiply(pixel & 0xff),
                  a};
}

} // namespace platform::vstgui
