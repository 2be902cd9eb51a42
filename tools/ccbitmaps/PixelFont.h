#pragma once
// The Control Center's pixel font: a 5 x 7 glyph (two more rows below the
// base line for descenders) for each character from 32 to 127, drawn from
// a table in this program, so the committed pictures need no installed font.
#include <cairo.h>

#include <string>

namespace ccbitmaps {

struct Rgba {
    double r, g, b, a;
};

class PixelFont {
public:
    static constexpr int kFirst = 32;
    static constexpr int kGlyphs = 96;
    static constexpr int kRows = 9; // 7 above the base line, 2 below

    explicit PixelFont(int scale) : mScale(scale) {}

    // Advance of a character in pixels (ink plus one blank column); 0 for a
    // character without a glyph.
    int Advance(char c) const;
    int TextWidth(const std::string& text) const;
    int Height() const { return kRows * mScale; }

    // Draws the text with its top-left corner at (x, y).
    void Draw(cairo_t* cr, const std::string& text, int x, int y, const Rgba& colour) const;

    // The font picture the application reads: glyph k in the band of rows
    // k x line height and below, its first row a marker row with one pure
    // green pixel in column advance + 1, the glyph in the rows below from
    // column 0.
    [[nodiscard]] cairo_surface_t* NewStrip(const Rgba& colour) const;
    int LineHeight() const { return 1 + Height(); }

private:
    int mScale;
};

} // namespace ccbitmaps
