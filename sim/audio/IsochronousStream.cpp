/*
 * Runs one streaming direction of a simulated device: Start fixes format and rate, Tick moves the
 * clock on by one service interval, and In or Out then carries that interval's packet. In encodes
 * from the source at the current position; Out hands the packet to the sink. Nothing flows unless
 * the stream is active.
 */
#include "sim/audio/IsochronousStream.h"

#include <algorithm>

namespace sim {

void IsochronousStream::Start(const PcmFormat& format, uint32_t intervalsPerSecond)
{
    mFormat = format;
    mIntervals = intervalsPerSecond;
    // A rate set earlier survives if the new format offers it; otherwise the format's first rate
    // applies.
    if (std::find(format.rates.begin(), format.rates.end(), mRate) == format.rates.end())
        mRate = format.rates.empty() ? 0 : format.rates.front();
    mClock.Set(mRate, mIntervals);
    mSink.SetFormat(format);
    mPosition = 0;
    mCount = 0;
    mActive = true;
}

void IsochronousStream::Stop()
{
    mActive = false;
    mCount = 0;
}

bool IsochronousStream::SetRate(uint32_t rate)
{
    // While stopped, any rate is accepted, as Start checks it against the format.
    if (mActive && std::find(mFormat.rates.begin(), mFormat.rates.end(), rate) == mFormat.rates.end())
        return false;
    mRate = rate;
    mClock.Set(rate, mIntervals);
    return true;
}

platform::usb::ControlReply IsochronousStream::SamplingFrequencyRequest(const platform::usb::SetupPacket& setup,
                                                                      std::span<uint8_t> data)
{
    using namespace platform::usb;
    if (setup.Recipient() != request::kEndpoint || setup.wValue != request::kSamplingFrequencyControl ||
        data.size() < 3)
        return ControlReply::Stall();
    // The rate travels as 3 bytes, low byte first: 48000 is 80 BB 00.
    if (setup.bRequest == request::kSetCur && !setup.IsIn())
        return SetRate(data[0] | (data[1] << 8) | (data[2] << 16)) ? ControlReply::Ok(3) : ControlReply::Stall();
    if (setup.bRequest == request::kGetCur && setup.IsIn()) {
        data[0] = uint8_t(mRate);
        data[1] = uint8_t(mRate >> 8);
        data[2] = uint8_t(mRate >> 16);
        return ControlReply::Ok(3);
    }
    return ControlReply::Stall();
}

void IsochronousStream::Tick()
{
    if (!mActive)
        return;
    // Adds the previous interval's count before fetching the next, so mPosition stays at the first
    // frame of the current interval. With counts of 6 and 6, the intervals start at 0 and 6.
    mPosition += mCount;
    mCount = mClock.Next();
}

size_t IsochronousStream::In(std::span<uint8_t> packet)
{
    if (!mActive || !IsIn())
        return 0;
    uint32_t frameBytes = mFormat.FrameBytes();
    // Whole frames only, cut to what the packet holds.
    uint32_t frames = frameBytes ? std::min<uint32_t>(mCount, uint32_t(packet.size() / frameBytes)) : 0;
    mSource.Encode(mPosition, frames, mFormat, mRate, packet.data());
    return size_t(frames) * frameBytes;
}

void IsochronousStream::Out(std::span<const uint8_t> packet, uint64_t usbFrame)
{
    if (mActive && !IsIn())
        mSink.Receive(packet, usbFrame);
}

} // namespace sim
