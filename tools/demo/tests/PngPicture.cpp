/*
 * Decodes a PNG through libpng's simplified interface into one 32-bit value per pixel, then counts
 * the distinct values; a picture without pixels counts 0.
 */
#include "tools/demo/tests/PngPicture.h"

#include <png.h>

#include <unordered_set>

namespace demotest {

bool DecodePng(const std::string& path, PngPicture& picture, std::string* error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    auto fail = [&] {
        if (error)
            *error = path + ": " + image.message;
        // The message lives inside image, so it is copied out before this.
        png_image_free(&image);
        return false;
    };
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return fail();
    image.format = PNG_FORMAT_RGBA;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.assign(size_t(image.width) * image.height, 0);
    // A row stride of 0 means tightly packed rows, width * 4 bytes each, matching the buffer.
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr))
        return fail();
    return true;
}

size_t DistinctColours(const PngPicture& picture)
{
    return std::unordered_set<uint32_t>(picture.pixels.begin(), picture.pixels.end()).size();
}

} // namespace demotest
