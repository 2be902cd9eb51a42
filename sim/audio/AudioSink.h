#pragma once
// Keeps the audio a simulated device received, decoded in the format in force,
// for assertions: every sample, and how many frames each packet carried.
// The bus thread fills it while a test may look: the accessors lock and hand
// out copies.
#include "sim/audio/AppendOnlyLog.h"
#include "sim/usb/DescriptorBuilder.h"

#include <cstdint>
#include <mutex>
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

    uint64_t Frames() const;
    int32_t Sample(uint64_t frame, uint32_t channel) const;
    std::vector<int32_t> Samples() const;
    std::vector<uint32_t> PacketFrames() const;
    std::vector<uint64_t> PacketUsbFrames() const;
    uint64_t StrayBytes() const;
    void Clear();

private:
    mutable std::mutex mMutex; // guards the recording
    PcmFormat mFormat;
    uint32_t mChannels = 0;
    AppendOnlyLog<int32_t> mSamples;
    AppendOnlyLog<uint32_t> mPacketFrames;
    AppendOnlyLog<uint64_t> mPacketUsbFrames;
    uint64_t mStray = 0;
};

} // namespace sim
