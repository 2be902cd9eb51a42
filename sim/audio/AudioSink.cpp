#include "sim/audio/AudioSink.h"

#include "sim/audio/PcmCodec.h"

namespace sim {

void AudioSink::Receive(std::span<const uint8_t> packet, uint64_t frame)
{
    uint32_t frameBytes = mFormat.FrameBytes();
    if (frameBytes == 0)
        return;
    std::lock_guard lock(mMutex);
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

uint64_t AudioSink::Frames() const
{
    std::lock_guard lock(mMutex);
    return mChannels ? mSamples.size() / mChannels : 0;
}

int32_t AudioSink::Sample(uint64_t frame, uint32_t channel) const
{
    std::lock_guard lock(mMutex);
    return mSamples[frame * mChannels + channel];
}

std::vector<int32_t> AudioSink::Samples() const
{
    std::lock_guard lock(mMutex);
    return mSamples;
}

std::vector<uint32_t> AudioSink::PacketFrames() const
{
    std::lock_guard lock(mMutex);
    return mPacketFrames;
}

std::vector<uint64_t> AudioSink::PacketUsbFrames() const
{
    std::lock_guard lock(mMutex);
    return mPacketUsbFrames;
}

uint64_t AudioSink::StrayBytes() const
{
    std::lock_guard lock(mMutex);
    return mStray;
}

void AudioSink::Clear()
{
    std::lock_guard lock(mMutex);
    mSamples.clear();
    mPacketFrames.clear();
    mPacketUsbFrames.clear();
    mStray = 0;
}

} // namespace sim
