/*
 * Decodes each received packet into one log of interleaved samples, and notes its frame count and
 * USB frame number in two more logs that share an index per packet. One mutex guards the logs, so
 * readers can run while packets arrive. The list readers return copies, which later packets do not
 * change.
 */
#include "sim/audio/AudioSink.h"

#include "sim/audio/PcmCodec.h"

namespace sim {

void AudioSink::Receive(std::span<const uint8_t> packet, uint64_t frame)
{
    uint32_t frameBytes = mFormat.FrameBytes();
    if (frameBytes == 0)
        return;
    std::lock_guard lock(mMutex);
    // mChannels is the count the stored samples were laid out with, and Frames and Sample divide
    // by it. It starts at 0, so the first packet also comes through here.
    if (mChannels != mFormat.channels) {
        mSamples.Clear(); // a new channel count starts a new recording
        mChannels = mFormat.channels;
    }
    // With 6-byte frames, a 20-byte packet gives 3 frames and 2 stray bytes.
    uint32_t frames = uint32_t(packet.size() / frameBytes);
    mStray += packet.size() % frameBytes;
    const uint8_t* at = packet.data();
    for (uint32_t n = frames * mFormat.channels; n > 0; --n, at += mFormat.subframeBytes)
        mSamples.Append(DecodeSample(at, mFormat.subframeBytes, mFormat.bits));
    mPacketFrames.Append(frames);
    mPacketUsbFrames.Append(frame);
}

uint64_t AudioSink::Frames() const
{
    std::lock_guard lock(mMutex);
    return mChannels ? mSamples.Size() / mChannels : 0;
}

int32_t AudioSink::Sample(uint64_t frame, uint32_t channel) const
{
    std::lock_guard lock(mMutex);
    // Not range-checked: the frame must be below Frames() and the channel below the channel count.
    return mSamples[frame * mChannels + channel];
}

std::vector<int32_t> AudioSink::Samples() const
{
    std::lock_guard lock(mMutex);
    return mSamples.Copy();
}

std::vector<uint32_t> AudioSink::PacketFrames() const
{
    std::lock_guard lock(mMutex);
    return mPacketFrames.Copy();
}

std::vector<uint64_t> AudioSink::PacketUsbFrames() const
{
    std::lock_guard lock(mMutex);
    return mPacketUsbFrames.Copy();
}

uint64_t AudioSink::StrayBytes() const
{
    std::lock_guard lock(mMutex);
    return mStray;
}

void AudioSink::Clear()
{
    std::lock_guard lock(mMutex);
    mSamples.Clear();
    mPacketFrames.Clear();
    mPacketUsbFrames.Clear();
    mStray = 0;
}

} // namespace sim
