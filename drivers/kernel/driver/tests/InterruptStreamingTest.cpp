// The interrupt engine on a simulated device of the framework's 30-series
// (vendor-class interfaces: interrupt IN on interface 2, OUT on interface 1,
// 32-bit stereo, 64-byte packets): the start's numbers, input copied as the bus writes it, the
// clients' output mixed into queued packets, short reads, and a stop with
// transfers in flight.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "platform/system/Log.h"
#include "sim/bulk/BulkAudioEndpoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace kerneldrivertest;

namespace {

sim::BulkAudioShape ThirtyShape(uint32_t outputs)
{
    sim::BulkAudioShape shape = sim::ThirtySeriesShape();
    shape.outChannels = outputs ? outputs : 2;
    return shape;
}

// `outputs` 0: the settings then ask for no output channels.
struct ThirtyDevice : StreamingDevice {
    explicit ThirtyDevice(uint32_t outputs = 2)
        : StreamingDevice(sim::ThirtySeriesProfile(), kVantrelVendorID, kKRN30ProductID, thirtySeriesRecord(),
                          ThirtyShape(outputs), 48000)
    {
        if (d && outputs == 0)
            d->getCurrentSettings().iOutChannels = 0;
    }
};

// A queued input packet ends in two sentinel words: an input pipe whose
// packets cannot hold them (the device reports 4 bytes) carries no stream,
// and nothing is written outside the transfer buffers.
TEST(InterruptStreaming, InputPacketsTooSmallForTheirSentinelsCarryNoStream)
{
    std::string profile = sim::ThirtySeriesProfile();
    const std::string from = "endpoint address=0x82 type=interrupt size=64";
    for (size_t at = profile.find(from); at != std::string::npos; at = profile.find(from, at))
        profile.replace(at, from.size(), "endpoint address=0x82 type=interrupt size=4");
    sim::BulkAudioShape shape = ThirtyShape(2);
    shape.inPacket = 4;
    platform::log::Capture log;
    StreamingDevice dev(profile, kVantrelVendorID, kKRN30ProductID, thirtySeriesRecord(), shape, 48000);
    ASSERT_NE(dev.d, nullptr);
    ASSERT_NE(dev.d->m_pcInterruptInPipe, nullptr);
    dev.d->startStreaming();
    EXPECT_FALSE(dev.d->m_bStreamingStarted);
    EXPECT_TRUE(log.Contains("input packets of unusable size"));
    dev.Run(20);
    for (AudioInterruptIRP* irp : dev.d->mInterruptInIRP)
        EXPECT_EQ(irp->useCount(), 0);
}

TEST(InterruptStreaming, StartNumbersFollowThePacketSizeChannelsAndRate)
{
    for (uint32_t outputs : {2u, 0u}) { // 0 outputs count as 2
        SCOPED_TRACE(outputs);
        ThirtyDevice dev(outputs);
        ASSERT_NE(dev.d, nullptr);
        ASSERT_NE(dev.d->m_pcInterruptInPipe, nullptr);
        ASSERT_NE(dev.d->m_pcInterruptOutPipe, nullptr);
        dev.d->startStreaming();
        ASSERT_TRUE(dev.d->m_bStreamingStarted);
        EXPECT_EQ(dev.d->mRtsInterruptOutFramesPerBlock, 8u);
        EXPECT_EQ(dev.d->mRtsInterruptOutMinFramesWriteAhead, 240u);
        EXPECT_EQ(dev.d->mRtsInterruptOutMaxBlocksToProcessPerCall, 48u);
        EXPECT_EQ(dev.d->mInterruptInIRP[0]->mDataSize, 64u * 128);
        EXPECT_EQ(dev.d->mInterruptOutIRP[0]->mDataSize, 64u * 64);
        uint32_t reads = 0;
        uint32_t writes = 0;
        for (AudioInterruptIRP* irp : dev.d->mInterruptInIRP)
            reads += irp->useCount();
        for (AudioInterruptIRP* irp : dev.d->mInterruptOutIRP)
            writes += irp->useCount();
        EXPECT_EQ(reads, 3u);
        EXPECT_EQ(writes, 7u);
    }
}

TEST(InterruptStreaming, InputIsCopiedAsItArrivesAndOutputReachesTheDevice)
{
    ThirtyDevice dev;
    ASSERT_NE(dev.d, nullptr);
    dev.endpoints->SetCounter();
    dev.d->startStreaming();
    dev.Run(3); // 144 frames: the first read (1024 frames) is still on the bus
    const uint64_t early = dev.Ring().getFramePos();
    EXPECT_GE(early, 96u);
    EXPECT_EQ(dev.Ring().mTimeStamps.mCount.load(), 0u);
    dev.Run(100);
    const uint64_t frames = dev.Ring().getFramePos();
    EXPECT_GT(frames, 4500u);
    const AudioRingGeometry& g = dev.d->mInputGeometry;
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(dev.Ring().mBuffer[(f % g.maxFrames) * g.channels + c], dev.endpoints->SentSample(f, c)) << f;
    // Without clients the device receives silence, one 8-frame packet at a time.
    const std::vector<int32_t> out = dev.endpoints->Received();
    EXPECT_GT(out.size(), 2u * 4500);
    for (int32_t v : out)
        ASSERT_EQ(v, 0);
}

TEST(InterruptStreaming, AShortReadIsCopiedWholeAndStampedByTheBytesMoved)
{
    ThirtyDevice dev;
    ASSERT_NE(dev.d, nullptr);
    dev.b->bus.InjectFault(dev.b->id, 0x82, platform::usb::Fault::Short(64 * 10));
    dev.d->startStreaming();
    dev.Run(3);
    // The short read completed after 10 packets: all its 128 packets were
    // handed on, and its time stamp counts the 80 frames moved.
    AudioSM& ring = dev.Ring();
    ASSERT_GE(ring.mTimeStamps.mCount.load(), 2u);
    EXPECT_EQ(ring.mTimeStamps.mSampleTimes[1].load(), 80u);
    EXPECT_GE(ring.getFramePos(), 128u * 8);
}

// The stream settings live in the shared block, which user space writes:
// a client rewriting the input channel count while the stream runs changes
// nothing of how the completions count frames (a count of 0 there would
// have divided by zero in completion context).
TEST(InterruptStreaming, TimeStampsCountFramesByTheInputRingsOwnGeometry)
{
    for (uint32_t written : {6u, 0u}) {
        SCOPED_TRACE(written);
        ThirtyDevice dev;
        ASSERT_NE(dev.d, nullptr);
        dev.d->startStreaming();
        ASSERT_EQ(dev.d->mInputGeometry.channels, 2u);
        dev.d->getCurrentSettings().iInChannels = written;
        dev.Run(50);
        // Each read moves 128 packets of 64 bytes: 1024 frames of 2 channels.
        const TimeStampsBuffer& ts = dev.Ring().mTimeStamps;
        ASSERT_GE(ts.mCount.load(), 3u);
        EXPECT_EQ(ts.mSampleTimes[1].load(), 1024u);
        EXPECT_EQ(ts.mSampleTimes[2].load(), 2048u);
    }
}

TEST(InterruptStreaming, AStopWithTransfersInFlightTouchesNoFreedBuffer)
{
    ThirtyDevice dev;
    ASSERT_NE(dev.d, nullptr);
    dev.d->startStreaming();
    dev.Run(2);
    dev.d->stopStreaming(false);
    // The aborted transfers come back after the stop: their blocks are intact.
    dev.b->bus.DeliverCompletions();
    for (AudioInterruptIRP* irp : dev.d->mInterruptInIRP) {
        EXPECT_EQ(irp->useCount(), 0);
        EXPECT_NE(irp->mData, nullptr);
    }
    for (AudioInterruptIRP* irp : dev.d->mInterruptOutIRP)
        EXPECT_EQ(irp->useCount(), 0);
    EXPECT_FALSE(dev.d->m_bStreamingStarted);
    // And the stream starts again on the same blocks.
    dev.d->startStreaming();
    dev.Run(30);
    EXPECT_GT(dev.Ring().getFramePos(), 1000u);
}

} // namespace
