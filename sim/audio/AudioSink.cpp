#include "sim/audio/AudioSink.h"

#include "sim/audio/PcmCodec.h"

namespace sim {

void AudioSink::Receive(std::span<const uint8_t> packet, uint64_t frame)
{
    uint32_t frameBytes = mFormat.FrameBytes();
    if (frameBytes == 0)
        return;
    if (mChannels != mFormat.channels) {
        mSamples.clear(); // a new channel count starts a new recording
        mChannels = mFormat.channels;
    }
    uint32_t frames = uint32_t(packet.size() / frameBytes);
    mStray += packet.size() % frameBytes;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < mFormat.channels; ++c)
            mSamples.push_back(DecodeSample(packet.data() + f * frameBytes + c * mFormat.subframeBytes,
                                            mFormat.subframeBytes, mFormat.bits));
    mPacketFrames.push_back(frames);
    mPacketUsbFrames.push_back(frame);
}

void AudioSink::Clear()
{
    mSamples.clear();
    mPacketFrames.clear();
    mPacketUsbFrames.clear();
    mStray = 0;
}

} // namespace sim
