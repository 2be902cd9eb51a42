/*
 * Produces the samples a simulated device sends, computed from the frame number alone for silence,
 * counter and sine, so a stretch can be encoded again with the same result. The setters choose the
 * kind, Sample computes one value, and Encode writes a run of them as little-endian subframes.
 * Samples are left-aligned in 32 bits, whatever the format's resolution.
 */
#include "sim/audio/AudioSource.h"

#include "sim/audio/PcmCodec.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace sim {

void AudioSource::SetSilence() { mKind = Kind::Silence; }
void AudioSource::SetCounter() { mKind = Kind::Counter; }

void AudioSource::SetSine(double hz, double amplitude)
{
    mKind = Kind::Sine;
    mHz = hz;
    mAmplitude = amplitude;
}

void AudioSource::SetScript(Script script)
{
    mKind = Kind::Script;
    mScript = std::move(script);
}

int32_t AudioSource::CounterSample(uint64_t frame, uint32_t channel, const PcmFormat& format)
{
    uint8_t bits = format.bits ? format.bits : 24;
    // The mask keeps one bit less than the resolution, so the counter wraps to 0 before reaching
    // the sign bit. At 24 bits, frame 3, channel 1 of a stereo stream gives 7, stored as 7 << 8 =
    // 1792.
    uint64_t value = (frame * format.channels + channel) & ((1ull << (bits - 1)) - 1);
    return int32_t(uint32_t(value << (32 - bits)));
}

void AudioSource::Encode(uint64_t firstFrame, uint32_t frames, const PcmFormat& format, uint32_t rate,
                         uint8_t* out) const
{
    const uint8_t bytes = format.subframeBytes;
    const size_t subframes = size_t(frames) * format.channels;
    // The two sources a rig streams all the time, sample by sample without
    // a call per sample; the others as Sample gives them.
    if (mKind == Kind::Silence) {
        std::memset(out, 0, subframes * bytes);
        return;
    }
    if (mKind == Kind::Counter) {
        const uint8_t bits = format.bits ? format.bits : 24;
        const uint64_t mask = (1ull << (bits - 1)) - 1;
        const uint32_t drop = 32 - 8 * bytes;
        // Running index equal to frame × channels + channel; it must match CounterSample, since
        // checks compare against that.
        uint64_t index = firstFrame * format.channels;
        for (size_t i = 0; i < subframes; ++i, ++index, out += bytes) {
            // Left-aligns as CounterSample does, then drops the low bits the subframe has no room
            // for: 7 in 3 bytes becomes 1792 >> 8 = 7, sent as 07 00 00.
            const uint32_t v = uint32_t((index & mask) << (32 - bits)) >> drop;
            for (uint8_t b = 0; b < bytes; ++b)
                out[b] = uint8_t(v >> (8 * b));
        }
        return;
    }
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < format.channels; ++c, out += bytes)
            EncodeSample(Sample(firstFrame + f, c, format, rate), bytes, out);
}

int32_t AudioSource::Sample(uint64_t frame, uint32_t channel, const PcmFormat& format, uint32_t rate) const
{
    switch (mKind) {
    case Kind::Silence:
        return 0;
    case Kind::Counter:
        return CounterSample(frame, channel, format);
    case Kind::Sine: {
        double phase = 2.0 * std::numbers::pi * mHz * double(frame) / double(rate ? rate : 48000);
        double v = mAmplitude * std::sin(phase) * 2147483647.0;
        // Clears the bits below the resolution, the low 8 at 24 bits. An amplitude above 1 could
        // exceed the 32-bit range.
        return int32_t(std::lround(v)) & int32_t(~((1u << (32 - (format.bits ? format.bits : 24))) - 1));
    }
    case Kind::Script:
        return mScript ? mScript(frame, channel) : 0;
    }
    return 0;
}

} // namespace sim
