// The audio path at the ring level, end to end on the real kernel driver:
// the synthesizer's 440 Hz sine, captured by the driver's isochronous input,
// reaches a user-side reader of the mapped input ring with time stamps on
// the bus's frame clock; what a user-side writer puts in its mapped output
// ring reaches the synthesizer at the positions it was written for; both
// across ring wraps for over two seconds of virtual time. Pulling the
// synthesizer while it streams ends the user side's connection cleanly (its
// run loop hears of it), and plugging it in again gives a working device.
#include "drivers/common/SharedRecords.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::RingClient;
using sim::rig::ServiceMode;

constexpr double kSineHz = 440.0;

// Upward zero crossings of one channel, as fractional frame positions.
std::vector<double> UpwardCrossings(const std::vector<int32_t>& samples, unsigned channels, unsigned channel)
{
    std::vector<double> crossings;
    for (size_t f = 1; f < samples.size() / channels; ++f) {
        const double a = samples[(f - 1) * channels + channel];
        const double b = samples[f * channels + channel];
        if (a < 0 && b >= 0)
            crossings.push_back(double(f - 1) + a / (a - b));
    }
    return crossings;
}

TEST(RingAudioTest, SynthesizerAudioAndTimeStampsReachTheReaderAndTheWritersAudioReachesTheSynthesizer)
{
    FullStackRig rig;
    rig.Synth().ToHost().Source().SetSine(kSineHz, 0.5);
    RingClient client;
    ASSERT_TRUE(client.Open());
    const unsigned inChannels = client.Settings().iInChannels;
    const uint32_t rate = client.Settings().iFrequency;
    ASSERT_GT(inChannels, 0u);
    ASSERT_GT(client.Settings().iOutChannels, 0u);
    unsigned channels = 0;
    uint64_t ringFrames = 0;
    ASSERT_TRUE(client.Input()->geometry(channels, ringFrames));

    std::vector<int32_t> input;
    const uint64_t start = rig.Now();
    for (int ms = 0; ms < 2200; ++ms) {
        client.Write(RingClient::kWriteLead, RingClient::PatternValue);
        rig.Run(1);
        client.Read(input);
    }
    EXPECT_GE(rig.Now() - start, 2'200'000'000u);

    // Input: more than two seconds, beyond the ring's length (it wrapped).
    const uint64_t frames = input.size() / inChannels;
    EXPECT_GT(frames, uint64_t(rate) * 2);
    EXPECT_GT(frames, ringFrames);
    // The sine arrives whole: every period between upward zero crossings is
    // rate / 440 frames, with no sample lost or repeated at a wrap.
    const std::vector<double> crossings = UpwardCrossings(input, inChannels, 0);
    ASSERT_GT(crossings.size(), 800u);
    for (size_t i = 1; i < crossings.size(); ++i)
        ASSERT_NEAR(crossings[i] - crossings[i - 1], rate / kSineHz, 0.05) << "period " << i;

    // Time stamps: host times on the bus's 1 ms frame grid, sample times
    // advancing with the rate.
    const TimeStampsBuffer& ts = client.Input()->mTimeStamps;
    ASSERT_GE(ts.mCount, 3u);
    const uint64_t origin = rig.Bus().FrameHostTime(0);
    const uint32_t pairs = std::min<uint32_t>(ts.mCount, kTimeStampPairs);
    for (uint32_t i = 1; i < pairs; ++i) {
        const uint64_t host = ts.mHostTimes[i].load();
        EXPECT_EQ((host - origin) % 1'000'000u, 0u) << "pair " << i;
    }
    uint64_t lastHost = 0;
    uint64_t lastSample = 0;
    client.Input()->mTimeStamps.GetLastTimeStamp(lastHost, lastSample);
    EXPECT_EQ(lastSample, client.Input()->getFramePos());
    EXPECT_LE(lastHost, rig.Now());
    EXPECT_GE(lastHost + 5'000'000u, rig.Now()); // at most one block old

    // Output: every frame the synthesizer received from the first written
    // position on carries the values written for its position.
    const sim::AudioSink& sink = rig.Synth().FromHost().Sink();
    ASSERT_GT(sink.Frames(), uint64_t(rate) * 2);
    ASSERT_NE(client.FirstWritten(), UINT64_MAX);
    uint64_t checked = 0;
    for (uint64_t pos = client.FirstWritten(); pos < sink.Frames(); ++pos) {
        for (unsigned c = 0; c < 2; ++c)
            ASSERT_EQ(sink.Sample(pos, c), RingClient::PatternReceived(pos, c)) << "frame " << pos << " channel " << c;
        ++checked;
    }
    ASSERT_TRUE(client.Output()->geometry(channels, ringFrames));
    EXPECT_GT(checked, ringFrames); // the output ring wrapped too
}

// The interest messages of one service, delivered on the test's run loop.
class InterestWatch {
public:
    explicit InterestWatch(io_service_t service)
    {
        mPort = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
        EXPECT_EQ(IOServiceAddInterestNotification(mPort, service, kIOGeneralInterest, &Message, this, &mNotification), KERN_SUCCESS);
    }
    ~InterestWatch()
    {
        EXPECT_EQ(IOObjectRelease(mNotification), KERN_SUCCESS);
        IONotificationPortDestroy(mPort);
    }
    bool Terminated() const { return mTerminated; }
    std::vector<uint32_t> mStateChanges;

private:
    static void Message(void* self, io_service_t, uint32_t type, void* argument)
    {
        auto* watch = static_cast<InterestWatch*>(self);
        if (type == kIOMessageServiceIsTerminated)
            watch->mTerminated = true;
        if (type == kStateChangeMessage && argument)
            watch->mStateChanges.push_back(static_cast<const JV_StateChange*>(argument)->code);
    }
    IONotificationPortRef mPort = nullptr;
    io_object_t mNotification = 0;
    bool mTerminated = false;
};

// Streams until the reader has `frames` input frames (at most `timeoutMs`):
// the writer keeps ahead, the reader keeps up.
bool Stream(FullStackRig& rig, RingClient& client, std::vector<int32_t>& input, uint64_t frames, uint32_t timeoutMs)
{
    const unsigned channels = client.Settings().iInChannels;
    return rig.RunUntil(
        [&] {
            client.Read(input);
            client.Write(RingClient::kWriteLead, RingClient::PatternValue);
            return input.size() / channels >= frames;
        },
        timeoutMs);
}

class UnplugWhileStreamingTest : public ::testing::TestWithParam<ServiceMode> {};

TEST_P(UnplugWhileStreamingTest, TheUserSideHearsOfItOnItsRunLoopAndAReplugStreamsAgain)
{
    RigOptions options;
    options.mode = GetParam();
    FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(kSineHz, 0.5);
    io_service_t service = sim::rig::CopyFirstDriverService();
    ASSERT_NE(service, 0u);
    InterestWatch watch(service);
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    auto client = std::make_unique<RingClient>();
    ASSERT_TRUE(client->Open());
    std::vector<int32_t> input;
    ASSERT_TRUE(Stream(rig, *client, input, 4000, 5000));
    // The state changes of the configuration and the attach came on the run loop.
    ASSERT_TRUE(rig.RunUntil([&] { return watch.mStateChanges.size() >= 2; }, 100));
    EXPECT_EQ(watch.mStateChanges,
              (std::vector<uint32_t>{STC_DeviceConfigured, STC_INITCOMPLETE, STC_ClientAttached}));

    // Pulled in the middle of the isochronous traffic.
    rig.UnplugAtFrame(rig.SynthId(), rig.Frame() + 2);
    EXPECT_TRUE(rig.RunUntil([&] { return watch.Terminated(); }, 2000));
    EXPECT_EQ(rig.DriverCount(), 0u);
    // The mapped rings stay valid until given back, then everything is
    // given back (nothing is used after it is freed).
    EXPECT_GT(client->Input()->getFramePos(), 0u);
    client.reset();
    rig.Run(10);

    // Plugged in again: a new driver, a new client, audio both ways.
    ASSERT_NE(rig.PlugSynthesizer(1), 0u);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.DriverCount() == 1; }, 100));
    RingClient again;
    ASSERT_TRUE(again.Open());
    std::vector<int32_t> input2;
    ASSERT_TRUE(Stream(rig, again, input2, 12000, 5000));
    const unsigned inChannels = again.Settings().iInChannels;
    const std::vector<double> crossings = UpwardCrossings(input2, inChannels, 0);
    ASSERT_GT(crossings.size(), 100u);
    for (size_t i = 1; i < crossings.size(); ++i)
        ASSERT_NEAR(crossings[i] - crossings[i - 1], again.Settings().iFrequency / kSineHz, 0.05) << i;
    // The synthesizer received the new client's audio (the sink starts
    // afresh when the device is configured again). Pulled first, so that no
    // thread adds to what is read.
    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    const sim::AudioSink& sink = rig.Synth().FromHost().Sink();
    uint64_t written = 0;
    for (uint64_t f = 0; f < sink.Frames(); ++f)
        written += sink.Sample(f, 0) != 0 ? 1 : 0;
    EXPECT_GT(written, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnplugWhileStreamingTest, ::testing::Values(ServiceMode::Manual, ServiceMode::Threads),
                         [](const auto& info) { return info.param == ServiceMode::Manual ? "Manual" : "Threads"; });

} // namespace
