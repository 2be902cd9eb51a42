/*
 * Measures a strip of glyph pictures and draws text from it, one character at a time. Setting a
 * bitmap scans it into mStrip, which then supplies the line height, glyph indices and widths used
 * for measuring and drawing. Drawing moves a pen rectangle along the line, cuts each glyph to the
 * target rectangle and restores the context's clip at the end.
 */
#include "controlcenter/gui/BitmapFont.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"

namespace Morvex::GUI {


BitmapFont::BitmapFont(CBitmap* bitmap)
{
    setBitmap(bitmap);
}

BitmapFont::~BitmapFont() = default;

void BitmapFont::setBitmap(CBitmap* bitmap)
{
    mBitmap.set(bitmap);
    checkBitmap();
}

namespace {

// The application searches the rows below 5 % of the height truncated to a
// whole row: a picture 200 rows high has its rows 1 to 9 searched.
double ApplicationSearchBound(CCoord height)
{
    return static_cast<CCoord>(height * 0.05);
}

} // namespace

// The picture is drawn into an offscreen context because the scan needs to read single pixels
// back. Without a bitmap the strip keeps what it held, but measuring and drawing test mBitmap
// first.
void BitmapFont::checkBitmap()
{
    if (!mBitmap)
        return;
    const CCoord width = mBitmap->getWidth();
    const CCoord height = mBitmap->getHeight();
    COffscreenContext context(width, height, kBlackCColor);
    mBitmap->draw(&context, CRect(0, 0, width, height), CPoint());
    mStrip.scan(width, height, [&context](CCoord x, CCoord y) { return context.getPoint(CPoint(x, y)); }, mMarker,
                ApplicationSearchBound);
    // A picture too small (or not loaded) for one band of rows has no glyphs.
    if (mStrip.lineHeight() <= 0)
        mStrip.dropGlyphs();
}

int BitmapFont::getStringWidth(const char* text) const
{
    return mBitmap ? mStrip.stringWidth(text) : 0;
}

void BitmapFont::newLine(CRect& pen, CCoord left) const
{
    // Lines are two rows further apart than the line height; the second offset returns the pen to
    // the left edge without changing its size.
    pen.offset(0, mStrip.lineHeight() + 2);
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
    const int lineHeight = mStrip.lineHeight();
    if (placement == kPlaceBottom)
        start.top = rect.bottom - lineHeight;
    else if (placement == kPlaceTop)
        start.top = rect.top;
    else
        start.top = rect.top + static_cast<CCoord>(rect.height() * 0.5) -
                    static_cast<CCoord>((lineHeight - 1) * 0.5);
    // This must come before start.bottom is shortened to one line. The room counts from the first
    // line's top, so placement matters: centred in 40 rows, a line height of 12 starts 15 down and
    // leaves 25, enough for 24, while 14 starts 14 down and leaves 26, short of 28.
    const bool wrap = start.bottom - start.top >= 2 * lineHeight;
    start.bottom = start.top + lineHeight - 1;

    CRect savedClip;
    context->getClipRect(savedClip);
    context->setClipRect(clip);

    CRect pen = start;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            newLine(pen, start.left);
            continue;
        }
        // A character without a glyph is skipped and takes no width, as in getStringWidth.
        const int k = mStrip.glyphOf(*p);
        if (k < 0)
            continue;
        if (wrap && *p == ' ') {
            // Break before a word that would reach the right edge.
            CCoord end = pen.left;
            bool breaks = false;
            for (const char* q = p + 1; *q && *q != ' ' && *q != '\n'; ++q) {
                const int g = mStrip.glyphOf(*q);
                end += g >= 0 ? mStrip.width(g) : 0;
                if (end >= clip.right) {
                    breaks = true;
                    break;
                }
            }
            // The space at a break is dropped, so the next word starts exactly at the left edge.
            if (breaks) {
                newLine(pen, start.left);
                continue;
            }
        }
        const int width = mStrip.width(k);
        pen.right = pen.left + width + 1;
        CRect drawn = pen;
        drawn.bound(clip);
        // The extra 1 skips the marker row: with a line height of 12, glyph 2 starts at row 25.
        // Whatever bound cut off at the left or top is added to the source, so a clipped glyph
        // loses that part instead of shifting.
        const CPoint source(drawn.left - pen.left, lineHeight * k + 1 + drawn.top - pen.top);
        if (alpha == 255)
            mBitmap->drawTransparent(context, drawn, source);
        else
            mBitmap->drawAlphaBlend(context, drawn, source, alpha);
        pen.offset(width, 0);
    }
    context->setClipRect(savedClip);
}

} // namespace Morvex::GUI
