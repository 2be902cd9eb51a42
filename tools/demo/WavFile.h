#pragma once
// WAV files through libsndfile: 24-bit PCM, interleaved frames.
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// Writes left-aligned 32-bit samples as a 24-bit WAV file; false (and the
// reason in *error) when the file cannot be written.
[[nodiscard]] bool WriteWav(const std::string& path, const std::vector<int32_t>& samples, unsigned channels, unsigned rate,
              std::string* error = nullptr);

struct WavContent {
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<int32_t> samples; // left-aligned 32-bit, interleaved
};
// Reads a WAV file back; false (and the reason) when it cannot be read.
[[nodiscard]] bool ReadWav(const std::string& path, WavContent& content, std::string* error = nullptr);

} // namespace demo
