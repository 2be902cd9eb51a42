// The isochronous engines on the simulated synthesizer: the input ring fills
// with the synthesizer's audio and its time stamps, the clients' output
// reaches the synthesizer in the frame pattern, a late output completion
// breaks the stream, and a stop leaves no block queued.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "platform/system/Log.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace kerneldrivertest;

namespace {

class IsocStreamingTest : public ::testing::Test {
protected:
    DriverBus b;
    std::shared_ptr<sim::Synthesizer> synth = std::make_shared<sim::Synthesizer>();
    QvKernelDeviceTalvo* service = nullptr;
    QvDevice* d = nullptr;

    void SetUp() override
    {
        service = ServiceOn(b.Nub(b.bus.Plug(synth, b.bus.RootHub(), 1)));
        ASSERT_NE(service, nullptr);
        d = service->getDevice();
        ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
        d->getDriverSM()->bIsConfigured = 1u;
    }
    void TearDown() override
    {
        if (service)
            service->unconfigureDevice(false);
        b.bus.DeliverCompletions();
    }
    // Bus frames, each followed by one service pass.
    void Run(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            b.bus.Step(1);
            d->mRTThread.step();
        }
    }
    AudioSM& InputRing() { return *static_cast<AudioSM*>(d->mcAudioSM_In.getBytes()); }
    uint32_t Rate() { return d->getCurrentSettings().iFrequency; }
};

TEST_F(IsocStreamingTest, InputRingFillsWithTheSynthesizersAudioAndTimeStamps)
{
    synth->ToHost().Source().SetCounter();
    // The input ring is set up by its user-space reader.
    InputRing().init(d->getCurrentSettings().iInChannels, Rate());
    d->startStreaming();
    ASSERT_TRUE(d->m_bStreamingStarted);
    ASSERT_NE(d->m_pcInPipeIsoc, nullptr);
    Run(120); // 50 frames of lead, then 70 ms of audio

    AudioSM& ring = InputRing();
    const uint64_t frames = ring.getFramePos();
    const uint32_t pairs = ring.mTimeStamps.mCount;
    ASSERT_GE(pairs, 15u);
    // After the ring's first pair, every 4 ms block adds one pair with the
    // frames it carried: 44.1 frames per ms come as 176 or 177 per block.
    const TimeStampsBuffer& ts = ring.mTimeStamps;
    const uint32_t perBlock = 4 * Rate() / 1000;
    const uint64_t blockTicks = ts.mHostTimes[2].load() - ts.mHostTimes[1].load();
    EXPECT_GT(blockTicks, 0u);
    for (uint32_t i = 2; i < pairs; ++i) {
        const uint64_t added = ts.mSampleTimes[i].load() - ts.mSampleTimes[i - 1].load();
        EXPECT_TRUE(added == perBlock || added == perBlock + (Rate() % 250 ? 1 : 0)) << i << ": " << added;
        EXPECT_EQ(ts.mHostTimes[i].load() - ts.mHostTimes[i - 1].load(), blockTicks) << i;
    }
    uint64_t host = 0;
    uint64_t sampleTime = 0;
    ring.mTimeStamps.GetLastTimeStamp(host, sampleTime);
    EXPECT_EQ(sampleTime, frames);
    EXPECT_GT(host, 0u);

    // The counter arrives in order: every sample one step above the one before.
    unsigned channels = 0;
    uint64_t maxFrames = 0;
    ASSERT_TRUE(ring.geometry(channels, maxFrames));
    const uint64_t samples = frames * channels;
    ASSERT_GT(samples, 2u);
    const int64_t step = int64_t(ring.mBuffer[1]) - ring.mBuffer[0];
    EXPECT_NE(step, 0);
    for (uint64_t i = 1; i < samples; ++i)
        ASSERT_EQ(int64_t(ring.mBuffer[i]) - ring.mBuffer[i - 1], step) << "sample " << i;
}

TEST_F(IsocStreamingTest, InputRingGeometryRewrittenByUserSpaceIsNeverUsed)
{
    // The ring is mapped writable by its reader: whatever it writes into the
    // channel count and length, the engine keeps the shape it set up.
    synth->ToHost().Source().SetCounter();
    d->startStreaming();
    ASSERT_TRUE(d->m_bStreamingStarted);
    Run(60);
    AudioSM& ring = InputRing();
    unsigned channels = 0;
    uint64_t maxFrames = 0;
    ASSERT_TRUE(ring.geometry(channels, maxFrames));
    ASSERT_EQ(channels, d->getCurrentSettings().iInChannels);
    const struct {
        uint32_t channels;
        uint64_t maxFrames;
    } hostile[] = {{97612894u, maxFrames}, {0u, 0u}, {1u, maxFrames}, {131073u, 1u}, {channels, 3u}};
    for (const auto& h : hostile) {
        ring.mChannelsPerFrame = h.channels;
        ring.mMaxFrames = h.maxFrames;
        const uint64_t before = ring.getFramePos();
        Run(8);
        EXPECT_GT(ring.getFramePos(), before + 4 * Rate() / 1000) << h.channels;
    }
    // Every block landed where the set-up geometry puts it: the counter runs
    // on without a gap over everything written.
    const uint64_t samples = ring.getFramePos() * channels;
    ASSERT_LT(samples, uint64_t(kAudioSMSamples));
    const int64_t step = int64_t(ring.mBuffer[1]) - ring.mBuffer[0];
    ASSERT_NE(step, 0);
    for (uint64_t i = 1; i < samples; ++i)
        ASSERT_EQ(int64_t(ring.mBuffer[i]) - ring.mBuffer[i - 1], step) << "sample " << i;
}

TEST_F(IsocStreamingTest, OutputFollowsTheFramePatternAndCarriesTheClientsAudio)
{
    const JvChannelSettings s = d->getCurrentSettings();
    auto client = std::make_unique<AudioSM>();
    const AudioRingGeometry shape = client->init(s.iOutChannels, s.iFrequency);
    unsigned channels = 0;
    uint64_t maxFrames = 0;
    ASSERT_TRUE(client->geometry(channels, maxFrames));
    for (uint64_t i = 0; i < maxFrames * channels; ++i)
        client->mBuffer[i] = 0x12340000;
    ASSERT_EQ(d->attachStreamingClient(0x51, client.get(), shape, 1, 64), 0);
    client->mWriteOffset = 8192; // the client is far ahead of the device

    d->startStreaming();
    ASSERT_TRUE(d->m_bStreamingStarted);
    Run(100);

    const sim::AudioSink& sink = synth->FromHost().Sink();
    const std::vector<uint32_t>& packets = sink.PacketFrames();
    ASSERT_GE(packets.size(), 40u);
    const uint32_t perMs = Rate() / 1000;
    uint64_t sum = 0;
    for (uint32_t n : packets) {
        EXPECT_TRUE(n == perMs || n == perMs + (Rate() % 1000 ? 1 : 0)) << n;
        sum += n;
    }
    EXPECT_GE(d->mRtsFramePosOut, sum); // the output position runs ahead of the bus
    // After the first packets the client's audio arrives.
    ASSERT_GT(sink.Frames(), 0u);
    const int32_t last = sink.Sample(sink.Frames() - 1, 0);
    EXPECT_NE(last, 0);
    EXPECT_EQ(sink.Sample(sink.Frames() - 1, 1), last);

    d->stopStreaming(true);
    EXPECT_EQ(d->detachStreamingClient(0x51), true);
}

TEST_F(IsocStreamingTest, WithoutClientsTheOutputPositionAdvancesAndTheDeviceGetsSilence)
{
    d->startStreaming();
    Run(80);
    const sim::AudioSink& sink = synth->FromHost().Sink();
    ASSERT_GT(sink.Frames(), 0u);
    for (int32_t v : sink.Samples())
        ASSERT_EQ(v, 0);
    EXPECT_GE(d->mRtsFramePosOut, sink.Frames());
}

TEST_F(IsocStreamingTest, ALateOutputCompletionBreaksTheStream)
{
    d->startStreaming();
    Run(60);
    ASSERT_TRUE(d->m_bStreamingStarted);
    platform::log::Capture log;
    // The next block would start at the current frame: already too late.
    d->mIsocOut.mNextStartFrame = service->getCurrentFrame();
    Run(8);
    EXPECT_FALSE(d->m_bStreamingStarted);
    EXPECT_TRUE(log.Contains("rtsIsoWriteComplete to late current/diff/NTF/lostFrames"));
    EXPECT_TRUE(log.Contains("QvDevice::rtsIsoWriteComplete: STC_STREAM_BROKEN"));
    EXPECT_EQ(d->mStreamBrokenCount.load(), 1);
}

// The service thread stalls for some frames while the bus goes on: the
// write completions find their next block still unprocessed. A short stall
// costs no queued block for good; one that empties the queue breaks the
// stream (reported, never a silent output).
TEST_F(IsocStreamingTest, AnOutputPassThatFallsBehindCostsNoQueuedBlockForGood)
{
    struct Case {
        uint32_t stalledFrames;
        bool broken;
    } cases[] = {{10, false}, {40, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stalledFrames);
        d->startStreaming();
        Run(60);
        ASSERT_TRUE(d->m_bStreamingStarted);
        platform::log::Capture log;
        b.bus.Step(k.stalledFrames); // no service pass
        Run(40);
        EXPECT_TRUE(log.Contains("OUTPUT: NO FREE IsocRB found"));
        EXPECT_EQ(log.Contains("STC_STREAM_BROKEN"), k.broken);
        EXPECT_EQ(bool(d->m_bStreamingStarted), !k.broken);
        uint32_t queued = 0;
        for (QvIsocRB* rb : d->mIsocOut.mRBs)
            queued += rb->isInUse() && !rb->mbCompletionDone ? 1 : 0;
        EXPECT_EQ(queued, k.broken ? 0u : 3u);
        d->stopStreaming(false);
        b.bus.DeliverCompletions();
        Run(20);
    }
}

TEST_F(IsocStreamingTest, AnUnreadableFrameNumberStartsNothing)
{
    platform::log::Capture log;
    b.bus.FailFrameNumber(1);
    d->rtsIsocAudioRun();
    EXPECT_FALSE(d->m_bStreamingStarted);
    EXPECT_TRUE(log.Contains("void QvDevice::rtsIsocAudioRun() failed - uCurrentFrame = 0xFFFFFFFF"));
    for (QvIsocRB* rb : d->mIsocIn.mRBs)
        EXPECT_FALSE(rb && rb->isInUse());
}

TEST_F(IsocStreamingTest, StopCancelsTheQueuedBlocksAndARestartStreamsAgain)
{
    d->startStreaming();
    Run(70);
    const uint64_t before = InputRing().getFramePos();
    ASSERT_GT(before, 0u);
    d->stopStreaming(false);
    b.bus.DeliverCompletions();
    Run(20);
    for (IsocData* ring : {&d->mIsocIn, &d->mIsocOut})
        for (QvIsocRB* rb : ring->mRBs)
            EXPECT_FALSE(rb && rb->isInUse());
    EXPECT_EQ(InputRing().getFramePos(), before);

    d->startStreaming();
    ASSERT_TRUE(d->m_bStreamingStarted);
    // Each start sets the input ring up anew.
    EXPECT_EQ(InputRing().getFramePos(), 0u);
    Run(70);
    EXPECT_GT(InputRing().getFramePos(), 0u);
}

} // namespace

namespace {

TEST_F(IsocStreamingTest, InputErrorsNeverBreakTheStreamOfADeviceOutsideTheFrameworksFamily)
{
    ASSERT_FALSE(d->inputErrorsBreakStream());
    d->startStreaming();
    Run(60);
    ASSERT_TRUE(d->m_bStreamingStarted);
    platform::log::Capture log;
    d->mIsocIn.mErrorCounter = 41;
    Run(8); // input blocks complete
    EXPECT_TRUE(d->m_bStreamingStarted);
    EXPECT_FALSE(log.Contains("STC_STREAM_BROKEN"));
}

} // namespace

namespace {

TEST_F(IsocStreamingTest, BlocksAreHandedOutInStrictRotationAndCancelWithoutWaitDoesNotSleep)
{
    IsocData ring;
    ring.init();
    ASSERT_TRUE(ring.alloc(false, d->m_pcInPipeIsoc, nullptr, kStreamingPlain));
    ring.initForStream(100);
    QvIsocRB* handed[IsocData::kBlocks] = {};
    for (uint32_t i = 0; i < IsocData::kBlocks; ++i) {
        handed[i] = ring.next();
        ASSERT_NE(handed[i], nullptr);
        EXPECT_EQ(handed[i]->mStartFrame, 100 + 4 * i);
        // Queued: one use for the bus, one for the processing.
        handed[i]->setUse(2);
        handed[i]->mbProcessed = false;
    }
    EXPECT_EQ(ring.getEarliestUnprocessed(), handed[0]);
    // Block 1 is free again, but block 0 is next in turn and still in use.
    handed[1]->setUse(1);
    handed[1]->unuse();
    EXPECT_EQ(ring.next(), nullptr);
    EXPECT_EQ(ring.getEarliestUnprocessed(), handed[0]);

    const uint64_t before = platform::clock::Now();
    ring.cancel(true);
    EXPECT_EQ(platform::clock::Now(), before);
    for (uint32_t i : {0u, 2u, 3u}) {
        EXPECT_TRUE(handed[i]->m_bCancel) << i;
        EXPECT_TRUE(handed[i]->mbProcessed) << i;
        handed[i]->unuse(); // the bus hands the block back
        EXPECT_FALSE(handed[i]->isInUse()) << i;
        EXPECT_FALSE(handed[i]->m_bCancel) << i;
    }
    EXPECT_EQ(ring.getEarliestUnprocessed(), nullptr);
}

} // namespace

namespace {

TEST_F(IsocStreamingTest, GroupsAheadWaitForAClientThatIsBehind)
{
    const JvChannelSettings s = d->getCurrentSettings();
    const uint32_t perFrame = s.iFrequency / 1000 + 1;
    struct Case {
        const char* name;
        uint64_t clientLead; // frames the client has written beyond the device
        bool filledAhead;
    } cases[] = {{"behind", 0, false}, {"far ahead", 8192, true}};
    for (const Case& k : cases) {
        auto client = std::make_unique<AudioSM>();
        const AudioRingGeometry shape = client->init(s.iOutChannels, s.iFrequency);
        ASSERT_EQ(d->attachStreamingClient(0x52, client.get(), shape, 1, 64), 0) << k.name;
        client->mWriteOffset = k.clientLead;
        d->startStreaming();
        Run(90);
        const uint64_t sent = synth->FromHost().Sink().Frames();
        const uint64_t lead = d->mRtsFramePosOut - sent;
        if (k.filledAhead)
            EXPECT_GE(lead, 8u * (perFrame - 1)) << k.name;
        else
            EXPECT_LE(lead, 4u * perFrame) << k.name;
        d->stopStreaming(true);
        b.bus.DeliverCompletions();
        EXPECT_TRUE(d->detachStreamingClient(0x52)) << k.name;
        synth->FromHost().Sink().Clear();
    }
}

} // namespace

namespace {

// Another maker's high-speed device: with endpoints of interval 1 one
// packet per microframe, with interval 4 (every 8 microframes) one per
// millisecond. The blocks are laid out per entry the pipe has, and the
// frame pattern gives each entry its frames: an eighth of a millisecond's
// per microframe, a whole millisecond's per millisecond (before, a pipe of
// another interval got per-millisecond entries of a microframe's frames).
TEST(IsocStreamingHighSpeed, PacketsCarryTheAudioBothWaysAtThePipesInterval)
{
    struct Case {
        uint8_t interval;
        uint32_t entriesPerFrame;
        uint32_t packetsPerMs;
        uint16_t packet;
    } const cases[] = {{1, 8, 8, 48}, {4, 1, 1, 300}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "interval " << int(k.interval));
        constexpr uint16_t kProduct = 0x0605;
        DuoShape shape;
        shape.speed = "high";
        shape.outPacket = shape.inPacket = k.packet;
        shape.interval = k.interval;
        ProfileBus b(DuoProfile(kNamedDeviceMakerVendorID, kProduct, shape), kNamedDeviceMakerVendorID, kProduct);
        QvKernelDeviceTalvo* service = b.service;
        ASSERT_NE(service, nullptr);
        sim::ProfileDevice* device = b.device.get();
        QvDevice& d = *service->getDevice();
        ASSERT_TRUE(d.isUSB2Device());
        ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
        d.getDriverSM()->bIsConfigured = 1u;
        ASSERT_NE(d.m_pcInPipeIsoc, nullptr);
        ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
        sim::IsochronousStream* in = device->Stream(0x82);
        sim::IsochronousStream* out = device->Stream(0x01);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        in->Source().SetCounter();

        d.startStreaming();
        ASSERT_TRUE(d.m_bStreamingStarted);
        for (QvIsocRB* rb : d.mIsocIn.mRBs)
            ASSERT_TRUE(rb && rb->entriesPerFrame() == k.entriesPerFrame);
        for (int i = 0; i < 120; ++i) {
            b.bus.Step(1);
            d.mRTThread.step();
        }

        // The input ring fills with the counter, in order.
        auto& ring = *static_cast<AudioSM*>(d.mcAudioSM_In.getBytes());
        const uint32_t rate = d.getCurrentSettings().iFrequency;
        const uint64_t frames = ring.getFramePos();
        EXPECT_GE(frames, 40u * rate / 1000);
        const uint64_t samples = frames * 2;
        ASSERT_LT(samples, uint64_t(kAudioSMSamples));
        const int64_t step = int64_t(ring.mBuffer[1]) - ring.mBuffer[0];
        ASSERT_NE(step, 0);
        for (uint64_t i = 1; i < samples; ++i)
            ASSERT_EQ(int64_t(ring.mBuffer[i]) - ring.mBuffer[i - 1], step) << "sample " << i;

        // The output goes out one packet per entry, with the entry's share
        // of a millisecond's frames.
        const std::vector<uint32_t>& packets = out->Sink().PacketFrames();
        ASSERT_GE(packets.size(), k.packetsPerMs * 40);
        const uint32_t perPacket = rate / (1000 * k.packetsPerMs);
        for (uint32_t n : packets)
            ASSERT_TRUE(n == perPacket || n == perPacket + 1) << n;

        d.stopStreaming(true);
        service->unconfigureDevice(false);
        b.bus.DeliverCompletions();
    }
}

} // namespace
