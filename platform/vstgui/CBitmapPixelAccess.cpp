/*
 * Bounds-checks a point against the bitmap's surface and converts the pixel found there into a
 * colour.
 */
#include "platform/vstgui/CBitmapPixelAccess.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/PixelFormat.h"

#include <cairo.h>

bool CBitmapPixelAccess::getColor(const CBitmap& bitmap, CCoord x, CCoord y, CColor& color)
{
    cairo_surface_t* surface = bitmap.getHandle();
    if (!surface || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
        y >= cairo_image_surface_get_height(surface))
        return false;
    // Cairo requires a flush before direct access, so that pending drawing is in the memory read.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data)
        return false;
    color = platform::vstgui::ColorOfPixel(data + y * cairo_image_surface_get_stride(surface), x);
    return true;
}
