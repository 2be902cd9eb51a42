#pragma once
// A reference bit-slicer for the converter tests: one plain loop per bit,
// written straight from the packet layouts, sharing nothing with the code
// under test.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace talvo::streaming::test {

// Decoders: `lanes` is 8 (byte lanes, 64-byte frames) or 16 (word lanes,
// 128-byte frames). Returns the internal samples of one 512-byte packet.
inline std::vector<int32_t> ReferenceDecode(uint32_t lanes, uint32_t channels, const uint8_t* packet)
{
    const uint32_t unit = lanes == 8 ? 1 : 2;
    const uint32_t frameBytes = 64 * unit;
    const uint32_t frames = 512 / frameBytes;
    std::vector<int32_t> samples;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const uint32_t half = ch % 2;
            const uint32_t lane = ch / 2;
            uint32_t value = 0;
            for (uint32_t k = 0; k < 24; ++k) {
                const uint8_t* at = packet + f * frameBytes + (half * 32 + k) * unit;
                const uint32_t word = unit == 1 ? at[0] : uint32_t(at[0]) | uint32_t(at[1]) << 8;
                if ((word >> lane) & 1)
                    value |= 1u << (23 - k);
            }
            samples.push_back(int32_t(value << 8));
        }
    }
    return samples;
}

// What an output frame's lane carries: the internal sample, or nothing.
struct LaneSource {
    bool used = false;
    uint32_t sample = 0;
};

// Writes one 48-byte output frame at `out` from lane sources (half, lane).
inline void ReferenceEncodeFrame(const std::function<LaneSource(uint32_t half, uint32_t lane)>& source,
                                 uint8_t* out)
{
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t k = 0; k < 24; ++k) {
            uint8_t byte = 0;
            for (uint32_t lane = 0; lane < 8; ++lane) {
                const LaneSource s = source(half, lane);
                if (s.used && ((s.sample >> (31 - k)) & 1))
                    byte |= uint8_t(1u << lane);
            }
            out[half * 24 + k] = byte;
        }
    }
}

// Plain encoders: `frames` frames of `channels` channels, frame f written at
// frameOffset(f).
inline void ReferenceEncode(uint32_t channels, uint32_t frames, const int32_t* samples,
                            const std::function<uint32_t(uint32_t)>& frameOffset, uint8_t* packet)
{
    for (uint32_t f = 0; f < frames; ++f) {
        const int32_t* frame = samples + f * channels;
        ReferenceEncodeFrame(
            [&](uint32_t half, uint32_t lane) {
                const uint32_t ch = 2 * lane + half;
                return ch < channels ? LaneSource{true, uint32_t(frame[ch])} : LaneSource{};
            },
            packet + frameOffset(f));
    }
}

// Digital-pair encoders: lanes 0-3 carry channels 1-8, lane 4 the pair whose
// first channel (0-based) is pairFirst.
inline void ReferenceEncodeDigitalPair(uint32_t channels, uint32_t pairFirst, const int32_t* samples,
                                       uint32_t& carry, uint8_t* packet)
{
    for (uint32_t f = 0; f < 10; ++f) {
        const int32_t* frame = samples + f * channels;
        const uint32_t previousSecond = f == 0 ? carry : uint32_t(samples[(f - 1) * channels + pairFirst + 1]);
        ReferenceEncodeFrame(
            [&](uint32_t half, uint32_t lane) {
                if (lane < 4)
                    return LaneSource{true, uint32_t(frame[2 * lane + half])};
                if (lane == 4)
                    return LaneSource{true, half == 0 ? previousSecond : uint32_t(frame[pairFirst])};
                return LaneSource{};
            },
            packet + 48 * f);
    }
    carry = uint32_t(samples[9 * channels + pairFirst + 1]);
}

} // namespace talvo::streaming::test
