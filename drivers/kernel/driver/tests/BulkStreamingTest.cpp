// The bulk engine on a simulated high-speed bulk device of the framework's
// family: input decoded while its transfer is still on the bus, the lane and
// converter choice, the output filled just in time from the clients' rings,
// the drift guard, underruns, time stamps and the failures that break the
// stream.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/driver/tests/InterleavingTrap.h"
#include "drivers/kernel/driver/tests/UserSpaceConnections.h"

#include "platform/system/Log.h"
#include "sim/audio/FeedbackEndpoint.h"
#include "sim/bulk/BulkAudioEndpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

using namespace kerneldrivertest;

namespace {

constexpr uint16_t kBulkProduct = 0x6A40;
constexpr uint8_t kLaneRequest = 0x49;

struct BulkShape {
    uint32_t inChannels = 2;
    uint32_t outChannels = 2;
    uint32_t inPacket = 512;
    uint32_t outPacket = 512;
    bool interrupt = false; // interrupt endpoints both ways
    bool withOutput = true;
    uint16_t vendor = kVantrelVendorID;
    uint16_t product = kBulkProduct;
};

sim::BulkAudioShape EndpointShape(const BulkShape& s)
{
    sim::BulkAudioShape shape;
    shape.inPacket = s.inPacket;
    shape.outPacket = s.outPacket;
    shape.interruptIn = shape.interruptOut = s.interrupt;
    shape.inChannels = s.inChannels;
    shape.outChannels = s.withOutput ? s.outChannels : 0;
    return shape;
}

// A bulk device on the bus with the driver configured on it.
struct BulkDevice : StreamingDevice {
    explicit BulkDevice(const BulkShape& s = {})
        : StreamingDevice(sim::BulkDeviceProfile(s.vendor, s.product, EndpointShape(s)), s.vendor, s.product,
                          bulkStreamingRecord(uint8_t(s.inChannels), uint8_t(s.withOutput ? s.outChannels : 0)),
                          EndpointShape(s))
    {
    }
    uint8_t LaneByte() { return b->device->Register(kLaneRequest, 0); }
    AudioBulkIRP* OldestInput() { return oldestQueued(d->mBulkInIRP); }
};

TEST(BulkStreaming, PacketsAreDecodedBeforeTheirTransferCompletes)
{
    BulkDevice dev({12, 2});
    ASSERT_NE(dev.d, nullptr);
    dev.d->startStreaming();
    ASSERT_TRUE(dev.d->m_bStreamingStarted);
    ASSERT_NE(dev.d->m_pcBulkInPipe, nullptr);
    dev.Run(2); // 88 frames: 11 packets of the first 20-packet transfer
    AudioBulkIRP* first = dev.OldestInput();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->completionCalled());
    const uint64_t frames = dev.Ring().getFramePos();
    EXPECT_GE(frames, 64u);
    EXPECT_LT(frames, 160u);
    EXPECT_EQ(dev.Ring().mTimeStamps.mCount.load(), 0u); // no completion yet
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < 12; ++c)
            ASSERT_EQ(dev.RingSample(f, c), dev.endpoints->SentSample(f, c)) << f << "/" << c;
}

// The plain request-block pools: the bulk pools for a device with bulk
// pipes, the interrupt pools for one with interrupt pipes, 64 blocks of 512
// bytes each, made once and kept across configurations; a block taken from
// a pool that ends goes when its user gives it back.
TEST(BulkStreaming, RequestBlockPoolsAreFilledOnceForThePipesThereAre)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<StreamingDevice>()> make;
        bool bulk;
    } const cases[] = {
        {"bulk device", [] { return std::make_unique<BulkDevice>(); }, true},
        {"30-series device",
         [] {
             return std::make_unique<StreamingDevice>(sim::ThirtySeriesProfile(), kVantrelVendorID, kKRN30ProductID,
                                                      thirtySeriesRecord(), sim::ThirtySeriesShape(), 48000);
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<StreamingDevice> dev = k.make();
        ASSERT_NE(dev->d, nullptr);
        QvDevice& d = *dev->d;
        RequestBlockPool& filled = k.bulk ? d.mBulkInRqBs : d.mInterruptInRqBs;
        for (RequestBlockPool* pool : {&d.mBulkInRqBs, &d.mBulkOutRqBs, &d.mInterruptInRqBs, &d.mInterruptOutRqBs}) {
            const bool expected = (pool == &d.mBulkInRqBs || pool == &d.mBulkOutRqBs) == k.bulk;
            ASSERT_EQ(pool->count(), expected ? 64 : 0);
            for (int i = 0; i < pool->count(); ++i) {
                EXPECT_TRUE(pool->at(i)->isInitialized());
                EXPECT_EQ(pool->at(i)->mLength, 512u);
                EXPECT_EQ(pool->at(i)->mpOwner, &d);
                EXPECT_EQ(dynamic_cast<InterruptRB*>(pool->at(i)) != nullptr, !k.bulk);
            }
        }
        // A second configuration keeps the blocks.
        BulkRB* first = filled.at(0);
        ASSERT_EQ(dev->b->service->reqConfigureDevice(), kIOReturnSuccess);
        EXPECT_EQ(filled.count(), 64);
        EXPECT_EQ(filled.at(0), first);
        // The blocks are taken in order until none is free.
        platform::log::Capture log;
        std::vector<BulkRB*> taken;
        while (BulkRB* block = d.findFreeBulkRqB(filled))
            taken.push_back(block);
        EXPECT_EQ(taken.size(), 64u);
        EXPECT_EQ(taken.front(), first);
        EXPECT_TRUE(log.Contains("QvDevice::findFreeBulkRqB - no free request block"));
        for (size_t i = 1; i < taken.size(); ++i)
            taken[i]->unuse();
        // The pools end with the device's transfer blocks; the block still
        // in use goes when it is given back.
        k.bulk ? d.terminateBulkRqBs() : d.terminateInterruptRqBs();
        EXPECT_EQ(filled.count(), 0);
        taken.front()->unuse();
        EXPECT_TRUE(log.Contains(k.bulk ? "AUTODELETE BulkRB  0x" : "AUTODELETE InterruptRB  0x"));
    }
}

TEST(BulkStreaming, DataThatLooksLikeTheSentinelsWaitsForTheCompletion)
{
    BulkDevice dev;
    ASSERT_NE(dev.d, nullptr);
    dev.endpoints->SetSentinelLookalike(true);
    dev.d->startStreaming();
    dev.Run(3); // the first transfer's 20 packets are on the bus after 160 frames
    EXPECT_EQ(dev.Ring().getFramePos(), 0u);
    dev.Run(2); // its completion has run: all 20 packets count
    EXPECT_GE(dev.Ring().getFramePos(), 160u);
    for (uint64_t f = 0; f < 160; ++f)
        ASSERT_EQ(dev.RingSample(f, 1), dev.endpoints->SentSample(f, 1)) << f;
}

TEST(BulkStreaming, InputLanesAndDecoderFollowTheInputCount)
{
    struct Case {
        uint32_t inputs;
        uint32_t lanes;
        DMAConverter* decoder;
        uint8_t laneByte; // bit 0x20: 16 lanes; bit 0x10 always
    } const cases[] = {
        {12, 16, &dmaDecode16To12At32Bit, 0x30},
        {20, 32, &dmaDecode32To20At32Bit, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        BulkDevice dev({c.inputs, 2});
        ASSERT_NE(dev.d, nullptr);
        dev.d->startStreaming();
        EXPECT_EQ(dev.d->mSelectedDMAInputChannels, c.lanes);
        EXPECT_EQ(dev.d->mDmaDecoder, *c.decoder);
        EXPECT_EQ(dev.LaneByte(), c.laneByte);
        EXPECT_EQ(dev.d->mRtsBulkInFramesPerBlock, c.lanes == 16 ? 8u : 4u);
    }
}

TEST(BulkStreaming, OutputCountsWithoutEncoderQueueNoTransfer)
{
    for (uint32_t outputs : {12u, 14u}) {
        SCOPED_TRACE(outputs);
        BulkDevice dev({2, outputs});
        ASSERT_NE(dev.d, nullptr);
        platform::log::Capture log;
        dev.d->startStreaming();
        EXPECT_TRUE(log.Contains("DMA OUTPUT invalid channel number"));
        EXPECT_EQ(dev.d->mDmaEncoder, nullptr);
        EXPECT_FALSE(dev.d->m_bStreamingStarted); // nothing runs, nothing is reported running
        dev.Run(10);
        EXPECT_EQ(dev.endpoints->FramesSent(), 0u);
        EXPECT_EQ(dev.endpoints->PacketsReceived(), 0u);
        EXPECT_EQ(dev.Ring().getFramePos(), 0u);
    }
}

TEST(BulkStreaming, WithoutOutputPipeOnlyTheInputRuns)
{
    BulkShape shape;
    shape.withOutput = false;
    BulkDevice dev(shape);
    ASSERT_NE(dev.d, nullptr);
    ASSERT_EQ(dev.d->m_pcBulkOutPipe, nullptr);
    dev.d->startStreaming();
    EXPECT_EQ(dev.d->mDmaEncoder, nullptr);
    EXPECT_EQ(dev.d->mBytesPerBulkFromClient, 0u);
    dev.Run(20);
    EXPECT_GT(dev.Ring().getFramePos(), 600u);
}

TEST(BulkStreaming, LargeInputPacketsCarrySixteenFrames)
{
    BulkShape shape;
    shape.inPacket = 1024;
    BulkDevice dev(shape);
    ASSERT_NE(dev.d, nullptr);
    dev.d->startStreaming();
    EXPECT_EQ(dev.d->mRtsBulkInFramesPerBlock, 16u);
    dev.Run(10);
    const uint64_t frames = dev.Ring().getFramePos();
    ASSERT_GT(frames, 300u);
    EXPECT_EQ(frames % 16, 0u);
    for (uint64_t f = 0; f < frames; ++f)
        ASSERT_EQ(dev.RingSample(f, 0), dev.endpoints->SentSample(f, 0)) << f;
}

// The output layout's rule over every packet size up to 2048 bytes and every
// kind of encoder: a size it lays out takes the encoder's calls without a
// byte of them in the side band, which keeps its fillers, and nothing past
// the layout's bytes; a size or encoder it cannot hold gets no calls.
TEST(BulkStreaming, TheOutputLayoutKeepsAudioAndSideBandApartForEveryPacketSize)
{
    struct Kind {
        EncoderOutput output;
        DMAConverter encoder;
        uint32_t channels;
    } const kinds[] = {{EncoderOutput::Frames, dmaEncode02, 2},
                       {EncoderOutput::Frames, dmaEncode16, 16},
                       {EncoderOutput::LargePacket, dmaEncode08_Int964, 8},
                       {EncoderOutput::GroupedBlocks, dmaEncode16_VESKO, 16}};
    std::vector<int32_t> samples(2 * 20 * 16, -1); // every bit of every sample set
    std::vector<uint8_t> packet(2048 + 16);
    auto layout = std::make_unique<BulkOutputLayout>();
    for (const Kind& k : kinds) {
        for (uint32_t p = 1; p <= 2048; ++p) {
            SCOPED_TRACE(testing::Message() << int(k.output) << "/" << k.channels << " channels, " << p << " bytes");
            const uint32_t calls = BulkOutputLayout::callsPerPacket(k.output, p);
            const bool large = p > 512;
            const uint32_t expected = p < BulkOutputLayout::leastPacketBytes(p) ? 0
                                      : !large ? (k.output == EncoderOutput::LargePacket ? 0 : 1)
                                               : (k.output == EncoderOutput::Frames        ? 2
                                                  : k.output == EncoderOutput::LargePacket ? 1
                                                                                           : 0);
            ASSERT_EQ(calls, expected);
            ASSERT_EQ(BulkOutputLayout::leastPacketBytes(p), large ? 964u : 482u);
            if (calls == 0)
                continue;
            std::fill(packet.begin(), packet.end(), uint8_t(0x11));
            BulkOutputLayout::writeSideBandDefaults(packet.data(), p);
            DMA_CONV_DATA data{samples.data(), nullptr, nullptr, {}};
            const uint32_t used = layout->encodePacket(k.encoder, calls, data, packet.data());
            // 10 frames a call (20 of the 964-byte encoder), 160 samples a
            // call of the channel-grouped one.
            const uint32_t perCall = k.output == EncoderOutput::Frames ? 10 * k.channels * 4 : 640;
            ASSERT_EQ(used, calls * perCall);
            ASSERT_EQ(data.pSrc, static_cast<const void*>(reinterpret_cast<const uint8_t*>(samples.data()) + used));
            const uint32_t least = BulkOutputLayout::leastPacketBytes(p);
            auto sideBand = [large](uint32_t at) {
                return large ? at == 432 || at == 433 || at == 914 || at == 915 : at == 480 || at == 481;
            };
            // The first byte that breaks the rule, or p.
            uint32_t wrong = p;
            for (uint32_t at = 0; at < p && wrong == p; ++at) {
                const uint8_t b = packet[at];
                const bool ok = at >= least     ? b == 0x11 // past the layout: untouched
                                : sideBand(at) ? b == (at == 481 ? 0xFF : 0xFD)
                                               : b != 0x11; // audio: written
                if (!ok)
                    wrong = at;
            }
            ASSERT_EQ(wrong, p) << "byte " << wrong << " is " << int(packet[wrong]);
        }
    }
}

// Output packets larger than 512 bytes carry 20 frames around their two
// MIDI slots (432 and 914, each followed by a filler): a client's audio
// arrives whole beside the vendor port's MIDI bytes, with the encoders of
// 10 frames a call (2 and 10 channels on 1024-byte bulk packets, 8 on
// 1024-byte interrupt packets) and with the 964-byte encoder on interrupt
// packets of that size.
TEST(BulkStreaming, LargePacketsCarryTwentyFramesAroundTheirSideBand)
{
    struct Case {
        const char* name;
        uint32_t channels;
        uint32_t packet;
        bool interrupt;
        uint32_t calls; // encoder calls per packet
    } const cases[] = {
        {"2 channels, 1024-byte bulk packets", 2, 1024, false, 2},
        {"10 channels, 1024-byte bulk packets", 10, 1024, false, 2},
        {"8 channels, 1024-byte interrupt packets", 8, 1024, true, 2},
        {"8 channels, 964-byte interrupt packets", 8, 964, true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BulkShape shape;
        shape.outChannels = k.channels;
        shape.outPacket = k.packet;
        shape.interrupt = k.interrupt;
        shape.inPacket = k.interrupt ? 1024 : 512;
        BulkDevice dev(shape);
        ASSERT_NE(dev.d, nullptr);
        QvDevice& d = *dev.d;
        d.startStreaming();
        ASSERT_TRUE(d.m_bStreamingStarted);
        EXPECT_EQ(d.mRtsBulkOutFramesPerBlock, 20u);
        EXPECT_EQ(d.mBulkOutEncoderCalls, k.calls);
        EXPECT_EQ(d.mBytesPerBulkFromClient, 20u * k.channels * 4);
        EXPECT_EQ(d.mDmaEncoder == dmaEncode08_Int964, k.calls == 1);

        // A client's ramp (24-bit values, consecutive across channels and
        // frames) ahead of the output position, and MIDI bytes queued.
        std::unique_ptr<AudioSM, void (*)(void*)> client{static_cast<AudioSM*>(std::calloc(1, sizeof(AudioSM))),
                                                         std::free};
        const AudioRingGeometry geometry = client->init(k.channels, 44100);
        ASSERT_GE(d.attachStreamingClient(0x77, client.get(), geometry, 1, 512), 0);
        const uint64_t start = d.mRtsFramePosOut;
        for (uint64_t f = 0; f < 4000; ++f)
            for (uint32_t c = 0; c < k.channels; ++c)
                client->mBuffer[((start + f) % client->mMaxFrames) * k.channels + c] = int32_t(f * k.channels + c);
        client->mFramePos = start + 4000;
        dev.Run(5);
        const char midi[] = {char(0x90), 0x3C, 0x64, char(0x80), 0x3C, 0x00};
        EXPECT_EQ(d.mZK.midiSM()->output[0].put(midi, sizeof midi), sizeof midi);
        dev.Run(40);

        EXPECT_EQ(dev.endpoints->MidiBytes(), (std::vector<uint8_t>{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}));
        const std::vector<int32_t> got = dev.endpoints->Received();
        size_t at = 0;
        while (at < got.size() && got[at] == 0)
            ++at;
        ASSERT_LT(at + 600 * k.channels, got.size());
        const int32_t first = got[at] >> 8;
        for (size_t i = 0; i < 600 * k.channels; ++i)
            ASSERT_EQ(got[at + i] >> 8, first + int32_t(i)) << i;
        // The fillers after each slot stay in every packet filled.
        for (AudioBulkIRP* irp : d.mBulkOutIRP)
            for (uint32_t p = 0; irp->mUseNumber != 0 && p < irp->mProcessedBlock; ++p)
                for (uint32_t slot : {433u, 915u})
                    ASSERT_EQ(irp->packet(p)[slot], 0xFD) << p << ":" << slot;
    }
}

// The output pass on a stream whose transfers are queued and untouched by
// the bus: how many packets one call fills.
class BulkOutputPass : public ::testing::Test {
protected:
    BulkDevice dev;
    std::unique_ptr<AudioSM, void (*)(void*)> client{static_cast<AudioSM*>(std::calloc(1, sizeof(AudioSM))),
                                                     std::free};
    void SetUp() override
    {
        ASSERT_NE(dev.d, nullptr);
        dev.d->startStreaming();
        ASSERT_TRUE(dev.d->m_bStreamingStarted);
    }
    AudioBulkIRP* OldestOutput() { return oldestQueued(dev.d->mBulkOutIRP); }
    void AttachClientAhead(uint64_t frames)
    {
        const AudioRingGeometry shape = client->init(2, 44100);
        ASSERT_GE(dev.d->attachStreamingClient(0x77, client.get(), shape, 1, 512), 0);
        client->mFramePos = dev.d->mRtsFramePosOut + frames;
    }
};

TEST_F(BulkOutputPass, FillsTheMinimumOrWhatClientsHaveReady)
{
    QvDevice& d = *dev.d;
    ASSERT_EQ(d.mRtsBulkOutMinFramesWriteAhead, 132u);
    ASSERT_EQ(d.mRtsBulkOutMaxBlocksToProcessPerCall, 35u);
    struct Case {
        const char* name;
        uint64_t ringPos;
        int64_t clientAhead; // -1: no client
        uint32_t packets;
    } const cases[] = {
        {"no client: the minimum, 132 frames", 0, -1, 14},
        {"ahead of the input ring already", 0, -1, 0}, // the first pass moved 140 frames on
        // 15 packets due, 18 ready: 6 end the first block, 12 go into the next.
        {"client ahead of the minimum", 150, 180, 18},
        // 22 due, 34 ready: 8 end the second block, then the third block
        // takes 20 of the 26 left (the block end), which meets the minimum.
        {"client ahead beyond the block end", 400, 340, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clientAhead >= 0 && d.countStreamingClients() == 0)
            AttachClientAhead(0);
        if (c.clientAhead >= 0)
            client->mFramePos = d.mRtsFramePosOut + uint64_t(c.clientAhead);
        dev.Ring().mFramePos = c.ringPos;
        const uint64_t before = d.mRtsFramePosOut;
        d.rtsProcessBulkOut(&dev.Ring());
        EXPECT_EQ(d.mRtsFramePosOut - before, uint64_t(c.packets) * 10u);
    }
}

TEST_F(BulkOutputPass, WithoutClientsThePacketsCarrySilenceAndTheSideBandFillers)
{
    AudioBulkIRP* irp = OldestOutput();
    ASSERT_NE(irp, nullptr);
    std::memset(irp->mData, 0x5A, 480); // stale bytes in the first packet
    dev.d->rtsProcessBulkOut(&dev.Ring());
    ASSERT_EQ(irp->mProcessedBlock, 14u);
    for (uint32_t k = 0; k < 14; ++k) {
        const uint8_t* p = irp->packet(k);
        for (uint32_t i = 0; i < 480; ++i)
            ASSERT_EQ(p[i], 0) << k << ":" << i;
        EXPECT_EQ(p[480], 0xFD);
        EXPECT_EQ(p[481], 0xFF);
    }
}

// The vendor port's MIDI bytes ride in the slots its bulk pattern allows,
// its control bytes one per packet with bits 0x18 set.
TEST_F(BulkOutputPass, SideBandCarriesTheVendorPortsMidiAndControlBytes)
{
    ZK& port = dev.d->mZK;
    ASSERT_NE(port.midiSM(), nullptr);
    EXPECT_FALSE(port.mbFireOnQueue);
    EXPECT_EQ(port.mMidiPattern.bulkLength(), 441u); // 44.1 kHz
    dev.Run(5); // the output passes run ahead of the bus
    const char midi[] = {char(0x90), 0x3C, 0x64, char(0x80), 0x3C, 0x00};
    EXPECT_EQ(port.midiSM()->output[0].put(midi, sizeof midi), sizeof midi);
    EXPECT_EQ(port.mControlQueue.put("\x01\x02\x20", 3), 3u);
    dev.Run(40);
    const std::vector<uint8_t> sent = dev.endpoints->MidiBytes();
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}));
    EXPECT_EQ(dev.endpoints->ControlBytes(), (std::vector<uint8_t>{0x19, 0x1A, 0x38}));
    EXPECT_EQ(port.mControlByte, 0x38);
    EXPECT_EQ(port.midiSM()->output[0].held(), 0u);
}

TEST_F(BulkOutputPass, ClientsAudioReachesTheDeviceDecoded)
{
    AttachClientAhead(0);
    // The client's ring holds a ramp ahead of the output position (24-bit
    // values, which the mixing moves to the top of the internal sample).
    const uint64_t start = dev.d->mRtsFramePosOut;
    for (uint64_t f = 0; f < 4000; ++f)
        for (uint32_t c = 0; c < 2; ++c)
            client->mBuffer[((start + f) % client->mMaxFrames) * 2 + c] = int32_t(f * 2 + c);
    client->mFramePos = start + 4000;
    dev.Run(30);
    const std::vector<int32_t> got = dev.endpoints->Received();
    ASSERT_GE(got.size(), 2u * 600);
    // The first packets may have left before the pass filled them: find the ramp.
    size_t at = 0;
    while (at < got.size() && got[at] == 0)
        ++at;
    ASSERT_LT(at + 400, got.size());
    const int32_t first = got[at] >> 8;
    for (size_t i = 0; i < 400; ++i)
        ASSERT_EQ(got[at + i] >> 8, first + int32_t(i)) << i;
}

TEST_F(BulkOutputPass, DriftGuardInsertsSixtyEightFramesAt44100)
{
    QvDevice& d = *dev.d;
    StreamDriftGuard& guard = d.mBulkGuard;
    ASSERT_EQ(guard.mCriticalPoint, 63u);
    ASSERT_EQ(guard.mCriticalPointLow, 32u);
    // 750 output completions that find the output 100 frames ahead on average.
    dev.Ring().mFramePos = 1000;
    guard.mOutFramesTotal = 1100;
    for (uint32_t i = 0; i < 750; ++i)
        guard.onOutputCompleted(0, &dev.Ring(), "%d %d %d\n");
    EXPECT_EQ(guard.mCriticalPointDiff.load(), 68);
    EXPECT_EQ(guard.mCount, 0u);
    // The next 68 input flushes each insert one frame.
    AudioSM& ring = dev.Ring();
    ring.mFramePos = 0;
    for (int i = 0; i < 70; ++i)
        d.flushBulkInput(&ring, 8);
    EXPECT_EQ(ring.getFramePos(), 70u * 8 + 68);
}

TEST_F(BulkOutputPass, FiveThousandAndOneUnderrunsInFiveSecondsAskForAReset)
{
    QvDevice& d = *dev.d;
    d.mUnderrunCheckFrame = 100;
    for (uint32_t i = 0; i < 5001; ++i) {
        d.mCurrentFrame = 100 + i;
        d.noteBulkUnderrun(14, 0, 10);
    }
    EXPECT_FALSE(d.mbResetRequested);
    d.mCurrentFrame = 100 + 5001;
    d.noteBulkUnderrun(14, 0, 10);
    EXPECT_TRUE(d.mbResetRequested);
    EXPECT_EQ(d.m_uNumUnderrun, 0u);
    EXPECT_EQ(d.mUnderrunCheckFrame, 5101u);
    // The next output completion ends the stream.
    StateChanges changes;
    changes.Listen(dev.b->service);
    dev.Run(10);
    EXPECT_FALSE(d.m_bStreamingStarted);
    ASSERT_FALSE(changes.received.empty());
    EXPECT_EQ(changes.received.front().code, uint32_t(STC_STREAM_BROKEN));
}

TEST(BulkStreaming, TheFirstInputCompletionAddsTwoTimeStampsAnAbortedOneNone)
{
    {
        BulkDevice dev;
        ASSERT_NE(dev.d, nullptr);
        dev.d->startStreaming();
        dev.Run(5);
        EXPECT_EQ(dev.Ring().mTimeStamps.mCount.load(), 2u);
        EXPECT_EQ(dev.Ring().mTimeStamps.mSampleTimes[1].load(), 160u);
    }
    {
        BulkDevice dev;
        ASSERT_NE(dev.d, nullptr);
        dev.d->startStreaming();
        dev.Run(1);
        dev.d->stopStreaming(false);
        dev.b->bus.DeliverCompletions();
        EXPECT_EQ(dev.Ring().mTimeStamps.mCount.load(), 0u);
        for (AudioBulkIRP* irp : dev.d->mBulkInIRP)
            EXPECT_EQ(irp->useCount(), 0);
    }
}

TEST(BulkStreaming, FailedTransfersBreakTheStream)
{
    struct Case {
        const char* name;
        uint8_t endpoint;
        platform::usb::Fault fault;
        bool bulkInIsocOut; // the kernel-15 exception's device kind
        bool broken;
    } const cases[] = {
        {"input stall", 0x86, platform::usb::Fault::Stall(), false, true},
        {"output failure", 0x05, platform::usb::Fault::FailThenSucceed(1), false, true},
        {"input failure of a bulk-in, isochronous-out device on kernel 15", 0x86,
         platform::usb::Fault::FailThenSucceed(1), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkDevice dev;
        ASSERT_NE(dev.d, nullptr);
        const int major = version_major;
        version_major = 15;
        StateChanges changes;
        changes.Listen(dev.b->service);
        dev.b->bus.InjectFault(dev.b->id, c.endpoint, c.fault);
        dev.d->startStreaming();
        // The exception is asked of the device kind in force when the failure comes.
        if (c.bulkInIsocOut)
            dev.d->mInitSettings.setFeature(kSpecFeatureBulkInIsocOut);
        dev.Run(12);
        version_major = major;
        EXPECT_EQ(dev.d->m_bStreamingStarted.load(), !c.broken);
        bool notified = false;
        for (const JV_StateChange& s : changes.received)
            notified = notified || s.code == uint32_t(STC_STREAM_BROKEN);
        EXPECT_EQ(notified, c.broken);
        if (!c.broken) {
            EXPECT_GT(dev.Ring().getFramePos(), 300u);
        }
    }
}

// The packet size is the device's report: the transfer buffers hold 20
// packets of it, and every packet is a block the decoder reads 512 bytes of
// and the encoder and side band write 482 bytes of (964 of a larger packet,
// its 20 frames around the side band). A pipe whose packets cannot hold
// that (a high-speed interrupt endpoint of 64 bytes taken for the bulk one,
// a 256-, 600- or 960-byte packet), and large packets on a device whose
// channel-grouped encoder cannot be laid out around their side band, carry
// no stream: nothing is queued, nothing is written past a packet, and the
// refusal is logged.
TEST(BulkStreaming, PipesWhosePacketsCannotHoldABlockCarryNoStream)
{
    struct Case {
        const char* name;
        uint32_t inPacket;
        bool interruptIn;
        uint32_t outPacket;
        bool interruptOut;
        const char* logged;
        uint16_t product = kBulkProduct;
        uint8_t channels = 2;
    } const cases[] = {
        {"interrupt pipes of 64 bytes", 64, true, 64, true, "input packets cannot hold a block"},
        {"output of 64 bytes", 512, false, 64, true, "output packets cannot hold a block"},
        {"input of 256 bytes", 256, false, 512, false, "input packets cannot hold a block"},
        {"input of 600 bytes", 600, false, 512, false, "input packets cannot hold a block"},
        {"output of 600 bytes", 512, false, 600, false, "output packets cannot hold a block"},
        {"output of 960 bytes", 512, false, 960, false, "output packets cannot hold a block"},
        {"a channel-grouped device's output of 1024 bytes", 512, false, 1024, false,
         "output packets cannot be laid out for the encoder", 0x6B16, 16},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        platform::log::Capture log;
        sim::BulkAudioShape shape;
        shape.inPacket = k.inPacket;
        shape.interruptIn = k.interruptIn;
        shape.outPacket = k.outPacket;
        shape.interruptOut = k.interruptOut;
        shape.inChannels = shape.outChannels = k.channels;
        StreamingDevice dev(sim::BulkDeviceProfile(kVantrelVendorID, k.product, shape), kVantrelVendorID, k.product,
                            bulkStreamingRecord(k.channels, k.channels), shape);
        ASSERT_NE(dev.d, nullptr);
        ASSERT_NE(dev.d->m_pcBulkInPipe, nullptr);
        ASSERT_NE(dev.d->m_pcBulkOutPipe, nullptr);
        dev.d->startStreaming();
        EXPECT_FALSE(dev.d->m_bStreamingStarted);
        EXPECT_TRUE(log.Contains(k.logged));
        dev.Run(30);
        for (AudioBulkIRP* irp : dev.d->mBulkInIRP)
            EXPECT_EQ(irp->useCount(), 0);
        for (AudioBulkIRP* irp : dev.d->mBulkOutIRP)
            EXPECT_EQ(irp->useCount(), 0);
        EXPECT_EQ(dev.endpoints->PacketsReceived(), 0u);
    }
}

// The CPLD device: 16 inputs and 8 outputs on bulk pipes.
BulkShape CpldShape()
{
    BulkShape shape;
    shape.vendor = kRoleMakerVendorID;
    shape.product = 0x0810;
    shape.inChannels = 16;
    shape.outChannels = 8;
    return shape;
}

TEST(BulkStreaming, CpldByteChangeWhileStreamingStopsTheBulkStream)
{
    BulkDevice dev(CpldShape());
    ASSERT_NE(dev.d, nullptr);
    dev.d->startStreaming();
    ASSERT_TRUE(dev.d->m_bStreamingStarted);
    EXPECT_EQ(dev.d->mDmaEncoder, dmaEncode10_12);
    dev.Run(3);
    StateChanges changes;
    changes.Listen(dev.b->service);
    // No bus thread returns the aborted transfers here: the stop's wait ends
    // by its bound, and the completions come afterwards.
    EXPECT_EQ(dev.d->setCpldByte(0x18), kIOReturnSuccess);
    dev.b->bus.DeliverCompletions();
    EXPECT_FALSE(dev.d->m_bStreamingStarted);
    for (AudioBulkIRP* irp : dev.d->mBulkInIRP)
        EXPECT_EQ(irp->useCount(), 0);
    ASSERT_FALSE(changes.received.empty());
    EXPECT_EQ(changes.received.back().code, uint32_t(STC_STREAM_BROKEN));
    EXPECT_EQ(dev.b->device->Register(kLaneRequest, 1), 0xFF);
}

// The digital output selector (a control client's command) changes the CPLD
// device's output encoder while it streams; the service pass never meets a
// choice half made. The command is held where it chooses the encoder while
// the bus and the service pass go on for 3 ms on another thread: a client's
// ramp arrives whole before, across and after the change, which takes effect.
TEST(BulkStreaming, TheDigitalOutputSelectorChangesTheEncoderOnlyBetweenServicePasses)
{
    constexpr uint32_t kOutputs = 8;
    BulkDevice dev(CpldShape());
    ASSERT_NE(dev.d, nullptr);
    QvDevice& d = *dev.d;
    d.startStreaming();
    ASSERT_TRUE(d.m_bStreamingStarted);
    ASSERT_EQ(d.mDmaEncoder, dmaEncode10_12);
    std::unique_ptr<AudioSM, void (*)(void*)> client{static_cast<AudioSM*>(std::calloc(1, sizeof(AudioSM))),
                                                     std::free};
    const AudioRingGeometry geometry = client->init(kOutputs, 44100);
    ASSERT_GE(d.attachStreamingClient(0x77, client.get(), geometry, 1, 512), 0);
    const uint64_t start = d.mRtsFramePosOut;
    for (uint64_t f = 0; f < 4000; ++f)
        for (uint32_t c = 0; c < kOutputs; ++c)
            client->mBuffer[((start + f) % client->mMaxFrames) * kOutputs + c] = int32_t(f * kOutputs + c);
    client->mFramePos = start + 4000;
    dev.Run(5);

    task_t task = platform::iokit::test::CreateTask("control");
    const io_connect_t control = OpenConnection(UCT_CTRL, task);
    ASSERT_NE(control, 0u);
    JV_Dispatch select{};
    select.words[0] = EJV_SetDigitalOutSelector;
    select.words[1] = 1;
    {
        InterleavingTrap trap(DriverTestPoint::BulkEncoderChoosing, 0, [&] { dev.Run(3); });
        EXPECT_EQ(Command(control, select), kIOReturnSuccess);
        EXPECT_TRUE(trap.Fired());
    }
    EXPECT_EQ(d.mDmaEncoder, dmaEncode10_34);
    dev.Run(30);
    EXPECT_EQ(IOServiceClose(control), kIOReturnSuccess);
    platform::iokit::test::ReleaseTask(task);

    const std::vector<int32_t> got = dev.endpoints->Received();
    size_t at = 0;
    while (at < got.size() && got[at] == 0)
        ++at;
    ASSERT_LT(at + 1000 * kOutputs, got.size());
    const int32_t first = got[at] >> 8;
    for (size_t i = 0; at + i < got.size(); ++i)
        ASSERT_EQ(got[at + i] >> 8, first + int32_t(i)) << i;
}

// The routing command (a control client's, while the device streams)
// changes the input post-processor and the output coder that the service
// pass and the completions read: the transfers and passes that come while
// it chooses wait for it (before, they ran beside it, and the pass read the
// post-processor it was writing).
TEST(BulkStreaming, TheRoutingChangesItsCodersOnlyBetweenServicePasses)
{
    BulkDevice dev(CpldShape());
    ASSERT_NE(dev.d, nullptr);
    dev.d->startStreaming();
    ASSERT_TRUE(dev.d->m_bStreamingStarted);
    dev.Run(5);

    task_t task = platform::iokit::test::CreateTask("control");
    const io_connect_t control = OpenConnection(UCT_CTRL, task);
    ASSERT_NE(control, 0u);
    for (uint32_t direction : {1u, 0u}) {
        JV_Dispatch routing{};
        routing.words[0] = EJV_SetRouting;
        routing.words[1] = direction;
        routing.words[2] = 1;
        routing.words[3] = 0;
        InterleavingTrap trap(DriverTestPoint::RoutingCodersChoosing, 0, [&] { dev.Run(3); });
        EXPECT_EQ(Command(control, routing), kIOReturnSuccess) << direction;
        EXPECT_TRUE(trap.Fired()) << direction;
        EXPECT_TRUE(trap.ActionWaited()) << direction;
    }
    dev.Run(10);
    EXPECT_TRUE(dev.d->m_bStreamingStarted);
    EXPECT_EQ(IOServiceClose(control), kIOReturnSuccess);
    platform::iokit::test::ReleaseTask(task);
}

} // namespace

namespace {

// The keep-alive isochronous output beside the bulk stream.
TEST(BulkKeepAlive, OneZeroBytePerMicroframeAndALateCompletionMovesItsStartOn)
{
    BulkDevice dev;
    ASSERT_NE(dev.d, nullptr);
    dev.b->bus.SetCapture(true);
    dev.d->startStreaming();
    ASSERT_NE(dev.d->m_pcOutPipeIsocKeepAlive, nullptr);
    dev.Run(60); // 50 frames of lead, then 10 frames of keep-alive
    uint32_t packets = 0;
    std::set<std::pair<uint64_t, uint32_t>> slots;
    for (const platform::usb::CapturedTransfer& t : dev.b->bus.Captured()) {
        if (t.endpoint != 0x01)
            continue;
        ++packets;
        ASSERT_EQ(t.data.size(), 1u);
        EXPECT_EQ(t.data[0], 0);
        slots.insert({t.frame, t.microframe});
    }
    EXPECT_GE(packets, 8u * 8);
    EXPECT_EQ(slots.size(), packets); // one per microframe

    // A keep-alive block completes late: the next one starts 5 frames after
    // the frame of the completion, and the stream goes on.
    platform::log::Capture log;
    dev.b->bus.InjectFault(dev.b->id, 0x01, platform::usb::Fault::Late(20));
    dev.Run(40);
    EXPECT_TRUE(log.Contains("rtsIsoWriteComplete to late current:"));
    EXPECT_TRUE(dev.d->m_bStreamingStarted);
    const uint32_t start = dev.d->mIsocOutKeepAlive.mNextStartFrame;
    dev.b->bus.ClearCapture();
    dev.Run(20);
    EXPECT_TRUE(dev.d->m_bStreamingStarted);
    EXPECT_NE(dev.d->mIsocOutKeepAlive.mNextStartFrame, start); // still queueing
    // The blocks the late one held up were queued again: three are on the
    // bus, and every microframe of the last 20 frames but the gap carried a packet.
    uint32_t queued = 0;
    for (QvIsocRB* rb : dev.d->mIsocOutKeepAlive.mRBs)
        queued += rb->isInUse() ? 1 : 0;
    EXPECT_EQ(queued, 3u);
    uint32_t sent = 0;
    for (const platform::usb::CapturedTransfer& t : dev.b->bus.Captured())
        sent += t.endpoint == 0x01 ? 1 : 0;
    EXPECT_GE(sent, 19u * 8);
}

} // namespace

namespace {

// A bulk-in, isochronous-out device: isochronous output on interface 0,
// bulk input beside an isochronous feedback pipe on interface 1, the driver
// configured on it. Without a feedback behaviour the feedback endpoint
// answers nothing.
struct BulkInIsocOutDevice {
    static constexpr uint16_t kProduct = 0x0401;
    std::shared_ptr<sim::BulkAudioEndpoints> endpoints;
    std::unique_ptr<ProfileBus> b;
    QvDevice* d = nullptr;

    explicit BulkInIsocOutDevice(std::shared_ptr<sim::EndpointBehaviour> feedback = nullptr)
    {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "device vendor=0x%04X product=0x%04X release=0x0100 speed=high\n"
                      "configuration value=1 power=100\n"
                      "interface number=0 class=1 subclass=2\n"
                      "interface number=0 alternate=1 class=1 subclass=2\n"
                      "format channels=2 bits=24 rates=44100,48000\n"
                      "endpoint address=0x01 type=iso sync=async size=288 interval=1\n"
                      "interface number=1 class=1 subclass=2\n"
                      "interface number=1 alternate=1 class=1 subclass=2\n"
                      "format channels=6 bits=24 rates=44100,48000\n"
                      "endpoint address=0x82 type=iso sync=async size=128 interval=1\n"
                      "endpoint address=0x83 type=bulk size=512\n"
                      "request type=0x22 request=0x01 reply=ok\n"
                      "request type=0xA2 request=0x81 reply=0x44,0xAC,0x00\n",
                      kBulkInMakerVendorID, kProduct);
        sim::BulkAudioShape shape;
        shape.inAddress = 0x83;
        shape.outAddress = 0;
        shape.inChannels = 6;
        endpoints = std::make_shared<sim::BulkAudioEndpoints>(shape);
        b = std::make_unique<ProfileBus>(text, kBulkInMakerVendorID, kProduct, nullptr,
                                         [&](sim::ProfileDevice& p) {
                                             p.AddBehaviour(endpoints);
                                             p.AddBehaviour(feedback);
                                         });
        if (!b->service)
            return;
        d = b->service->getDevice();
        EXPECT_EQ(b->service->reqConfigureDevice(), kIOReturnSuccess);
        d->getDriverSM()->bIsConfigured = 1u;
    }
    ~BulkInIsocOutDevice()
    {
        if (b && b->service)
            b->service->unconfigureDevice(false);
        if (b)
            b->bus.DeliverCompletions();
    }
    void Run(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            b->bus.Step(1);
            d->mRTThread.step();
        }
    }
};

// The mixed mode of a bulk-in, isochronous-out device: the bulk input runs
// beside the isochronous output, whose pass serves both, with two feedback
// blocks queued on the input interface's isochronous pipe. This device
// answers no feedback: every empty feedback packet counts as an error, and
// the 41st breaks the stream.
TEST(BulkInIsocOut, BulkInputRunsBesideTheOutputAndMissingFeedbackBreaksTheStream)
{
    BulkInIsocOutDevice dev;
    ASSERT_NE(dev.d, nullptr);
    QvDevice& d = *dev.d;
    ASSERT_TRUE(d.isVantrelBulkInIsocOutDevice());
    ASSERT_NE(d.m_pcBulkInPipe, nullptr);
    ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
    ASSERT_NE(d.m_pcInPipeFeedback, nullptr);
    d.startStreaming();
    ASSERT_TRUE(d.m_bStreamingStarted);
    EXPECT_EQ(d.mDmaDecoder, dmaDecode16To06At32Bit);
    uint32_t feedback = 0;
    for (QvIsocRB* rb : d.mIsocInFeedback.mRBs)
        feedback += rb && rb->isInUse() ? 1 : 0;
    EXPECT_EQ(feedback, 2u);
    StateChanges changes;
    changes.Listen(dev.b->service);
    platform::log::Capture log;
    dev.Run(45); // before 41 feedback errors have come
    EXPECT_TRUE(d.m_bStreamingStarted);
    AudioSM& ring = *static_cast<AudioSM*>(d.mcAudioSM_In.getBytes());
    const uint64_t frames = ring.getFramePos();
    EXPECT_GT(frames, 1500u);
    const AudioRingGeometry& g = d.mInputGeometry;
    for (uint64_t f = 0; f < frames; ++f)
        ASSERT_EQ(ring.mBuffer[(f % g.maxFrames) * g.channels + 5], dev.endpoints->SentSample(f, 5)) << f;
    dev.Run(60);
    EXPECT_TRUE(log.Contains("mIsocInFeedback.mErrorCounter > 40"));
    EXPECT_FALSE(d.m_bStreamingStarted);
    ASSERT_FALSE(changes.received.empty());
    EXPECT_EQ(changes.received.back().code, uint32_t(STC_STREAM_BROKEN));
}

// The same device answering feedback: 3-byte packets whose first byte is the
// sample frames of the microframe. A packet of another size counts as an
// error, yet its first byte is still the count; more than 40 errors break
// the stream unless the pattern locks again in between, which resets the
// count (the pattern locks after 128 good microframes).
TEST(BulkInIsocOut, FeedbackPacketsErrorsAndTheLockThatResetsThem)
{
    using Phase = sim::FeedbackEndpoint::Phase;
    constexpr int kClock = sim::FeedbackEndpoint::kClockCount;
    const Phase lost{30, 4, 0}; // 30 errors, each also out of range
    struct Case {
        const char* name;
        std::initializer_list<Phase> script;
        bool broken;
    } const cases[] = {
        {"3-byte packets of the clock", {}, false},
        {"4-byte packets: errors, counts used", {{64, 4, 6}}, true},
        {"a lock between two error bursts", {lost, {200, 3, kClock}, lost}, false},
        {"no lock between them", {lost, {60, 3, kClock}, lost}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto feedback = std::make_shared<sim::FeedbackEndpoint>(0x82, 44100, 8000);
        feedback->Script(c.script);
        BulkInIsocOutDevice dev(feedback);
        ASSERT_NE(dev.d, nullptr);
        QvDevice& d = *dev.d;
        platform::log::Capture log;
        d.startStreaming();
        ASSERT_TRUE(d.m_bStreamingStarted);
        dev.Run(50 + 40); // the lead, then 320 microframes of feedback
        EXPECT_EQ(!d.m_bStreamingStarted, c.broken);
        EXPECT_EQ(log.Contains("mIsocInFeedback.mErrorCounter > 40"), c.broken);
        if (!c.broken) {
            EXPECT_GE(feedback->PacketsSent(), 300u); // the whole script ran
            EXPECT_TRUE(log.Contains("reset feedback error counter"));
            EXPECT_LE(d.mIsocInFeedback.mErrorCounter, 40u);
        }
    }
}

// Without the first byte the count would be out of range and repaired from
// the nominal pattern (5 on even microframes at 44.1 kHz): 4-byte packets
// reporting 6 leave 6 in the observed pattern.
TEST(BulkInIsocOut, TheFirstByteOfAFourBytePacketIsTheCount)
{
    auto feedback = std::make_shared<sim::FeedbackEndpoint>(0x82, 44100, 8000);
    feedback->Script({{1000, 4, 6}});
    BulkInIsocOutDevice dev(feedback);
    ASSERT_NE(dev.d, nullptr);
    QvDevice& d = *dev.d;
    d.startStreaming();
    ASSERT_TRUE(d.m_bStreamingStarted);
    dev.Run(50 + 4); // the first feedback block: 32 errors, not yet broken
    ASSERT_TRUE(d.m_bStreamingStarted);
    EXPECT_EQ(d.mIsocInFeedback.mErrorCounter, 32u);
    ASSERT_EQ(d.mFramePattern.mNominal[2], 5u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(d.mFramePattern.mObserved[i], 6u) << i;
}

} // namespace
