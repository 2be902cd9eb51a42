// The device's read and write operations on rings held by the test: late
// input frames, positions past 2^32, more configured than reported input
// channels, suspended streaming, and the zero time stamp.
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/audioserver/Plug-In/testing/HostIOCycle.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"
#include "drivers/common/testing/KernelRingWrites.h"
#include "drivers/common/testing/SharedBlock.h"
#include "drivers/common/testing/StoreTrap.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t k2To32 = uint64_t(1) << 32;

using audioserver::test::RingDevice;
constexpr auto KernelHostOf = &RingDevice::KernelHostOf;

class DeviceIOTest : public ::testing::Test {
protected:
    platform::clock::ScopedVirtual clock{1'000'000'000, true};
    std::unique_ptr<RingDevice> device = std::make_unique<RingDevice>();
};

TEST_F(DeviceIOTest, LateFramesAreWaitedForTwiceThenServedAsSilence)
{
    device->Configure(2, 2, 2, 2);
    device->Anchor(1000, 1000);
    device->KernelWroteInput(1100);
    device->CountCycles(1, 1);
    std::vector<int32_t> host(512 * 2, -1);
    platform::log::Capture log;
    const uint64_t before = platform::clock::Now();

    EXPECT_EQ(device->ReadInputData(512, 0, host.data()), 0);
    JvIOLog::Flush();

    EXPECT_EQ(platform::clock::Now() - before, 500'000u) << "two waits of 250 us";
    for (unsigned f = 0; f < 100; ++f)
        ASSERT_EQ(host[f * 2 + 1], int32_t((1000 + f) * 16 + 1)) << f;
    for (unsigned f = 100; f < 512; ++f)
        ASSERT_EQ(host[f * 2], 0) << f;
    EXPECT_EQ(device->InputUnderruns(), 1u);
    EXPECT_EQ(log.Count("UNDERRUN Attempt to read 512 frames at 1000 missed 412 BS 512 (1)"), 1u);
    EXPECT_EQ(device->Output().mClientFramePos.load(), 1100u + 512u);
}

TEST_F(DeviceIOTest, PositionsPast2To32KeepTheirAnchors)
{
    device->Configure(2, 2, 2, 2);
    const uint64_t anchor = k2To32 - 100;
    device->Anchor(anchor, anchor);
    device->KernelWroteInput(k2To32 + 400);
    device->CountCycles(1, 1);
    device->Output().mKernelOutputPos.store(k2To32 + 10);
    device->Output().setFramePos(k2To32 + 200);
    std::vector<int32_t> host(256 * 2);
    platform::log::Capture log;

    ASSERT_EQ(device->ReadInputData(256, 200, host.data()), 0);
    for (unsigned f = 0; f < 256; ++f)
        ASSERT_EQ(host[f * 2], int32_t((anchor + 200 + f) * 16)) << "frame " << f;
    EXPECT_EQ(device->InputUnderruns(), 0u);

    std::vector<int32_t> out(256 * 2, 7);
    ASSERT_EQ(device->WriteOutputData(256, 300, out.data()), 0);
    EXPECT_EQ(device->Output().getFramePos(), anchor + 300 + 256);
    EXPECT_EQ(device->OutputUnderruns(), 0u);
    JvIOLog::Flush();
    EXPECT_FALSE(log.Contains("UNDERRUN"));
}

TEST_F(DeviceIOTest, MoreConfiguredThanReportedInputChannelsFillOnlyTheReportedOnes)
{
    device->Configure(6, 2, 2, 2);
    device->Anchor(0, 0);
    device->KernelWroteInput(600);
    device->CountCycles(1, 1);
    // Exactly the host's size: a write past it is caught by the address checker.
    std::vector<int32_t> host(256 * 2);

    ASSERT_EQ(device->ReadInputData(256, 10, host.data()), 0);
    for (unsigned f = 0; f < 256; ++f) {
        ASSERT_EQ(host[f * 2], int32_t((10 + f) * 16)) << f;
        ASSERT_EQ(host[f * 2 + 1], int32_t((10 + f) * 16 + 1)) << f;
    }
}

// Another client configured the device for fewer channels: the state block
// says 2 inputs while the mapped ring still holds frames of 6. A frame-size
// change reads the new counts; the next read still takes the ring's frames
// as they are and fills exactly the host's 2 channels.
TEST_F(DeviceIOTest, ARingWiderThanTheNewCountsStillFitsTheHostBuffer)
{
    device->Configure(6, 2, 2, 2);
    device->Anchor(0, 0);
    device->KernelWroteInput(600);
    device->CountCycles(1, 1);
    device->State().mChannelSettings = {48000, 2, 24, 2, 24, 0};
    ASSERT_EQ(device->setFrameSize(512, false, true), 0);
    ASSERT_EQ(device->ReportedChannelSettings().iInChannels, 2u);
    // Exactly the host's size: a write past it is caught by the address checker.
    std::vector<int32_t> host(256 * 2);

    ASSERT_EQ(device->ReadInputData(256, 10, host.data()), 0);
    for (unsigned f = 0; f < 256; ++f) {
        ASSERT_EQ(host[f * 2], int32_t((10 + f) * 16)) << f;
        ASSERT_EQ(host[f * 2 + 1], int32_t((10 + f) * 16 + 1)) << f;
    }
}

// A Varnak device's ring carries only the used channels: its reads spread
// them to their places and its writes pack them; a device of another kind
// with the same ring and counts fills the stream's channels in order. The
// kind is the one its description gives (here SetKind), decided before IO.
// The host's input frames are as wide as the input stream reports (2 of the
// 4 reported inputs), its output frames 4.
TEST_F(DeviceIOTest, AVarnakDeviceSpreadsItsPackedInputAndPacksItsOutput)
{
    struct Case {
        const char* kind;
        uint16_t vendor, product;
        int32_t input[2];  // frame f's channels as (kernel sample - f * 16), -1: silence
        int32_t output[4]; // what the write leaves of the host frame {1, 2, 3, 4}
    } cases[] = {
        {"Varnak", kVarnakVendorID, 4, {0, -1}, {2, 4, 0, 0}},
        {"other", kMorvexVendorID, kTalvoZNProductID, {0, 1}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto ring = std::make_unique<RingDevice>();
        ring->Configure(2, 4, 4, 4);
        ring->SetKind(c.vendor, c.product, true, 48000);
        ring->SetChannelUsage({true, false, true, false}, {false, true, false, true});
        ring->Anchor(1000, 1000);
        ring->KernelWroteInput(1300);
        ring->CountCycles(1, 1);

        ASSERT_EQ(ring->hostChannels(true), 2u);
        std::vector<int32_t> host(256 * 2, 99);
        ASSERT_EQ(ring->ReadInputData(256, 0, host.data()), 0);
        for (unsigned f = 0; f < 256; ++f)
            for (unsigned ch = 0; ch < 2; ++ch)
                ASSERT_EQ(host[f * 2 + ch], c.input[ch] < 0 ? 0 : int32_t((1000 + f) * 16 + c.input[ch]))
                    << "frame " << f << " channel " << ch;

        std::vector<int32_t> out;
        for (unsigned f = 0; f < 16; ++f)
            out.insert(out.end(), {1, 2, 3, 4});
        ASSERT_EQ(ring->WriteOutputData(16, 0, out.data()), 0);
        for (unsigned f = 0; f < 16; ++f)
            for (unsigned ch = 0; ch < 4; ++ch)
                ASSERT_EQ(out[f * 4 + ch], c.output[ch]) << "frame " << f << " channel " << ch;
    }
}

// Another client has the kernel lay the server's output ring out again for
// its configuration between two of the host's IO cycles, before the server
// hears of it. The cycle's write reads only the host's buffer (exactly its
// frames: a read past it is caught by the address checker), and frame f of
// the ring carries the host's frame f: channels the host did not send are
// silent, channels the ring lacks are dropped.
TEST_F(DeviceIOTest, AnOutputRingLaidOutAgainByAnotherClientTakesTheHostsFramesAsTheyAre)
{
    constexpr UInt32 kFrames = 64;
    const struct {
        const char* name;
        unsigned host, ring;
    } cases[] = {{"the same width again", 2, 2}, {"2 into 4", 2, 4}, {"2 into 6", 2, 6}, {"6 into 2", 6, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audioserver::test::HostIOCycle io(new RingDevice, c.host, kFrames);
        ASSERT_TRUE(io.Mapped());
        io.PlayKernel();
        ASSERT_EQ(io.Run(), 0) << "a cycle as configured";
        // The kernel's new layout for the other client (as its re-initialisation
        // of every client's output ring does).
        io.Device().Output().init(c.ring, 48000);
        std::vector<int32_t>& host = io.OutputBuffer();
        for (unsigned f = 0; f < kFrames; ++f)
            for (unsigned ch = 0; ch < c.host; ++ch)
                host[f * c.host + ch] = int32_t(f * 16 + ch + 1);

        io.PlayKernel();
        ASSERT_EQ(io.Run(), 0);

        const AudioSM& out = io.Device().Output();
        const uint64_t at = uint64_t(io.OutputSampleTime()) + io.Device().InitialOutFramePos();
        const uint64_t slot = at + io.Device().OutputWriteOffset();
        EXPECT_EQ(out.getFramePos(), at + kFrames);
        for (unsigned f = 0; f < kFrames; ++f)
            for (unsigned ch = 0; ch < c.ring; ++ch)
                ASSERT_EQ(out.mBuffer[((slot + f) % out.mMaxFrames.load()) * c.ring + ch],
                          ch < c.host ? int32_t(f * 16 + ch + 1) : 0)
                    << "frame " << f << " channel " << ch;
    }
}

// Another client has the kernel lay the input ring out again, wider or
// narrower, during a ReadInput: after any access the read makes to the ring's
// header, the wait for late frames included (the ring holds 100 of the 512
// frames asked for; the new layout holds frames well past them). The read
// keeps to the geometry it took at its start and to the host's buffer
// (exactly its frames: a read past it is caught by the address checker), and
// frames read from a ring laid out again under the read reach the host as
// silence, counted, never as frames of another layout.
TEST_F(DeviceIOTest, AnInputRingLaidOutAgainDuringTheReadIsNeverReadPastTheHostsBuffer)
{
    constexpr UInt32 kFrames = 512;
    constexpr uint64_t kFrom = 1000;
    const struct {
        const char* name;
        unsigned channels; // of the new layout
    } cases[] = {{"2 to 6", 6}, {"2 to 4", 4}, {"2 to 1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new layout: its own frames (negative samples) up to well past the read.
        drivercommon::test::SharedBlock<AudioSM> next;
        next->init(c.channels, 48000);
        for (uint64_t f = 0; f < kFrom + 2 * kFrames; ++f)
            for (unsigned ch = 0; ch < c.channels; ++ch)
                next->mBuffer[f * c.channels + ch] = -int32_t(f * 16 + ch + 1);
        next->setFramePos(kFrom + 2 * kFrames);
        auto ring = std::make_unique<RingDevice>();
        bool made = true;
        for (size_t access = 0; made; ++access) {
            SCOPED_TRACE(testing::Message() << "after access " << access);
            ring->Configure(2, 2, 2, 2);
            ring->Anchor(kFrom, kFrom);
            ring->KernelWroteInput(kFrom + 100);
            ring->CountCycles(1, 1);
            const UInt32 relayouts = ring->InputRelayouts();
            std::vector<int32_t> host(kFrames * 2, -1);
            size_t seen = 0;
            made = false;
            drivercommon::test::TrapAccesses(
                &ring->Input().mChannelsPerFrame, 4, [&] { EXPECT_EQ(ring->ReadInputData(kFrames, 0, host.data()), noErr); },
                [&] {
                    if (seen++ == access) {
                        std::memcpy(static_cast<void*>(&ring->Input()), next.get(), sizeof(AudioSM));
                        made = true;
                    }
                });
            // The ring's frames of the old layout, then silence; or silence
            // throughout, counted when frames were read from the new layout.
            size_t read = 0;
            while (read < kFrames && host[read * 2] == int32_t((kFrom + read) * 16))
                ++read;
            for (size_t f = 0; f < kFrames; ++f)
                for (unsigned ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(host[f * 2 + ch], f < read ? int32_t((kFrom + f) * 16 + ch) : 0)
                        << "frame " << f << " channel " << ch;
            EXPECT_LE(ring->InputRelayouts() - relayouts, 1u);
            if (ring->InputRelayouts() != relayouts) {
                EXPECT_EQ(read, 0u) << "counted, and frames handed on";
            }
            ASSERT_LT(access, 100u);
        }
    }
    JvIOLog::Flush();
}

// Another client has the kernel lay the output ring out again, wider or
// narrower, during a WriteMix: after any access the write makes to the
// ring's header. The write keeps to the geometry it took at its start and to
// the host's buffer, and frames it wrote in the old layout into the ring laid
// out again are taken back out, counted: every frame of the ring is silence
// or the host's frame at its place (channels the host did not send silent),
// never the host's samples across the new layout's channels.
TEST_F(DeviceIOTest, AnOutputRingLaidOutAgainDuringTheWriteHoldsNoFrameOfTheOldLayout)
{
    constexpr UInt32 kFrames = 64;
    const struct {
        const char* name;
        unsigned channels; // of the new layout
    } cases[] = {{"2 to 4", 4}, {"2 to 6", 6}, {"2 to 1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drivercommon::test::SharedBlock<AudioSM> next;
        next->init(c.channels, 48000);
        auto ring = std::make_unique<RingDevice>();
        bool made = true;
        for (size_t access = 0; made; ++access) {
            SCOPED_TRACE(testing::Message() << "after access " << access);
            ring->Configure(2, 2, 2, 2);
            ring->Anchor(0, 0);
            ring->CountCycles(1, 1);
            const UInt32 relayouts = ring->OutputRelayouts();
            std::vector<int32_t> host(kFrames * 2);
            for (unsigned f = 0; f < kFrames; ++f)
                for (unsigned ch = 0; ch < 2; ++ch)
                    host[f * 2 + ch] = int32_t(f * 16 + ch + 1);
            size_t seen = 0;
            made = false;
            drivercommon::test::TrapAccesses(
                &ring->Output().mChannelsPerFrame, 4, [&] { EXPECT_EQ(ring->WriteOutputData(kFrames, 0, host.data()), noErr); },
                [&] {
                    if (seen++ == access) {
                        std::memcpy(static_cast<void*>(&ring->Output()), next.get(), sizeof(AudioSM));
                        made = true;
                    }
                });
            const AudioSM& out = ring->Output();
            const unsigned channels = out.mChannelsPerFrame;
            const uint64_t slot = ring->OutputWriteOffset();
            bool written = false;
            for (uint64_t f = 0; f < out.mMaxFrames.load(); ++f) {
                const int32_t* frame = &out.mBuffer[f * channels];
                const uint64_t hostFrame = f - slot; // the host's frame this ring frame would carry
                bool silent = true, carries = f >= slot && hostFrame < kFrames;
                for (unsigned ch = 0; ch < channels; ++ch) {
                    silent = silent && frame[ch] == 0;
                    carries = carries && frame[ch] == (ch < 2 ? int32_t(hostFrame * 16 + ch + 1) : 0);
                }
                ASSERT_TRUE(silent || carries) << "ring frame " << f << " of " << channels << " channels";
                written = written || carries;
            }
            EXPECT_LE(ring->OutputRelayouts() - relayouts, made ? 1u : 0u);
            if (ring->OutputRelayouts() != relayouts) {
                EXPECT_FALSE(written) << "counted, and frames left in the ring";
            }
            ASSERT_LT(access, 100u);
        }
    }
    JvIOLog::Flush();
}

TEST_F(DeviceIOTest, SuspendedStreamingWritesSilenceAndStillAdvances)
{
    device->Configure(2, 2, 2, 2);
    device->Anchor(0, 0);
    device->Suspend();
    std::vector<int32_t> out(64 * 2, 0x1234);
    platform::log::Capture log;

    ASSERT_EQ(device->WriteOutputData(64, 0, out.data()), 0);
    JvIOLog::Flush();
    EXPECT_EQ(device->Output().getFramePos(), 64u);
    for (unsigned i = 0; i < 64 * 2; ++i)
        ASSERT_EQ(device->Output().mBuffer[i], 0) << i;
    EXPECT_TRUE(log.Contains("WriteOutputData streaming suspended!"));
}

TEST_F(DeviceIOTest, FirstOutputCycleBehindTheKernelIsNoUnderrunLaterOnesAre)
{
    device->Configure(2, 2, 2, 2);
    device->Anchor(0, 0);
    device->Output().mKernelOutputPos.store(5000);
    std::vector<int32_t> out(64 * 2);
    platform::log::Capture log;

    EXPECT_EQ(device->WriteOutputData(64, 0, out.data()), noErr);
    EXPECT_EQ(device->OutputUnderruns(), 0u);
    device->CountCycles(1, 1);
    EXPECT_EQ(device->WriteOutputData(64, 64, out.data()), noErr);
    JvIOLog::Flush();
    EXPECT_EQ(device->OutputUnderruns(), 1u);
    EXPECT_EQ(log.Count("UNDERRUN serving 64 frames"), 1u);
}

// The overload check is made before the operation; the operation's time in
// the line is still the clock around it (here the two waits for late frames).
TEST_F(DeviceIOTest, AnInputCycleThatDoesNotFollowOnIsLoggedAsAnOverloadWithItsTime)
{
    device->Configure(2, 2, 2, 2);
    device->Anchor(0, 0);
    device->KernelWroteInput(512);
    std::vector<int32_t> host(256 * 2);
    AudioServerPlugInIOCycleInfo cycle{};
    platform::log::Capture log;
    for (Float64 time : {0.0, 256.0, 1024.0}) { // the last skips 512 frames, and the kernel has not written its own
        cycle.mInputTime.mSampleTime = time;
        EXPECT_EQ(device->DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, 256, cycle, host.data(), nullptr), noErr);
    }
    JvIOLog::Flush();
    EXPECT_EQ(log.Count("IO Operation Input overload"), 1u);
    EXPECT_TRUE(log.Contains("request 256 at 1024 cycle 2,drop 256 frames, elapsed 500.00 us (1)")) << log.Text();
}

TEST_F(DeviceIOTest, ZeroTimeStampCountsFromTheAnchor)
{
    device->Configure(2, 2, 2, 2);
    device->Anchor(1000, 1000);
    Float64 sample = -1;
    UInt64 host = 1, seed = 1;
    device->GetZeroTimeStamp(sample, host, seed);
    EXPECT_EQ(sample, 0.0);
    EXPECT_EQ(host, 0u) << "no zero time stamp in the ring yet";
    EXPECT_EQ(seed, 0u);

    device->Input().mZeroSampleTime.store(1000 + 65536);
    device->Input().mZeroHostTime.store(7'000'000'000);
    device->GetZeroTimeStamp(sample, host, seed);
    EXPECT_EQ(sample, 65536.0);
    EXPECT_EQ(host, 7'000'000'000u);
    EXPECT_EQ(seed, 0u);
}

// The kernel advances the ring's zero time stamp while the host asks for it:
// between any two of the kernel's stores the device answers a pair the ring
// held whole, never the new sample time with the old host time (one ring
// length off).
TEST_F(DeviceIOTest, TheZeroTimeStampHandedOutIsNeverHalfAnAdvance)
{
    device->Configure(2, 2, 2, 2);
    device->Anchor(1000, 1000);
    AudioSM& in = device->Input();
    const uint64_t ringFrames = in.mMaxFrames;
    device->KernelDatedInput();
    in.setZeroSampleTime(1000);
    struct Answer {
        Float64 sample;
        UInt64 host;
    };
    std::vector<Answer> answers;
    answers.reserve(16); // filled inside the trap, which must not allocate
    const auto ask = [&] {
        Float64 sample = -1;
        UInt64 host = 0, seed = 1;
        device->GetZeroTimeStamp(sample, host, seed);
        if (answers.size() < answers.capacity())
            answers.push_back({sample, host});
    };
    ask();
    const std::vector<int32_t> frames(512 * 2, 0);
    in.setFramePos(1000 + ringFrames - 1); // this write passes one ring length
    drivercommon::test::TrapStores(
        drivercommon::test::PageOf(&in.mZeroHostTime),
        [&] { drivercommon::test::KernelWritesFrames(&in, frames.data(), 512); }, ask);
    ask();

    ASSERT_EQ(in.mZeroSampleTime.load(), 1000 + ringFrames) << "the kernel advanced the stamp";
    ASSERT_GE(answers.size(), 4u) << "asked before, after each of the kernel's stores, and after";
    for (const Answer& a : answers)
        EXPECT_EQ(a.host, KernelHostOf(1000 + uint64_t(a.sample)))
            << "sample time " << a.sample << ", host time " << a.host;
    EXPECT_EQ(answers.back().sample, Float64(ringFrames));
}

// The host's first question after the start comes while the kernel is in
// the middle of advancing the pair (stopped after each of its stores, past
// the reader's tries): the device answers the pair its start published,
// the anchor, never the idle stamp (0, 0) on which the host runs no cycle.
TEST_F(DeviceIOTest, TheFirstZeroTimeStampSinceTheStartIsAPairTheRingPublished)
{
    device->Configure(2, 2, 2, 2);
    AudioSM& in = device->Input();
    const uint64_t ringFrames = in.mMaxFrames;
    device->KernelDatedInput();
    in.setFramePos(1000);
    device->AnchorAsStarted();
    struct Answer {
        Float64 sample;
        UInt64 host;
        bool writerInside; // the kernel held the pair when asked
    };
    std::vector<Answer> answers;
    answers.reserve(16); // filled inside the trap, which must not allocate
    const std::vector<int32_t> frames(512 * 2, 0);
    in.setFramePos(1000 + ringFrames - 1); // this write passes one ring length
    drivercommon::test::TrapStores(
        drivercommon::test::PageOf(&in.mZeroHostTime),
        [&] { drivercommon::test::KernelWritesFrames(&in, frames.data(), 512); },
        [&] {
            Answer answer{-1, 1, (in.mTimeStamps.mZeroSequence.load() & 1) != 0};
            UInt64 seed = 1;
            device->GetZeroTimeStamp(answer.sample, answer.host, seed);
            if (answers.size() < answers.capacity())
                answers.push_back(answer);
        });

    ASSERT_EQ(in.mZeroSampleTime.load(), 1000 + ringFrames) << "the kernel advanced the stamp";
    ASSERT_GE(std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return a.writerInside; }), 1)
        << "asked while the kernel held the pair";
    for (const Answer& a : answers) {
        EXPECT_TRUE(a.sample == 0.0 || a.sample == Float64(ringFrames)) << "sample time " << a.sample;
        EXPECT_EQ(a.host, KernelHostOf(1000 + uint64_t(a.sample)))
            << "sample time " << a.sample << ", host time " << a.host;
    }
}

TEST_F(DeviceIOTest, OnlyReadAndWriteAreDone)
{
    struct Case {
        UInt32 operation;
        bool willDo;
    } cases[] = {{kAudioServerPlugInIOOperationReadInput, true},
                 {kAudioServerPlugInIOOperationWriteMix, true},
                 {CoreAudioFourCC("mix "), false},
                 {CoreAudioFourCC("proc"), false}};
    for (const Case& c : cases) {
        bool willDo = !c.willDo, inPlace = false;
        device->WillDoIOOperation(c.operation, willDo, inPlace);
        EXPECT_EQ(willDo, c.willDo);
        EXPECT_TRUE(inPlace);
    }
}

// The host's 'sact': a stream marked inactive moves silence (its input is
// not read, nor asked for; its output writes silence into the ring, never
// frames left there before), the host's other listeners hear of the change,
// and marked active again the stream moves frames again.
TEST_F(DeviceIOTest, AnInactiveStreamMovesSilenceAndItsChangeIsTold)
{
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    device->Configure(2, 2, 2, 2);
    device->MarkInitialized();
    device->JvASPlugInObject::Activate();
    device->Anchor(0, 0);
    device->KernelWroteInput(2000);
    device->CountCycles(1, 1);
    const AudioObjectPropertyAddress isActive{kAudioStreamPropertyIsActive, kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMaster};
    AudioSM& ring = device->Output();
    AudioServerPlugInIOCycleInfo cycle{};
    uint64_t time = 0;
    for (const bool active : {false, true, false}) {
        SCOPED_TRACE(active);
        const size_t from = host.Notices().size();
        const UInt32 flag = active ? 1 : 0;
        for (AudioObjectID stream : {device->InputStreamID(), device->OutputStreamID()})
            device->SetPropertyData(stream, 0, isActive, 0, nullptr, sizeof flag, &flag);
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        const auto notices = host.Notices();
        std::vector<AudioObjectID> told;
        for (size_t i = from; i < notices.size(); ++i)
            if (notices[i].addresses[0].mSelector == kAudioStreamPropertyIsActive)
                told.push_back(notices[i].objectID);
        EXPECT_EQ(told, (std::vector<AudioObjectID>{device->InputStreamID(), device->OutputStreamID()}));
        EXPECT_EQ(device->StreamActive(true), active);
        bool willDo = !active, inPlace = false;
        device->WillDoIOOperation(kAudioServerPlugInIOOperationReadInput, willDo, inPlace);
        EXPECT_EQ(willDo, active) << "the input asked for only while active";
        device->WillDoIOOperation(kAudioServerPlugInIOOperationWriteMix, willDo, inPlace);
        EXPECT_TRUE(willDo) << "the output always written";

        std::vector<int32_t> in(256 * 2, -1), out(256 * 2);
        for (unsigned i = 0; i < out.size(); ++i)
            out[i] = int32_t(i + 1);
        const uint64_t at = time + device->OutputWriteOffset();
        for (unsigned f = 0; f < 256; ++f)
            for (unsigned c = 0; c < 2; ++c)
                ring.mBuffer[((at + f) % ring.mMaxFrames.load()) * 2 + c] = 0x5555; // left there before
        cycle.mInputTime.mSampleTime = cycle.mOutputTime.mSampleTime = Float64(time);
        ASSERT_EQ(device->DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, 256, cycle, in.data(), nullptr), 0);
        ASSERT_EQ(device->DoIOOperation(0, kAudioServerPlugInIOOperationWriteMix, 256, cycle, out.data(), nullptr), 0);
        for (unsigned f = 0; f < 256; ++f)
            for (unsigned c = 0; c < 2; ++c) {
                ASSERT_EQ(in[f * 2 + c], active ? int32_t((time + f) * 16 + c) : 0) << "input frame " << f;
                ASSERT_EQ(ring.mBuffer[((at + f) % ring.mMaxFrames.load()) * 2 + c], active ? int32_t(f * 2 + c + 1) : 0)
                    << "output frame " << f;
            }
        time += 256;
    }
    JvASPlugInPlugIn::SetHost(nullptr);
}

} // namespace
