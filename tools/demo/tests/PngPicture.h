#pragma once
// Test support: a PNG file decoded with libpng, to tell a drawn picture from
// a blank one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace demotest {

struct PngPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint32_t> pixels; // RGBA, row by row
};

// Decodes the file at a host path; false (and libpng's reason in *error)
// when it is no readable PNG.
bool DecodePng(const std::string& path, PngPicture& picture, std::string* error = nullptr);

// How many different colours the picture holds: 1 for a blank picture.
size_t DistinctColours(const PngPicture& picture);

} // namespace demotest
