/*
 * Measures a strip image by its marker pixels and then answers character and text widths from what
 * it stored. scan settles the band height and glyph count before the widths, because each band's
 * top row is found at a multiple of that height. glyphOf checks against the count, and stringWidth
 * indexes the widths only through glyphOf, so the count and the vector's size must stay equal.
 */
#include "framework/graphics/GlyphStrip.h"

#include <algorithm>
#include <climits>

namespace Morvex::Graphics {

namespace {

// The rightmost column of row y that shows the marker, -1 for none.
int32_t MarkerColumn(const GlyphStrip::PixelReader& pixel, CCoord width, CCoord y, const CColor& marker)
{
    for (CCoord x = width - 1; x >= 0; --x)
        if (pixel(x, y) == marker)
            return x;
    return -1;
}

} // namespace

void GlyphStrip::scan(CCoord width, CCoord height, const PixelReader& pixel, const CColor& marker,
                      SearchBound bound)
{
    mGlyphCount = kDefaultGlyphCount;
    mLineHeight = height / kDefaultGlyphCount;
    const double rows = bound(height);
    // Row 0 is left out because it holds the first band's own marker. A first hit at y = 10 in an
    // image 965 high gives 96 glyphs, and the 5 rows left over belong to none.
    for (CCoord y = 1; y < rows; ++y) {
        if (MarkerColumn(pixel, width, y, marker) >= 0) {
            mLineHeight = y;
            mGlyphCount = height / y;
            break;
        }
    }
    mWidths.assign(static_cast<size_t>(mGlyphCount), width);
    for (int32_t i = 0; i < mGlyphCount; ++i) {
        const int32_t x = MarkerColumn(pixel, width, i * mLineHeight, marker);
        if (x >= 0)
            mWidths[static_cast<size_t>(i)] = std::max(x - 1, 0);
    }
}

// The line height keeps its last value; with a count of 0, glyphOf answers -1 for every character
// and stringWidth 0.
void GlyphStrip::dropGlyphs()
{
    mGlyphCount = 0;
    mWidths.clear();
}

int32_t GlyphStrip::glyphOf(char c) const
{
    // The cast makes bytes from 0x80 up negative whether or not plain char is signed, so they have
    // no glyph. 'A' gives 65 - 32 = 33.
    const int32_t i = static_cast<signed char>(c) - kFirstChar;
    return i >= 0 && i < mGlyphCount ? i : -1;
}

int32_t GlyphStrip::stringWidth(const char* text) const
{
    if (!text)
        return 0;
    int64_t total = 0;
    for (const char* p = text; *p; ++p)
        if (const int32_t i = glyphOf(*p); i >= 0)
            total += mWidths[static_cast<size_t>(i)];
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

} // namespace Morvex::Graphics
