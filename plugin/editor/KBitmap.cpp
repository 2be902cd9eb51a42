/*
 * Sends every drawing call for a skin image down one path. The overloads end in the draw that
 * takes a float alpha, which either passes one piece to the kit or splits image and target into
 * nine matching parts and repeats each source part over its target. calcTileRects makes the split,
 * drawTiles repeats a part within the clip, and drawPiece turns the opacity into the kit's byte.
 * mTiled and mTileInset steer this and are read afresh at each draw.
 */
#include "plugin/editor/KBitmap.h"
#include "plugin/util/StepLog.h"

#include "framework/resources/Resource.h"
#include "platform/vstgui/CBitmapPixelAccess.h"
#include "platform/vstgui/CDrawContext.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// A negative inset puts an inner edge outside the rectangle, so a part's edges can arrive swapped;
// sorting them keeps widths and heights from going negative.
CRect Normalised(CCoord left, CCoord top, CCoord right, CCoord bottom)
{
    return CRect(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom));
}

} // namespace

KBitmap::KBitmap(const std::string& name) : mName(name)
{
    // Pictures are found, not read, by the resource reader.
    Morvex::IO::Resource resource("PNG", name.c_str());
    if (resource.IsOpen())
        debugIfFailed(loadFromPath(resource.GetResourcePath()), "loadFromPath");
}

KBitmap::KBitmap(const CBitmap& picture) : CBitmap(picture) {}

void KBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    draw(context, rect, offset, 1.f);
}

void KBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha)
{
    if (mTiled)
        drawTiled(context, rect, alpha);
    else
        drawPiece(context, rect, offset, alpha);
}

void KBitmap::drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    draw(context, rect, offset, 1.f);
}

void KBitmap::drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset, unsigned char alpha)
{
    draw(context, rect, offset, alpha / 255.f);
}

void KBitmap::drawPiece(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha)
{
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so NaN becomes 0
    // first.
    const float opacity = std::isnan(alpha) ? 0.f : std::clamp(alpha, 0.f, 1.f);
    // The qualified call reaches the kit's version; a plain one would come back through the
    // override above and recurse without end. An opacity of 0.5 gives 127.5, rounded to 128.
    CBitmap::drawAlphaBlend(context, rect, offset, static_cast<unsigned char>(std::lround(opacity * 255)));
}

CColor KBitmap::getPixel(const CPoint& point) const
{
    CColor color{0, 0, 0, 0};
    debugIfFailed(CBitmapPixelAccess::getColor(*this, point.x, point.y, color), "getColor");
    return color;
}

void KBitmap::calcTileRects(const CRect& rect, const CRect& inset, CRect parts[9]) const
{
    auto edge = [](int64_t v) { return static_cast<CCoord>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const CCoord l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    // The sums are 64-bit so that extreme coordinates cannot overflow before edge() clamps them.
    // Insets that cross are swapped: a width of 10 with insets 8 and 8 gives inner edges 8 and 2,
    // used as 2 and 8.
    const int64_t innerLeft = int64_t(l) + inset.left, innerRight = int64_t(r) - inset.right;
    const int64_t innerTop = int64_t(t) + inset.top, innerBottom = int64_t(b) - inset.bottom;
    const CCoord il = edge(std::min(innerLeft, innerRight)), ir = edge(std::max(innerLeft, innerRight));
    const CCoord it = edge(std::min(innerTop, innerBottom)), ib = edge(std::max(innerTop, innerBottom));
    parts[0] = Normalised(il, t, ir, it);
    parts[1] = Normalised(l, it, il, ib);
    parts[2] = Normalised(ir, it, r, ib);
    parts[3] = Normalised(il, ib, ir, b);
    parts[4] = Normalised(l, t, il, it);
    parts[5] = Normalised(ir, t, r, it);
    parts[6] = Normalised(l, ib, il, b);
    parts[7] = Normalised(ir, ib, r, b);
    parts[8] = Normalised(il, it, ir, ib);
}

namespace {

// The tile positions from start in steps of size that reach into [from, to):
// the first one and the end, so a huge destination costs only its visible part.
void VisibleSteps(CCoord start, CCoord end, CCoord size, CCoord from, CCoord to, int64_t& first, int64_t& last)
{
    first = start;
    // Whole tiles before the clip are skipped: start 0, size 10 and from 35 give 30, whose tile
    // covers 35. Positions stay on the grid counted from start, so the pattern does not shift with
    // the clip.
    if (from > start)
        first = start + (int64_t(from) - start) / size * size;
    last = std::min<int64_t>(end, to);
}

} // namespace

void KBitmap::drawTiles(CDrawContext* context, const CRect& source, const CRect& destination, float alpha)
{
    if (!context || source.width() <= 0 || source.height() <= 0 || destination.width() <= 0 ||
        destination.height() <= 0)
        return;
    CRect clip;
    context->getClipRect(clip);
    const CPoint origin(source.left, source.top);
    int64_t firstY, endY, firstX, endX;
    VisibleSteps(destination.top, destination.bottom, source.height(), clip.top, clip.bottom, firstY, endY);
    VisibleSteps(destination.left, destination.right, source.width(), clip.left, clip.right, firstX, endX);
    for (int64_t y = firstY; y < endY; y += source.height()) {
        const CCoord bottom = static_cast<CCoord>(std::min<int64_t>(destination.bottom, y + source.height()));
        for (int64_t x = firstX; x < endX; x += source.width()) {
            const CCoord right = static_cast<CCoord>(std::min<int64_t>(destination.right, x + source.width()));
            drawPiece(context, CRect(static_cast<CCoord>(x), static_cast<CCoord>(y), right, bottom), origin, alpha);
        }
    }
}

void KBitmap::drawTiled(CDrawContext* context, const CRect& rect, float alpha)
{
    CRect sources[9];
    CRect destinations[9];
    // Both splits use the same inset and part order, so index i means the same part in image and
    // target. An inset of zeros leaves edges and corners empty, and the centre alone tiles.
    calcTileRects(CRect(0, 0, getWidth(), getHeight()), mTileInset, sources);
    calcTileRects(rect, mTileInset, destinations);
    for (int i = 0; i < 9; ++i)
        drawTiles(context, sources[i], destinations[i], alpha);
}

void DrawBitmapAt(CBitmap& bitmap, CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha)
{
    // Unlike drawPiece, the kit branch does not clamp, so alpha has to lie within 0 to 1.
    if (auto* skin = dynamic_cast<KBitmap*>(&bitmap))
        skin->draw(context, rect, offset, alpha);
    else
        bitmap.drawAlphaBlend(context, rect, offset, static_cast<unsigned char>(alpha * 255.f + 0.5f));
}
