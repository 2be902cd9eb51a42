#pragma once
// Core Graphics images as the application's windows use them: a PNG file
// read through a data provider of a file URL. The image is a cairo picture;
// anything that is not a PNG gives no image.
#include "platform/corefoundation/CFURL.h"

extern "C" {

typedef struct CGDataProvider* CGDataProviderRef;
typedef struct CGImage* CGImageRef;
typedef SInt32 CGColorRenderingIntent;
enum : SInt32 { kCGRenderingIntentDefault = 0 };

// The file's bytes, read at creation; null when it cannot be read.
[[nodiscard]] CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url);
void CGDataProviderRelease(CGDataProviderRef provider);
// Null when the provider's bytes are not a PNG (decode must be null).
[[nodiscard]] CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source, const double* decode, bool shouldInterpolate,
                                            CGColorRenderingIntent intent);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);

} // extern "C"

typedef struct _cairo_surface cairo_surface_t;

namespace platform::carbon {
// The image's picture (owned by the image).
cairo_surface_t* CGImageSurface(CGImageRef image);
} // namespace platform::carbon
