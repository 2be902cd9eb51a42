/*
 * Holds a picture as a reference-counted cairo surface and paints pieces of it. Each bitmap owns
 * one reference to its surface and gives it up on disposal or destruction. The public draw calls
 * all go through one paint routine and differ only in the alpha they pass.
 */
#include "platform/vstgui/CBitmap.h"

#include "platform/system/FileRoot.h"
#include "platform/vstgui/CDrawContext.h"

#include <cairo.h>
#include <cstdio>

namespace {

cairo_status_t ReadFromFile(void* closure, unsigned char* data, unsigned int length)
{
    // A short read counts as an error, so a truncated file fails to load.
    return std::fread(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                              : CAIRO_STATUS_READ_ERROR;
}

} // namespace

CBitmap::CBitmap(CCoord width, CCoord height)
    : mSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width > 0 ? width : 0, height > 0 ? height : 0)),
      mWidth(width > 0 ? width : 0), mHeight(height > 0 ? height : 0)
{
}

// Takes its own reference, so either bitmap can be disposed of without affecting the other.
CBitmap::CBitmap(const CBitmap& picture)
    : CReferenceCounter(), mSurface(picture.mSurface ? cairo_surface_reference(picture.mSurface) : nullptr),
      mWidth(picture.mWidth), mHeight(picture.mHeight), mNoAlpha(picture.mNoAlpha)
{
}

CBitmap::~CBitmap()
{
    if (mSurface)
        cairo_surface_destroy(mSurface);
}

void CBitmap::dispose()
{
    if (mSurface)
        cairo_surface_destroy(mSurface);
    mSurface = nullptr;
    mWidth = mHeight = 0;
}

bool CBitmap::loadFromPath(const void* path)
{
    // The old picture goes first, so a failed load leaves the bitmap empty and not showing the
    // previous one.
    dispose();
    if (!path)
        return false;
    FILE* file = platform::fs::fopen(static_cast<const char*>(path), "rb");
    if (!file)
        return false;
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(ReadFromFile, file);
    std::fclose(file);
    // Cairo reports failure through the status of a surface it still returns, and that surface has
    // to be destroyed too.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return false;
    }
    mSurface = image;
    mWidth = cairo_image_surface_get_width(image);
    mHeight = cairo_image_surface_get_height(image);
    return true;
}

void CBitmap::paint(CDrawContext* context, const CRect& rect, const CPoint& offset, double alpha)
{
    if (!mSurface || !context || rect.isEmpty())
        return;
    cairo_t* cr = context->getCairo();
    const CPoint& pen = context->getOffset();
    // Save and restore keep the clip, source and operator set here from leaking into later
    // drawing.
    cairo_save(cr);
    context->applyClip();
    cairo_rectangle(cr, rect.left + pen.x, rect.top + pen.y, rect.width(), rect.height());
    cairo_clip(cr);
    // Shifts the picture so that its pixel at offset lands on the rectangle's top left corner.
    // With offset.y at 60, the picture starts 60 above the rectangle and the clip hides those
    // rows.
    cairo_set_source_surface(cr, mSurface, rect.left + pen.x - offset.x, rect.top + pen.y - offset.y);
    if (mNoAlpha) {
        // Replaces what is below instead of blending, so alpha has no effect in this branch.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
    } else {
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    paint(context, rect, offset, 1.0);
}

void CBitmap::drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset)
{
    paint(context, rect, offset, 1.0);
}

void CBitmap::drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset, unsigned char alpha)
{
    paint(context, rect, offset, alpha / 255.0);
}
