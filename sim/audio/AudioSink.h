#pragma once
// Keeps the audio a simulated device received, decoded in the format in force,
// for assertions: every sample, and how many frames each packet carried.
#include "sim/usb/DescriptorBuilder.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class AudioSink {
public:
    void SetFormat(const PcmFormat& format) { mFormat = format; }
    const PcmFormat& Format() const { return mFormat; }

    // One packet received in USB frame `frame`. Bytes beyond whole sample
    // frames are counted as stray.
    void Receive(std::span<const uint8_t> packet, uint64_t frame);

    uint64_t Frames() const { return mChannels ? mSamples.size() / mChannels : 0; }
    int32_t Sample(uint64_t frame, uint32_t channel) const { return mSamples[frame * mChannels + channel]; }
    const std::vector<int32_t>& Samples() const { return mSamples; }
    const std::vector<uint32_t>& PacketFrames() const { return mPacketFrames; }
    const std::vector<uint64_t>& PacketUsbFrames() const { return mPacketUsbFrames; }
    uint64_t StrayBytes() const { return mStray; }
    void Clear();

private:
    PcmFormat mFormat;
    uint32_t mChannels = 0;
    std::vector<int32_t> mSamples;
    std::vector<uint32_t> mPacketFrames;
    std::vector<uint64_t> mPacketUsbFrames;
    uint64_t mStray = 0;
};

} // namespace sim
