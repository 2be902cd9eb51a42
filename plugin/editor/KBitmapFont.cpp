#include "plugin/editor/KBitmapFont.h"

#include "plugin/editor/KBitmap.h"
#include "platform/vstgui/CDrawContext.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int32_t kDefaultGlyphCount = 96;

} // namespace

KBitmapFont::KBitmapFont(KBitmap* bitmap) : mBitmap(bitmap)
{
    if (mBitmap)
        mBitmap->remember();
    checkBitmap();
}

KBitmapFont::KBitmapFont(const KBitmapFont& other)
    : CBaseObject(), mBitmap(other.mBitmap), mMarker(other.mMarker), mFirstChar(other.mFirstChar),
      mGlyphCount(other.mGlyphCount), mLineHeight(other.mLineHeight), mWidths(other.mWidths)
{
    if (mBitmap)
        mBitmap->remember();
}

KBitmapFont::~KBitmapFont()
{
    if (mBitmap)
        mBitmap->forget();
}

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
    if (bitmap)
        bitmap->remember();
    if (mBitmap)
        mBitmap->forget();
    mBitmap = bitmap;
    checkBitmap();
}

int32_t KBitmapFont::markerColumn(int32_t row, int32_t width) const
{
    for (int32_t x = width - 1; x >= 0; --x)
        if (mBitmap->getPixel(CPoint(x, row)) == mMarker)
            return x;
    return -1;
}

void KBitmapFont::checkBitmap()
{
    if (!mBitmap)
        return;
    const double width = mBitmap->getWidth();
    const double height = mBitmap->getHeight();
    mGlyphCount = kDefaultGlyphCount;
    mLineHeight = static_cast<int32_t>(height / kDefaultGlyphCount);
    // The second cell's marker row, searched near the top only.
    for (int32_t y = 1; y < 0.05f * height; ++y) {
        if (markerColumn(y, static_cast<int32_t>(width)) >= 0) {
            mLineHeight = y;
            mGlyphCount = static_cast<int32_t>(height / y);
            break;
        }
    }
    mWidths.assign(static_cast<size_t>(mGlyphCount), static_cast<int32_t>(width));
    for (int32_t i = 0; i < mGlyphCount; ++i) {
        const int32_t x = markerColumn(i * mLineHeight, static_cast<int32_t>(width));
        // A marker in column 0 would make a negative width: no width then.
        if (x >= 0)
            mWidths[static_cast<size_t>(i)] = std::max(x - 1, 0);
    }
}

int32_t KBitmapFont::glyphOf(char c) const
{
    const int32_t i = static_cast<signed char>(c) - mFirstChar;
    return i >= 0 && i < mGlyphCount ? i : -1;
}

int32_t KBitmapFont::getStringWidth(const char* text) const
{
    if (!text || !mBitmap)
        return 0;
    int64_t total = 0;
    for (const char* p = text; *p; ++p)
        if (const int32_t i = glyphOf(*p); i >= 0)
            total += mWidths[static_cast<size_t>(i)];
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void KBitmapFont::drawString(CDrawContext* context, const CRect& rect, const char* text, int32_t h, int32_t v,
                             float alpha) const
{
    // An inverted rectangle shows nothing.
    if (!context || !text || !mBitmap || rect.isEmpty())
        return;
    const int32_t total = getStringWidth(text);
    int64_t x = rect.left;
    if (h == 1)
        x = static_cast<int64_t>((rect.right - rect.left) * 0.5 + rect.left) - static_cast<int64_t>(total * 0.5f);
    else if (h == 2)
        x = int64_t(rect.right) - total;
    int32_t y;
    if (v == kAlignBottom)
        y = rect.bottom - mLineHeight;
    else if (v == kAlignTop)
        y = rect.top;
    else
        y = rect.top + static_cast<int32_t>((rect.bottom - rect.top) * 0.5) -
            static_cast<int32_t>((mLineHeight - 1) * 0.5f);

    CRect savedClip;
    context->getClipRect(savedClip);
    context->setClipRect(rect);
    const int32_t glyphBottom = y + mLineHeight - 1;
    // Widths are never negative, so nothing after the right edge shows.
    for (const char* p = text; *p && x < rect.right; ++p) {
        const int32_t i = glyphOf(*p);
        if (i < 0)
            continue;
        const int32_t width = mWidths[static_cast<size_t>(i)];
        const CRect cell(static_cast<CCoord>(std::max<int64_t>(x, INT32_MIN)), y,
                         static_cast<CCoord>(std::clamp<int64_t>(x + width, INT32_MIN, INT32_MAX)), glyphBottom);
        CRect glyph = cell;
        glyph.bound(rect);
        const CPoint source(glyph.left - cell.left, mLineHeight * i + 1 + glyph.top - cell.top);
        mBitmap->draw(context, glyph, source, alpha);
        x += width;
    }
    context->setClipRect(savedClip);
}
