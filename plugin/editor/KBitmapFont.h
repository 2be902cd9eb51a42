#pragma once
// A font drawn from a skin image: one glyph cell per character from the
// space up, stacked in a vertical strip. The first row of each cell is its
// marker row: the rightmost pure green pixel there, at column x, makes the
// glyph x - 1 pixels wide; the row distance of the first two markers is the
// line height. The strip is measured once, when the font gets its image.
#include "framework/graphics/GlyphStrip.h"
#include "framework/graphics/RememberedImage.h"
#include "platform/vstgui/CBaseObject.h"
#include "platform/vstgui/CGeometry.h"

#include <cstdint>
#include <vector>

class CDrawContext;
class KBitmap;

class KBitmapFont : public CBaseObject {
public:
    // Takes a reference on the bitmap (when there is one) and measures it.
    explicit KBitmapFont(KBitmap* bitmap);
    ~KBitmapFont() override;

    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override;

    virtual void setBitmap(KBitmap* bitmap);
    virtual KBitmap* getBitmap() const { return mBitmap.get(); }
    virtual int32_t getLineHeight() const { return mStrip.lineHeight(); }
    // The sum of the glyph widths of the text's characters that have a
    // glyph; 0 without a text or an image.
    virtual int32_t getStringWidth(const char* text) const;
    // One line of text in rect, cut at its edges. h: 0 left, 1 centred,
    // 2 right; v: 64 bottom, 32 top, others middle. alpha 0 to 1.
    virtual void drawString(CDrawContext* context, const CRect& rect, const char* text, int32_t h, int32_t v,
                            float alpha) const;
    virtual void checkBitmap();

    int32_t getGlyphCount() const { return mStrip.glyphCount(); }

    static constexpr int32_t kAlignBottom = 64;
    static constexpr int32_t kAlignTop = 32;

private:
    KBitmapFont(const KBitmapFont& other);

    Morvex::Graphics::RememberedImage<KBitmap> mBitmap;
    CColor mMarker{0, 255, 0, 255};
    Morvex::Graphics::GlyphStrip mStrip;
};
