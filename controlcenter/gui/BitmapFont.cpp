#include "controlcenter/gui/BitmapFont.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"

namespace Morvex::GUI {

namespace {

constexpr int kBands = 96;

// The column of the rightmost marker pixel in row y, -1 when there is none.
int MarkerColumn(const CDrawContext& context, CCoord width, CCoord y, const CColor& marker)
{
    for (CCoord x = width - 1; x >= 0; --x)
        if (context.getPoint(CPoint(x, y)) == marker)
            return x;
    return -1;
}

} // namespace

BitmapFont::BitmapFont(CBitmap* bitmap)
{
    setBitmap(bitmap);
}

BitmapFont::~BitmapFont()
{
    if (mBitmap)
        mBitmap->forget();
}

void BitmapFont::setBitmap(CBitmap* bitmap)
{
    if (bitmap)
        bitmap->remember();
    if (mBitmap)
        mBitmap->forget();
    mBitmap = bitmap;
    checkBitmap();
}

void BitmapFont::checkBitmap()
{
    if (!mBitmap)
        return;
    const CCoord width = mBitmap->getWidth();
    const CCoord height = mBitmap->getHeight();
    COffscreenContext context(width, height, kBlackCColor);
    mBitmap->draw(&context, CRect(0, 0, width, height), CPoint());

    mGlyphCount = kBands;
    mLineHeight = height / kBands;
    for (CCoord y = 1; y < static_cast<CCoord>(height * 0.05); ++y) {
        if (MarkerColumn(context, width, y, mMarker) >= 0) {
            mLineHeight = y;
            mGlyphCount = height / y;
            break;
        }
    }
    // A picture too small (or not loaded) for one band of rows has no glyphs.
    if (mLineHeight <= 0)
        mGlyphCount = 0;
    mWidths.assign(static_cast<size_t>(mGlyphCount), width);
    for (int k = 0; k < mGlyphCount; ++k) {
        const int x = MarkerColumn(context, width, k * mLineHeight, mMarker);
        if (x >= 0)
            mWidths[static_cast<size_t>(k)] = x - 1;
    }
}

int BitmapFont::glyphOf(char c) const
{
    const int k = static_cast<signed char>(c) - mFirstChar;
    return k >= 0 && k < mGlyphCount ? k : -1;
}

int BitmapFont::getStringWidth(const char* text) const
{
    if (!text || !mBitmap)
        return 0;
    int width = 0;
    for (const char* p = text; *p; ++p)
        if (const int k = glyphOf(*p); k >= 0)
            width += mWidths[static_cast<size_t>(k)];
    return width;
}

void BitmapFont::newLine(CRect& pen, CCoord left) const
{
    pen.offset(0, mLineHeight + 2);
    pen.offset(left - pen.left, 0);
}

void BitmapFont::drawString(CDrawContext* context, const CRect& rect, const char* text, int align, int placement,
                            unsigned char alpha) const
{
    if (!text || !mBitmap || !context)
        return;
    const int w = getStringWidth(text);
    CRect start = rect;
    const CRect clip = rect;
    if (align == 2)
        start.left = rect.right - w;
    else if (align == 1)
        start.left = static_cast<CCoord>(rect.left + rect.width() * 0.5) - static_cast<CCoord>(w * 0.5);
    if (placement == kPlaceBottom)
        start.top = rect.bottom - mLineHeight;
    else if (placement == kPlaceTop)
        start.top = rect.top;
    else
        start.top = rect.top + static_cast<CCoord>(rect.height() * 0.5) -
                    static_cast<CCoord>((mLineHeight - 1) * 0.5);
    const bool wrap = start.bottom - start.top >= 2 * mLineHeight;
    start.bottom = start.top + mLineHeight - 1;

    CRect savedClip;
    context->getClipRect(savedClip);
    context->setClipRect(clip);

    CRect pen = start;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            newLine(pen, start.left);
            continue;
        }
        const int k = glyphOf(*p);
        if (k < 0)
            continue;
        if (wrap && *p == ' ') {
            // Break before a word that would reach the right edge.
            CCoord end = pen.left;
            bool breaks = false;
            for (const char* q = p + 1; *q && *q != ' ' && *q != '\n'; ++q) {
                const int g = glyphOf(*q);
                end += g >= 0 ? mWidths[static_cast<size_t>(g)] : 0;
                if (end >= clip.right) {
                    breaks = true;
                    break;
                }
            }
            if (breaks) {
                newLine(pen, start.left);
                continue;
            }
        }
        const int width = mWidths[static_cast<size_t>(k)];
        pen.right = pen.left + width + 1;
        CRect drawn = pen;
        drawn.bound(clip);
        const CPoint source(drawn.left - pen.left, mLineHeight * k + 1 + drawn.top - pen.top);
        if (alpha == 255)
            mBitmap->drawTransparent(context, drawn, source);
        else
            mBitmap->drawAlphaBlend(context, drawn, source, alpha);
        pen.offset(width, 0);
    }
    context->setClipRect(savedClip);
}

} // namespace Morvex::GUI
