/*
 * Turns interleaved samples from one format or channel layout into another. Float-to-integer
 * conversion multiplies each sample by a scale and overwrites it in the same buffer, so the caller
 * must read that buffer as integers afterwards. The mapping functions share one frame loop and
 * differ only in the small store operation they pass to it. No state is kept between calls.
 */
#include "drivers/client/device/SampleConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// x * scale as a 32-bit integer, truncated toward zero. Values beyond the
// integer range saturate (a full-scale 1.0 would otherwise turn negative) and
// NaN gives 0.
int32_t scaleToInt(float x, double scale)
{
    const double v = std::trunc(double(x) * scale);
    // NaN must be caught here: it fails both range checks below, and casting it to an integer is
    // undefined.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

// The float's storage takes the integer's bits in place.
void convertInPlace(float* buffer, uint32_t channels, uint32_t frames, double scale)
{
    if (!buffer)
        return;
    const uint64_t count = uint64_t(channels) * frames;
    for (uint64_t i = 0; i < count; ++i) {
        const int32_t value = scaleToInt(buffer[i], scale);
        // Copying the bytes avoids writing an int32_t through a float pointer, which would break
        // the aliasing rules.
        std::memcpy(&buffer[i], &value, sizeof value);
    }
}

template <class Src, class Dst, class Store>
void mapChannels(const Src* src, uint32_t srcChannels, Dst* dst, uint32_t dstChannels, uint32_t frames, Store store)
{
    if (!src || !dst)
        return;
    const uint32_t common = std::min(srcChannels, dstChannels);
    for (uint32_t f = 0; f < frames; ++f) {
        // Each side steps by its own channel count: mapping 2 channels to 4, frame 1 reads from
        // src + 2 and writes from dst + 4. Widening first keeps the product from wrapping at 32
        // bits.
        const Src* in = src + uint64_t(f) * srcChannels;
        Dst* out = dst + uint64_t(f) * dstChannels;
        for (uint32_t c = 0; c < common; ++c)
            store(out[c], in[c]);
    }
}

} // namespace

void audioConvertFloatToSInt32(float* buffer, uint32_t channels, uint32_t frames)
{
    convertInPlace(buffer, channels, frames, 2147483648.0);
}

void audioConvertFloatToSInt32LowAligned(float* buffer, uint32_t channels, uint32_t frames)
{
    // The scale is 2^23, so 0.5 becomes 4194304 and -1.0 becomes -8388608, sign-extended through
    // the top byte.
    convertInPlace(buffer, channels, frames, 8388608.0);
}

void audioConvertSint32ToSInt32LowAligned(int* buffer, uint32_t channels, uint32_t frames)
{
    if (!buffer)
        return;
    const uint64_t count = uint64_t(channels) * frames;
    // Division rounds toward zero, where an arithmetic shift would round down: -1 becomes 0, not
    // -1.
    for (uint64_t i = 0; i < count; ++i)
        buffer[i] /= 256;
}

void audioMapChannelsSet(const int* src, uint32_t srcChannels, int* dst, uint32_t dstChannels, uint32_t frames)
{
    mapChannels(src, srcChannels, dst, dstChannels, frames, [](int& out, int in) { out = in; });
}

void audioMapChannelsAdd(const int* src, uint32_t srcChannels, int* dst, uint32_t dstChannels, uint32_t frames)
{
    // The sum is taken unsigned because signed overflow is undefined.
    mapChannels(src, srcChannels, dst, dstChannels, frames,
                [](int& out, int in) { out = int(uint32_t(out) + uint32_t(in)); });
}

void convertIntToFloat(const int* src, uint32_t srcChannels, float* dst, uint32_t dstChannels, uint32_t frames)
{
    mapChannels(src, srcChannels, dst, dstChannels, frames,
                [](float& out, int in) { out = float(in) / 2147483520.0f; });
}
