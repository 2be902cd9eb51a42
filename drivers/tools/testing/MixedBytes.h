#pragma once
// Test and benchmark data for the codecs: text-like runs mixed with noise,
// so an LZW dictionary both finds repeats and fills up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drivertools::testing {

inline std::vector<unsigned char> MixedBytes(size_t n, uint32_t seed)
{
    std::vector<unsigned char> out;
    out.reserve(n + 8);
    const std::string words = "talvo zn synth patch bank edit buffer ";
    while (out.size() < n) {
        seed = seed * 1664525u + 1013904223u;
        if (seed & 0x300) {
            for (char ch : words.substr((seed >> 12) % 30, 8))
                out.push_back(static_cast<unsigned char>(ch));
        } else {
            out.push_back(static_cast<unsigned char>(seed >> 24));
        }
    }
    out.resize(n);
    return out;
}

} // namespace drivertools::testing
