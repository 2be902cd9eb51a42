#pragma once
// Reads single pixels of a bitmap's picture, not premultiplied.
#include "platform/vstgui/CGeometry.h"

class CBitmap;

class CBitmapPixelAccess {
public:
    // The colour of the pixel at (x, y); false, and the colour untouched,
    // when the bitmap holds no picture or the point lies outside it.
    [[nodiscard]] static bool getColor(const CBitmap& bitmap, CCoord x, CCoord y, CColor& color);
};
