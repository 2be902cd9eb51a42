/*
 * Loads a picture through a resource's file path and draws it either whole or as nine tiled
 * pieces. The three draw overrides choose by mTiled; the tiled route splits both the picture and
 * the destination with the same inset, then fills each destination piece from its matching source
 * piece. Loading drops the previous picture first, so a failure after that point leaves the bitmap
 * empty.
 */
#include "controlcenter/gui/Bitmap.h"

#include "framework/resources/Resource.h"
#include "platform/corefoundation/CFURL.h"

#include <algorithm>
#include "platform/system/Log.h"

namespace Morvex::GUI {

Bitmap::Bitmap(const char* resourceName)
{
    setNoAlpha(false);
    Morvex::IO::Resource resource(resourceName ? resourceName : "");
    platform::log::LogIfFailed(Load(resource), "Load");
}

Bitmap::~Bitmap()
{
    Dispose();
}

bool Bitmap::Load(Morvex::IO::Resource& resource)
{
    // An unopened resource is refused before Dispose, so a picture already loaded survives this
    // failure.
    if (!resource.IsOpen())
        return false;
    Dispose();
    UInt8 path[Morvex::IO::Resource::kPathSize];
    if (!CFURLGetFileSystemRepresentation(resource.GetResourceURL(), true, path, sizeof path))
        return false;
    return loadFromPath(path);
}

void Bitmap::Dispose()
{
    dispose();
}

void Bitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    if (mTiled)
        drawTiled(context, rect, false, 255);
    else
        CBitmap::draw(context, rect, offset);
}

void Bitmap::drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    if (mTiled)
        drawTiled(context, rect, true, 255);
    else
        CBitmap::drawTransparent(context, rect, offset);
}

void Bitmap::drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset, unsigned char alpha)
{
    if (mTiled)
        drawTiled(context, rect, true, alpha);
    else
        CBitmap::drawAlphaBlend(context, rect, offset, alpha);
}

// With outer (0, 0, 100, 40) and inset (10, 5, 10, 5) the centre is (10, 5, 90, 35), the top edge
// (10, 0, 90, 5) and the top-left corner (0, 0, 10, 5). The order matters only in that source and
// destination pieces are paired by index.
void Bitmap::calcTileRects(const CRect& outer, const CRect& inset, CRect results[9]) const
{
    const CRect c(outer.left + inset.left, outer.top + inset.top, outer.right - inset.right,
                  outer.bottom - inset.bottom);
    results[0] = CRect(c.left, outer.top, c.right, c.top);
    results[1] = CRect(outer.left, c.top, c.left, c.bottom);
    results[2] = CRect(c.right, c.top, outer.right, c.bottom);
    results[3] = CRect(c.left, c.bottom, c.right, outer.bottom);
    results[4] = CRect(outer.left, outer.top, c.left, c.top);
    results[5] = CRect(c.right, outer.top, outer.right, c.top);
    results[6] = CRect(outer.left, c.bottom, c.left, outer.bottom);
    results[7] = CRect(c.right, c.bottom, outer.right, outer.bottom);
    results[8] = c;
}

void Bitmap::drawTiles(CDrawContext* context, const CRect& source, const CRect& destination, bool /*transparent*/,
                       unsigned char alpha)
{
    // An inset of 0 gives empty edge pieces, which end here; a source without width or height
    // would also keep the loops below from ever advancing.
    if (source.width() <= 0 || source.height() <= 0 || destination.width() <= 0 || destination.height() <= 0)
        return;
    for (CCoord y = destination.top; y < destination.bottom; y += source.height()) {
        for (CCoord x = destination.left; x < destination.right; x += source.width()) {
            // The last column and row are cut at the destination's edge: a source 30 wide over 0
            // to 100 starts tiles at 0, 30, 60 and 90, the last 10 wide.
            const CRect tile(x, y, std::min(x + source.width(), destination.right),
                             std::min(y + source.height(), destination.bottom));
            // The qualified call matters: the override would see mTiled and come back here without
            // end.
            CBitmap::drawAlphaBlend(context, tile, CPoint(source.left, source.top), alpha);
        }
    }
}

void Bitmap::drawTiled(CDrawContext* context, const CRect& destination, bool transparent, unsigned char alpha)
{
    CRect sources[9];
    CRect destinations[9];
    calcTileRects(CRect(0, 0, getWidth(), getHeight()), mTileInset, sources);
    calcTileRects(destination, mTileInset, destinations);
    for (int i = 0; i < 9; ++i)
        drawTiles(context, sources[i], destinations[i], transparent, alpha);
}

} // namespace Morvex::GUI
