/*
 * Measures a vertical strip of glyphs and draws single lines of text from it. checkBitmap feeds
 * the image's pixels to mStrip, which then supplies the line height, glyph indexes and widths that
 * getStringWidth and drawString work with. setBitmap measures again for a new image, while a
 * copied font takes the finished measurements along.
 */
#include "plugin/editor/KBitmapFont.h"

#include "plugin/editor/KBitmap.h"
#include "platform/vstgui/CDrawContext.h"

#include <algorithm>
#include <climits>
#include <cstring>

KBitmapFont::KBitmapFont(KBitmap* bitmap) : mBitmap(bitmap)
{
    checkBitmap();
}

KBitmapFont::KBitmapFont(const KBitmapFont& other)
    : CBaseObject(), mBitmap(other.mBitmap), mMarker(other.mMarker), mStrip(other.mStrip)
{
}

KBitmapFont::~KBitmapFont() = default;

bool KBitmapFont::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KBitmapFont") == 0) || CBaseObject::isTypeOf(type);
}

CBaseObject* KBitmapFont::newCopy() const
{
    return new KBitmapFont(*this);
}

void KBitmapFont::setBitmap(KBitmap* bitmap)
{
    mBitmap.set(bitmap);
    checkBitmap();
}

namespace {

// The editor searches the rows below 5 % of the height, with 5 % a
// single-precision constant (0.05000000074505806): a strip 200 rows high
// has its row 10 searched.
double EditorSearchBound(CCoord height)
{
    // The product is taken in double to keep the constant's excess: 200 rows give about
    // 10.00000015, above row 10, where a float product would round to exactly 10.
    return static_cast<double>(0.05f) * height;
}

} // namespace

void KBitmapFont::checkBitmap()
{
    // Without an image the earlier measurements stay in mStrip, so getStringWidth and drawString
    // test mBitmap themselves.
    if (!mBitmap)
        return;
    mStrip.scan(mBitmap->getWidth(), mBitmap->getHeight(),
                [this](CCoord x, CCoord y) { return mBitmap->getPixel(CPoint(x, y)); }, mMarker, EditorSearchBound);
}

int32_t KBitmapFont::getStringWidth(const char* text) const
{
    return mBitmap ? mStrip.stringWidth(text) : 0;
}

void KBitmapFont::drawString(CDrawContext* context, const CRect& rect, const char* text, int32_t h, int32_t v,
                             float alpha) const
{
    // An inverted rectangle shows nothing.
    if (!context || !text || !mBitmap || rect.isEmpty())
        return;
    const int32_t total = getStringWidth(text);
    int64_t x = rect.left;
    // Both halves are truncated separately: a rect from 10 to 110 and a text 41 wide give 60 - 20
    // = 40.
    if (h == 1)
        x = static_cast<int64_t>((rect.right - rect.left) * 0.5 + rect.left) - static_cast<int64_t>(total * 0.5f);
    else if (h == 2)
        x = int64_t(rect.right) - total;
    int32_t y;
    const int32_t lineHeight = mStrip.lineHeight();
    if (v == kAlignBottom)
        y = rect.bottom - lineHeight;
    else if (v == kAlignTop)
        y = rect.top;
    else
        y = rect.top + static_cast<int32_t>((rect.bottom - rect.top) * 0.5) -
            static_cast<int32_t>((lineHeight - 1) * 0.5f);

    CRect savedClip;
    context->getClipRect(savedClip);
    context->setClipRect(rect);
    // The marker row is not drawn, so a cell is one row shorter than the line height.
    const int32_t glyphBottom = y + lineHeight - 1;
    // Widths are never negative, so nothing after the right edge shows.
    for (const char* p = text; *p && x < rect.right; ++p) {
        const int32_t i = mStrip.glyphOf(*p);
        if (i < 0)
            continue;
        const int32_t width = mStrip.width(i);
        const CRect cell(static_cast<CCoord>(std::max<int64_t>(x, INT32_MIN)), y,
                         static_cast<CCoord>(std::clamp<int64_t>(x + width, INT32_MIN, INT32_MAX)), glyphBottom);
        CRect glyph = cell;
        glyph.bound(rect);
        // The source moves by as much as rect cut off the cell. With a line height of 13, glyph 2
        // starts at row 2 * 13 + 1 = 27, and a cut of 3 columns at the left makes the source x 3.
        const CPoint source(glyph.left - cell.left, lineHeight * i + 1 + glyph.top - cell.top);
        // A tiled bitmap ignores the offset that selects the glyph, so the strip's bitmap must not
        // be tiled.
        mBitmap->draw(context, glyph, source, alpha);
        x += width;
    }
    context->setClipRect(savedClip);
}
