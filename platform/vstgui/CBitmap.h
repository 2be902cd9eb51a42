#pragma once
// A picture held in memory, loaded from a PNG file or made from pixels, and
// drawn into a context: a piece of it, from a source offset, into a rectangle.
#include "platform/vstgui/CGeometry.h"
#include "platform/vstgui/CReferenceCounter.h"

class CDrawContext;
typedef struct _cairo_surface cairo_surface_t;

class CBitmap : public CReferenceCounter {
public:
    CBitmap() = default;
    // An empty (transparent) picture of that size.
    CBitmap(CCoord width, CCoord height);
    // A second bitmap showing the same picture (shared, not copied).
    explicit CBitmap(const CBitmap& picture);
    ~CBitmap() override;

    virtual void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint());
    virtual void drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint());
    virtual void drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(),
                                unsigned char alpha = 128);

    virtual bool isLoaded() const { return mSurface != nullptr; }
    virtual cairo_surface_t* getHandle() const { return mSurface; }
    virtual void dispose();
    // Loads a PNG file at a macOS path (below the file root); false, and no
    // picture, when it cannot be read or is no PNG.
    [[nodiscard]] virtual bool loadFromPath(const void* path);

    CCoord getWidth() const { return mWidth; }
    CCoord getHeight() const { return mHeight; }
    // Without alpha the picture is drawn opaque.
    void setNoAlpha(bool noAlpha) { mNoAlpha = noAlpha; }
    bool getNoAlpha() const { return mNoAlpha; }

private:
    void paint(CDrawContext* context, const CRect& rect, const CPoint& offset, double alpha);

    cairo_surface_t* mSurface = nullptr;
    CCoord mWidth = 0;
    CCoord mHeight = 0;
    bool mNoAlpha = false;
};
