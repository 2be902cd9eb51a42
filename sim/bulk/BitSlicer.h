#pragma once
// The simulated bulk device's own bit-slicer: audio frames to and from the
// bit-sliced transport blocks of the framework's bulk devices.
//
// Input block (device to host, 512 bytes): 8 frames of 64 bytes on 16 lanes.
// A frame holds the odd channels (1, 3, ...) in its first 32 bytes and the
// even ones in the next 32; in each half, bit b of byte k is bit 23-k of the
// 24-bit value of lane b's channel; bytes 24-31 of a half carry nothing.
// Output packet (host to device): 10 frames of 48 bytes, 24 per half, bit b
// of byte k is bit 31-k of lane b's sample; then the side-band bytes.
// A large output packet (an endpoint of more than 512 bytes) carries 20
// such frames around two 2-byte side-band gaps: frames 1-9 at bytes 0-431,
// gap 432-433, frames 10-19 at 434-913, gap 914-915, frame 20 at 916-963.
#include <cstdint>
#include <span>

namespace sim {

constexpr uint32_t kBitSlicedInputBlock = 512;
constexpr uint32_t kBitSlicedInputFrames = 8;   // per 512-byte block, 16 lanes
constexpr uint32_t kBitSlicedOutputFrames = 10; // per output packet
constexpr uint32_t kBitSlicedOutputBytes = 480;
constexpr uint32_t kBitSlicedMaxChannels = 16;
constexpr uint32_t kBitSlicedSmallPacketLimit = 512; // larger endpoints take large packets
constexpr uint32_t kBitSlicedLargeOutputFrames = 20;
constexpr uint32_t kBitSlicedLargeOutputBytes = 964;
constexpr uint32_t kBitSlicedLargeGaps[2] = {432, 914};

// Writes 8 frames of `channels` left-aligned samples into one 512-byte block.
void SliceInputBlock(const int32_t* frames, uint32_t channels, uint8_t* block);
// Reads 10 frames of `channels` samples (24-bit values, left-aligned) from
// one output packet.
void UnsliceOutputPacket(const uint8_t* packet, uint32_t channels, int32_t* frames);
// Reads the 20 frames of a large output packet (964 bytes at least).
void UnsliceLargeOutputPacket(const uint8_t* packet, uint32_t channels, int32_t* frames);

} // namespace sim
