/*
 * Moves interleaved samples between a vector and a WAV file in a single libsndfile call each way,
 * treating a short transfer as failure.
 */
#include "tools/demo/WavFile.h"

#include <sndfile.h>

namespace demo {

namespace {

// A null error pointer means the caller wants no reason. With a null file, sf_strerror tells why
// the last open failed.
void Fail(std::string* error, const std::string& what, SNDFILE* file)
{
    if (error)
        *error = what + ": " + sf_strerror(file);
}

} // namespace

bool WriteWav(const std::string& path, const std::vector<int32_t>& samples, unsigned channels, unsigned rate,
              std::string* error)
{
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        Fail(error, "cannot create " + path, nullptr);
        return false;
    }
    // Counts single samples, not frames, so the size must be a multiple of the channel count. The
    // 24-bit format keeps the upper 24 bits of each.
    const sf_count_t written = sf_write_int(file, samples.data(), sf_count_t(samples.size()));
    const bool ok = written == sf_count_t(samples.size());
    if (!ok)
        Fail(error, "cannot write " + path, file);
    // Closing comes first in the expression so that it happens even after a failed write.
    return sf_close(file) == 0 && ok;
}

bool ReadWav(const std::string& path, WavContent& content, std::string* error)
{
    // For reading, libsndfile wants the format field zero on entry and fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        Fail(error, "cannot open " + path, nullptr);
        return false;
    }
    content.channels = unsigned(info.channels);
    content.rate = unsigned(info.samplerate);
    content.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_read_int(file, content.samples.data(), sf_count_t(content.samples.size()));
    const bool ok = read == sf_count_t(content.samples.size());
    if (!ok)
        Fail(error, "cannot read " + path, file);
    sf_close(file);
    return ok;
}

} // namespace demo
