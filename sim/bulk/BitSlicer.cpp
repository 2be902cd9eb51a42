/*
 * Converts between interleaved left-aligned samples and the bit-sliced layout, one bit at a time.
 * In both directions channel c belongs to half c % 2 and lane c / 2, so the input and output loops
 * must keep the same mapping. The two output readers share one frame loop and differ only in where
 * the frames lie in the packet.
 */
#include "sim/bulk/BitSlicer.h"

#include <cstring>

namespace sim {

namespace {
constexpr uint32_t kInputFrameBytes = 64;
constexpr uint32_t kInputHalfBytes = 32;
constexpr uint32_t kOutputFrameBytes = 48;
constexpr uint32_t kBitsPerHalf = 24;
} // namespace

void SliceInputBlock(const int32_t* frames, uint32_t channels, uint8_t* block)
{
    // The bits are ORed in below, so the block has to start at zero; this also leaves the unused
    // bytes of each half clear.
    std::memset(block, 0, kBitSlicedInputBlock);
    for (uint32_t f = 0; f < kBitSlicedInputFrames; ++f) {
        for (uint32_t c = 0; c < channels && c < kBitSlicedMaxChannels; ++c) {
            const uint32_t value = uint32_t(frames[f * channels + c]) >> 8;
            uint8_t* half = block + f * kInputFrameBytes + (c % 2) * kInputHalfBytes;
            // For example c = 3 is lane 1 of the second half: its bits go to bit 1 of bytes 32-55
            // of the frame.
            const uint32_t lane = c / 2;
            for (uint32_t k = 0; k < kBitsPerHalf; ++k)
                half[k] = uint8_t(half[k] | (((value >> (23 - k)) & 1u) << lane));
        }
    }
}

namespace {

// `count` consecutive output frames from `at`.
void UnsliceOutputFrames(const uint8_t* at, uint32_t channels, uint32_t count, int32_t* frames)
{
    for (uint32_t f = 0; f < count; ++f) {
        for (uint32_t c = 0; c < channels && c < kBitSlicedMaxChannels; ++c) {
            const uint8_t* half = at + f * kOutputFrameBytes + (c % 2) * kBitsPerHalf;
            const uint32_t lane = c / 2;
            uint32_t value = 0;
            for (uint32_t k = 0; k < kBitsPerHalf; ++k)
                value |= uint32_t((half[k] >> lane) & 1u) << (31 - k);
            frames[f * channels + c] = int32_t(value);
        }
    }
}

} // namespace

void UnsliceOutputPacket(const uint8_t* packet, uint32_t channels, int32_t* frames)
{
    UnsliceOutputFrames(packet, channels, kBitSlicedOutputFrames, frames);
}

void UnsliceLargeOutputPacket(const uint8_t* packet, uint32_t channels, int32_t* frames)
{
    // Runs of frames between the gaps: 9, 10 and 1.
    const uint32_t runs[3][2] = {{0, 9}, {kBitSlicedLargeGaps[0] + 2, 10}, {kBitSlicedLargeGaps[1] + 2, 1}};
    // The byte offset jumps the gaps while `frames` moves on only by what was decoded, so the 20
    // frames come out contiguous.
    for (const auto& [offset, count] : runs) {
        UnsliceOutputFrames(packet + offset, channels, count, frames);
        frames += size_t(count) * channels;
    }
}

} // namespace sim
