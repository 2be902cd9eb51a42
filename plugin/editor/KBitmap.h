#pragma once
// A skin image: a kit bitmap loaded from the plug-in bundle's resource file
// of a given name (extension included). A tiled bitmap fills any rectangle
// by nine-part tiling: corners once, edges along one axis, the centre along
// both.
#include "platform/vstgui/CBitmap.h"

#include <string>

class KBitmap : public CBitmap {
public:
    // Loads the resource; isLoaded() tells whether the image is there.
    explicit KBitmap(const std::string& name);
    // A skin image over a kit bitmap's picture (shared), without a name.
    explicit KBitmap(const CBitmap& picture);

    void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint()) override;
    // Draws with an opacity of 0 to 1. A tiled bitmap ignores the offset.
    virtual void draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha);
    // The kit's own draw calls tile as well: opaque, and with an opacity of
    // 0 to 255.
    void drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint()) override;
    void drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(),
                        unsigned char alpha = 128) override;
    // Skin images are shared by every control that draws them: never dropped.
    void dispose() override {}

    virtual void setTiled(bool tiled) { mTiled = tiled; }
    virtual bool getTiled() const { return mTiled; }
    // Left and right border widths, top and bottom border heights.
    virtual void setTileInsetRect(const CRect& inset) { mTileInset = inset; }
    virtual CRect getTileInsetRect() const { return mTileInset; }
    virtual void drawTiled(CDrawContext* context, const CRect& rect, float alpha);
    virtual std::string getName() const { return mName; }
    // The image's pixel at the point; transparent black outside the image.
    virtual CColor getPixel(const CPoint& point) const;
    // The nine parts of rect split by inset: top, left, right and bottom
    // edges, top-left, top-right, bottom-left and bottom-right corners, centre.
    virtual void calcTileRects(const CRect& rect, const CRect& inset, CRect parts[9]) const;
    // Repeats the source part from destination's top-left corner to fill it;
    // tiles cut by the right or bottom edge show the source's top-left part.
    // Only tiles that reach into the context's clip rectangle are drawn.
    virtual void drawTiles(CDrawContext* context, const CRect& source, const CRect& destination, float alpha);

private:
    void drawPiece(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha);

    bool mTiled = false;
    CRect mTileInset;
    std::string mName;
};

// Draws a bitmap at an opacity of 0 to 1: a skin bitmap by its own rules
// (tiling), a kit bitmap blended.
void DrawBitmapAt(CBitmap& bitmap, CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha);
