#pragma once
// A picture of the window, loaded from a bundle resource named "type/file".
// It can also be drawn as nine tiled pieces: four corners drawn once, four
// edges and the centre repeated to fill the destination.
#include "platform/vstgui/CBitmap.h"

namespace Morvex::IO {
class Resource;
}

namespace Morvex::GUI {

class Bitmap : public CBitmap {
public:
    // Opens the resource, loads the picture and releases the resource; a
    // picture that does not load leaves an empty bitmap that draws nothing.
    explicit Bitmap(const char* resourceName);
    ~Bitmap() override;

    void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint()) override;
    void drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint()) override;
    void drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(),
                        unsigned char alpha = 128) override;

    virtual void setTiled(bool tiled) { mTiled = tiled; }
    virtual bool getTiled() const { return mTiled; }
    // The widths of the four borders (left, top, right, bottom) that split
    // the picture into nine pieces for tiled drawing.
    void setTileInset(const CRect& inset) { mTileInset = inset; }
    virtual void drawTiled(CDrawContext* context, const CRect& destination, bool transparent, unsigned char alpha);
    [[nodiscard]] virtual bool Load(Morvex::IO::Resource& resource);
    virtual void Dispose();
    // The nine pieces of outer split by the border widths in inset: top,
    // left, right and bottom edges, the four corners (top-left, top-right,
    // bottom-left, bottom-right), the centre.
    virtual void calcTileRects(const CRect& outer, const CRect& inset, CRect results[9]) const;
    // Fills destination with copies of the source piece of the picture.
    virtual void drawTiles(CDrawContext* context, const CRect& source, const CRect& destination, bool transparent,
                           unsigned char alpha);

private:
    bool mTiled = false;
    CRect mTileInset;
};

} // namespace Morvex::GUI
