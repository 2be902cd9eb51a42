#pragma once
// A drawing surface: an image in memory that views draw into, with a pen
// offset (the position of the view's container), a clip rectangle and pixel
// read-back. Text is measured with a fixed metric, independent of fonts.
#include "platform/vstgui/CBaseObject.h"
#include "platform/vstgui/CGeometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

enum CDrawStyle { kDrawStroked = 0, kDrawFilled, kDrawFilledAndStroked };
// Lines: solid, or one pixel on and one off.
enum CLineStyle { kLineSolid = 0, kLineOnOffDash };

class CDrawContext : public CBaseObject {
public:
    // A context of its own: a width x height image, transparent.
    CDrawContext(CCoord width, CCoord height);
    virtual ~CDrawContext();
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    CCoord getWidth() const { return mWidth; }
    CCoord getHeight() const { return mHeight; }

    // Everything drawn is moved by the offset (in surface pixels).
    void setOffset(const CPoint& offset) { mOffset = offset; }
    const CPoint& getOffset() const { return mOffset; }
    void offset(CCoord dx, CCoord dy) { mOffset.offset(dx, dy); }

    // The clip rectangle, in the coordinates of the current offset.
    void getClipRect(CRect& clip) const;
    void setClipRect(const CRect& clip);
    void resetClipRect();

    void setFillColor(const CColor& color) { mFill = color; }
    const CColor& getFillColor() const { return mFill; }
    void setFrameColor(const CColor& color) { mFrame = color; }
    void setFontColor(const CColor& color) { mFontColor = color; }
    // A stroked rectangle is one pixel wide along the inside of its edges,
    // dashed pixel by pixel in the on-off line style.
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);
    // Lines, polygons and points are drawn without antialiasing, so each
    // covers whole pixels: a line from a to b covers the pixels whose
    // centres it passes, both ends included, in the frame colour.
    void setLineStyle(CLineStyle style) { mLineStyle = style; }
    CLineStyle getLineStyle() const { return mLineStyle; }
    void setLineWidth(CCoord width) { mLineWidth = width > 0 ? width : 1; }
    CCoord getLineWidth() const { return mLineWidth; }
    void moveTo(const CPoint& point) { mPen = point; }
    // A line from the pen to the point, which becomes the pen.
    void lineTo(const CPoint& point);
    void drawLine(const CPoint& from, const CPoint& to);
    // A closed polygon: stroked in the frame colour, filled in the fill
    // colour (the pixels whose centres lie inside).
    void drawPolygon(const CPoint* points, int count, CDrawStyle style = kDrawStroked);
    // One pixel in the colour.
    void drawPoint(const CPoint& point, const CColor& color);
    // Plain text: a fixed advance per character, see getStringWidth.
    void drawString(const char* text, const CRect& rect, CHoriTxtAlign align = kCenterText);
    static CCoord getStringWidth(const char* text);
    static constexpr CCoord kCharWidth = 6;

    // The pixel at a point in the coordinates of the current offset;
    // transparent outside the surface. Colours are not premultiplied.
    CColor getPoint(const CPoint& point) const;
    // Writes the surface as a PNG file (a macOS path, below the file root).
    [[nodiscard]] bool writePNG(const char* path) const;

    cairo_t* getCairo() const { return mCairo; }
    cairo_surface_t* getSurface() const { return mSurface; }
    // Applies the clip rectangle to the cairo context (drawing helpers).
    void applyClip();

protected:
    void clear(const CColor& color);

private:
    CCoord mWidth;
    CCoord mHeight;
    cairo_surface_t* mSurface;
    cairo_t* mCairo;
    CPoint mOffset;
    CRect mClip; // surface coordinates
    CColor mFill = kWhiteCColor;
    CColor mFrame = kBlackCColor;
    CColor mFontColor = kWhiteCColor;
    CLineStyle mLineStyle = kLineSolid;
    CCoord mLineWidth = 1;
    CPoint mPen;
};

// A context of its own size filled with a background colour.
class COffscreenContext : public CDrawContext {
public:
    COffscreenContext(CCoord width, CCoord height, const CColor& background = kBlackCColor);
    // Brackets a drawing into the surface: the clip covers it all while
    // drawing, and the pixels are complete after endDraw.
    void beginDraw();
    void endDraw();
    // Replaces every pixel by the colour (transparent included).
    void erase(const CColor& color) { clear(color); }
    // Copies the surface, from srcOffset on, into the target's rectangle
    // (in the target's current offset and clip).
    void copyFrom(CDrawContext* target, const CRect& destRect, const CPoint& srcOffset = CPoint());
};
