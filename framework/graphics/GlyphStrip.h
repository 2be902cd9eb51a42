#pragma once
// The glyph strip of a bitmap font: one band of rows per character from
// code 32 up, stacked in one image. The first row of each band carries a
// marker pixel whose rightmost column, minus one, is the glyph's width (a
// marker in column 0 gives width 0, never a negative one; a band without a
// marker is as wide as the image). The band height is the first row below
// the top, within the rows the caller's search bound admits (about the top
// 5 %; the editor and the application each draw that line their own way),
// that carries a marker; without one, the image's height shared by 96
// bands. Both the editor's and the application's bitmap fonts measure their
// images this way.
#include "platform/vstgui/CGeometry.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Morvex::Graphics {

class GlyphStrip {
public:
    // The pixel at (x, y) of the image being scanned.
    using PixelReader = std::function<CColor(CCoord x, CCoord y)>;
    // The line-height search looks at the rows y = 1, 2, ... while y is
    // below this bound of the image's height.
    using SearchBound = double (*)(CCoord height);
    static constexpr int32_t kDefaultGlyphCount = 96;
    static constexpr int32_t kFirstChar = 32;

    // Measures an image of width x height for markers of the given colour.
    void scan(CCoord width, CCoord height, const PixelReader& pixel, const CColor& marker, SearchBound bound);
    // Forgets every glyph (an image too small to hold one band).
    void dropGlyphs();

    int32_t lineHeight() const { return mLineHeight; }
    int32_t glyphCount() const { return mGlyphCount; }
    // The glyph of a character, -1 when it has none.
    int32_t glyphOf(char c) const;
    int32_t width(int32_t glyph) const { return mWidths[static_cast<size_t>(glyph)]; }
    // The sum of the widths of the text's characters that have a glyph, in
    // 64 bits, saturated to the 32-bit range.
    int32_t stringWidth(const char* text) const;

private:
    int32_t mGlyphCount = kDefaultGlyphCount;
    int32_t mLineHeight = 0;
    std::vector<int32_t> mWidths;
};

} // namespace Morvex::Graphics
