/*
 * Draws shapes, text and image copies into a cairo image surface and reads its pixels back.
 * Callers pass coordinates relative to the current offset, which each drawing call adds itself;
 * the clip is held in surface coordinates and reaches cairo only through applyClip. Drawing calls
 * work between cairo_save and cairo_restore, so one call's colour, clip and dashes do not leak
 * into the next.
 */
#include "platform/vstgui/CDrawContext.h"

#include <cstdlib>

#include "platform/carbon/FontCaches.h"
#include "platform/system/FileRoot.h"
#include "platform/vstgui/PixelFormat.h"

#include <cairo.h>
#include <cstdio>
#include <cstring>

namespace {

void SetSource(cairo_t* cr, const CColor& c)
{
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                               : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

// Negative sizes become 0. The surface is built from mWidth and mHeight, and the cairo context
// from mSurface, so the class must keep declaring them in that order.
CDrawContext::CDrawContext(CCoord width, CCoord height)
    : mWidth(width > 0 ? width : 0), mHeight(height > 0 ? height : 0),
      mSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, mWidth, mHeight)), mCairo(cairo_create(mSurface)),
      mClip(0, 0, mWidth, mHeight)
{
}

CDrawContext::~CDrawContext()
{
    cairo_destroy(mCairo);
    cairo_surface_destroy(mSurface);
}

void CDrawContext::getClipRect(CRect& clip) const
{
    clip = mClip;
    clip.offset(-mOffset.x, -mOffset.y);
}

// The clip is fixed to the surface when it is set; a later setOffset changes only what getClipRect
// reports. With offset (10, 20) on a 40 x 100 surface, (0, 0, 50, 50) becomes (10, 20, 60, 70), is
// cut to (10, 20, 40, 70) and reads back as (0, 0, 30, 50).
void CDrawContext::setClipRect(const CRect& clip)
{
    mClip = clip;
    mClip.offset(mOffset.x, mOffset.y);
    mClip.bound(CRect(0, 0, mWidth, mHeight));
}

void CDrawContext::resetClipRect()
{
    mClip = CRect(0, 0, mWidth, mHeight);
}

void CDrawContext::applyClip()
{
    // cairo_clip can only narrow the clip in force, so the old one must be reset before a wider
    // one can apply.
    cairo_reset_clip(mCairo);
    cairo_rectangle(mCairo, mClip.left, mClip.top, mClip.width(), mClip.height());
    cairo_clip(mCairo);
}

void CDrawContext::clear(const CColor& color)
{
    cairo_save(mCairo);
    // This operator overwrites alpha too; with cairo's default one, a transparent colour would
    // leave the old pixels. mClip is not applied, so it does not limit the clearing.
    cairo_set_operator(mCairo, CAIRO_OPERATOR_SOURCE);
    SetSource(mCairo, color);
    cairo_paint(mCairo);
    cairo_restore(mCairo);
}

void CDrawContext::drawRect(const CRect& rect, CDrawStyle style)
{
    cairo_save(mCairo);
    applyClip();
    CRect r = rect;
    r.offset(mOffset.x, mOffset.y);
    if (style != kDrawStroked) {
        SetSource(mCairo, mFill);
        cairo_rectangle(mCairo, r.left, r.top, r.width(), r.height());
        cairo_fill(mCairo);
    }
    if (style != kDrawFilled) {
        SetSource(mCairo, mFrame);
        cairo_set_line_width(mCairo, 1.0);
        if (mLineStyle == kLineOnOffDash) { // every other pixel, from the top-left corner
            const double dashes[] = {1.0, 1.0};
            cairo_set_dash(mCairo, dashes, 2, 0);
            cairo_set_antialias(mCairo, CAIRO_ANTIALIAS_NONE);
        }
        // The path runs through pixel centres: (2, 2, 10, 10) gives 2.5 to 9.5, so the stroke
        // covers pixels 2 and 9 on each axis.
        cairo_rectangle(mCairo, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
        cairo_stroke(mCairo);
    }
    cairo_restore(mCairo);
}

namespace {
// A pixel-exact path: a line's ends sit at pixel centres.
void PixelLine(cairo_t* cr, const CPoint& from, const CPoint& to)
{
    cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
    cairo_line_to(cr, to.x + 0.5, to.y + 0.5);
}
} // namespace

void CDrawContext::drawLine(const CPoint& from, const CPoint& to)
{
    cairo_save(mCairo);
    applyClip();
    cairo_set_antialias(mCairo, CAIRO_ANTIALIAS_NONE);
    SetSource(mCairo, mFrame);
    const CPoint a(from.x + mOffset.x, from.y + mOffset.y);
    const CPoint b(to.x + mOffset.x, to.y + mOffset.y);
    cairo_set_line_width(mCairo, mLineWidth);
    if (mLineStyle == kLineOnOffDash) {
        const double dashes[] = {1.0, 1.0};
        cairo_set_dash(mCairo, dashes, 2, 0);
        // Square caps would lengthen every dash by half the line width at both ends and close the
        // gaps.
        cairo_set_line_cap(mCairo, CAIRO_LINE_CAP_BUTT);
    } else {
        cairo_set_line_cap(mCairo, CAIRO_LINE_CAP_SQUARE); // both end pixels covered
    }
    // At width 1, (2, 5) to (6, 5) runs from 2.5 to 6.5; the square caps stretch it to 2 and 7,
    // covering pixels 2 to 6.
    PixelLine(mCairo, a, b);
    cairo_stroke(mCairo);
    cairo_restore(mCairo);
}

void CDrawContext::lineTo(const CPoint& point)
{
    drawLine(mPen, point);
    mPen = point;
}

void CDrawContext::drawPolygon(const CPoint* points, int count, CDrawStyle style)
{
    if (!points || count < 2)
        return;
    cairo_save(mCairo);
    applyClip();
    cairo_set_antialias(mCairo, CAIRO_ANTIALIAS_NONE);
    auto path = [&](double shift) {
        // cairo_save does not cover the path, so any leftover is dropped here.
        cairo_new_path(mCairo);
        for (int i = 0; i < count; ++i)
            cairo_line_to(mCairo, points[i].x + mOffset.x + shift, points[i].y + mOffset.y + shift);
        cairo_close_path(mCairo);
    };
    if (style != kDrawStroked) {
        SetSource(mCairo, mFill);
        path(0.0);
        cairo_fill(mCairo);
    }
    cairo_restore(mCairo);
    // The outline goes over the fill, and drawLine does its own save and clip. The modulo closes
    // it: three points give 0-1, 1-2 and 2-0.
    if (style != kDrawFilled)
        for (int i = 0; i < count; ++i)
            drawLine(points[i], points[(i + 1) % count]);
}

void CDrawContext::drawPoint(const CPoint& point, const CColor& color)
{
    cairo_save(mCairo);
    applyClip();
    SetSource(mCairo, color);
    cairo_rectangle(mCairo, point.x + mOffset.x, point.y + mOffset.y, 1, 1);
    cairo_fill(mCairo);
    cairo_restore(mCairo);
}

CCoord CDrawContext::getStringWidth(const char* text)
{
    return text ? static_cast<CCoord>(std::strlen(text)) * kCharWidth : 0;
}

void CDrawContext::drawString(const char* text, const CRect& rect, CHoriTxtAlign align)
{
    if (!text || !*text)
        return;
    platform::carbon::ReleaseFontCachesAtExit();
    CRect r = rect;
    r.offset(mOffset.x, mOffset.y);
    const CCoord width = getStringWidth(text);
    // Placement relies on the fixed metric: a 24 pixel text centred in a 100 pixel rectangle
    // starts 38 pixels in. A wider text, centred or right-aligned, starts left of the rectangle
    // and is cut by the second clip.
    CCoord x = r.left;
    if (align == kCenterText)
        x = r.left + (r.width() - width) / 2;
    else if (align == kRightText)
        x = r.right - width;
    cairo_save(mCairo);
    applyClip();
    cairo_rectangle(mCairo, r.left, r.top, r.width(), r.height());
    cairo_clip(mCairo);
    SetSource(mCairo, mFontColor);
    cairo_set_font_size(mCairo, 10.0);
    cairo_move_to(mCairo, x, r.top + r.height() / 2 + 4);
    cairo_show_text(mCairo, text);
    cairo_restore(mCairo);
}

CColor CDrawContext::getPoint(const CPoint& point) const
{
    const CCoord x = point.x + mOffset.x;
    const CCoord y = point.y + mOffset.y;
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return kTransparentCColor;
    // Pending drawing must reach the image before its memory is read directly.
    cairo_surface_flush(mSurface);
    const unsigned char* row = cairo_image_surface_get_data(mSurface) + y * cairo_image_surface_get_stride(mSurface);
    return platform::vstgui::ColorOfPixel(row, x);
}

bool CDrawContext::writePNG(const char* path) const
{
    FILE* file = platform::fs::fopen(path, "wb");
    if (!file)
        return false;
    cairo_surface_flush(mSurface);
    const bool ok = cairo_surface_write_to_png_stream(mSurface, WriteToFile, file) == CAIRO_STATUS_SUCCESS;
    // fclose comes first so that the file is closed even after a failed write; its result counts
    // because buffered data may fail only then.
    return std::fclose(file) == 0 && ok;
}

COffscreenContext::COffscreenContext(CCoord width, CCoord height, const CColor& background)
    : CDrawContext(width, height)
{
    clear(background);
}

void COffscreenContext::beginDraw()
{
    setOffset(CPoint());
    resetClipRect();
}

void COffscreenContext::endDraw()
{
    cairo_surface_flush(getSurface());
}

void COffscreenContext::copyFrom(CDrawContext* target, const CRect& destRect, const CPoint& srcOffset)
{
    if (!target)
        return;
    cairo_t* cr = target->getCairo();
    cairo_save(cr);
    target->applyClip();
    CRect r = destRect;
    r.offset(target->getOffset().x, target->getOffset().y);
    // Places this surface so that its pixel at srcOffset lands on the corner of r: with r at (10,
    // 10) and srcOffset (30, 0), the origin goes to (-20, 10). Pixels are blended, so transparent
    // ones leave the target as it was.
    cairo_set_source_surface(cr, getSurface(), r.left - srcOffset.x, r.top - srcOffset.y);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
    cairo_restore(cr);
}
