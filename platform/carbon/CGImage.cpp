/*
 * Loads PNG files into cairo surfaces behind Core Graphics calls. A provider reads the whole file
 * into memory, and the image maker lets cairo pull those bytes through a cursor. Decoding ends
 * before the maker returns, so the provider may be released straight after. Images are reference
 * counted and own their surface, while a provider has a single owner.
 */
#include "platform/carbon/CGImage.h"

#include "platform/system/FileRoot.h"

#include <cairo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

struct CGDataProvider {
    std::vector<unsigned char> bytes;
};

struct CGImage {
    std::atomic<int> refs{1};
    cairo_surface_t* surface = nullptr;
};

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Reader {
    const std::vector<unsigned char>* bytes;
    size_t at;
};

cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* reader = static_cast<Reader*>(closure);
    // The cursor never passes the end, so the subtraction cannot wrap. With 10 bytes left, a
    // request for 12 fails and copies nothing.
    if (reader->bytes->size() - reader->at < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes->data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

extern "C" {

CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url)
{
    char path[1024];
    if (!url || !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return nullptr;
    FILE* file = platform::fs::fopen(path, "rb");
    if (!file)
        return nullptr;
    auto* provider = new CGDataProvider();
    unsigned char chunk[4096];
    size_t got;
    // An empty file still gives a provider, and the size check in the image maker turns it away.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        provider->bytes.insert(provider->bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) { delete provider; }

CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source, const double* decode, bool, CGColorRenderingIntent)
{
    // The size is tested before the comparison, so a file shorter than the signature is not read
    // past its end.
    if (!source || decode || source->bytes.size() < sizeof kPNGSignature ||
        std::memcmp(source->bytes.data(), kPNGSignature, sizeof kPNGSignature) != 0)
        return nullptr;
    Reader reader{&source->bytes, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadBytes, &reader);
    // Cairo reports failure through a surface in an error state, not through null, and that
    // surface is destroyed like any other.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto* image = new CGImage();
    image->surface = surface;
    return image;
}

CGImageRef CGImageRetain(CGImageRef image)
{
    if (image)
        image->refs.fetch_add(1);
    return image;
}

void CGImageRelease(CGImageRef image)
{
    // fetch_sub gives the count before the subtraction, so 1 means this was the last reference.
    if (image && image->refs.fetch_sub(1) == 1) {
        cairo_surface_destroy(image->surface);
        delete image;
    }
}

size_t CGImageGetWidth(CGImageRef image) { return image ? cairo_image_surface_get_width(image->surface) : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? cairo_image_surface_get_height(image->surface) : 0; }

} // extern "C"

namespace platform::carbon {
cairo_surface_t* CGImageSurface(CGImageRef image) { return image ? image->surface : nullptr; }
} // namespace platform::carbon
