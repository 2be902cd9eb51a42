#pragma once
// A font whose glyphs are pictures stacked in one bitmap, one band of rows
// per character from code 32 up. The first row of each band carries a
// marker pixel whose column gives the glyph's width; the font finds the band
// height and the widths itself by scanning for markers once.
#include "framework/graphics/GlyphStrip.h"
#include "framework/graphics/RememberedImage.h"
#include "platform/vstgui/CGeometry.h"

#include <vector>

class CBitmap;
class CDrawContext;

namespace Morvex::GUI {

class BitmapFont {
public:
    explicit BitmapFont(CBitmap* bitmap);
    virtual ~BitmapFont();
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;

    // Takes a reference to the bitmap and scans it.
    virtual void setBitmap(CBitmap* bitmap);
    virtual CBitmap* getBitmap() const { return mBitmap.get(); }
    virtual int getLineHeight() const { return mStrip.lineHeight(); }
    // The sum of the widths of the characters that have a glyph.
    virtual int getStringWidth(const char* text) const;
    // Draws text into rect, cut at its edges. align: 0 left, 1 centre,
    // 2 right; placement: 32 top, 64 bottom, other values centred. alpha
    // 255 draws with transparency, other values blended at that opacity.
    // A rectangle at least two lines high wraps the text at spaces.
    virtual void drawString(CDrawContext* context, const CRect& rect, const char* text, int align, int placement,
                            unsigned char alpha) const;
    virtual void checkBitmap();

    int getGlyphCount() const { return mStrip.glyphCount(); }
    static constexpr int kPlaceTop = 32;
    static constexpr int kPlaceBottom = 64;

private:
    void newLine(CRect& pen, CCoord left) const;

    Morvex::Graphics::RememberedImage<CBitmap> mBitmap;
    CColor mMarker = kGreenCColor;
    Morvex::Graphics::GlyphStrip mStrip;
};

} // namespace Morvex::GUI
