// New configurations of streaming devices on the real kernel driver: a
// streaming client configures a device, then asks for a new configuration
// while the stream runs. Every buffer the driver sizes from the device's
// packets follows the configuration in force: a bulk device's second USB
// configuration, of 1024-byte packets, carries the device's audio both
// ways as its first, of 512-byte ones, does; and the 30-series streams and
// carries MIDI through the raw-MIDI transport after each new configuration.
// Each new configuration asks for the other of 44.1 and 48 kHz: the driver
// reports that rate, and the device and the stream run at it.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SampleConverters.h"
#include "drivers/common/SharedRecords.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/MidiClient.h"
#include "sim/rig/RingClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using sim::rig::FullStackRig;
using sim::rig::MidiClient;
using sim::rig::RigOptions;
using sim::rig::RingClient;

constexpr uint16_t kBulkProduct = 0x6A42;
constexpr uint32_t kStreamMs = 200;

RigOptions NoSynthesizer()
{
    RigOptions options;
    options.plugSynthesizer = false;
    return options;
}

// Asks for configuration `index` (0: the first) at the other of the two
// rates through the client's connection (a new configuration differs in
// its stream); true when the driver took the request. The driver then
// reports the rate asked for.
bool SwitchTo(RingClient& client, uint32_t index)
{
    DriverConnection& link = client.Connection();
    JvChannelSettings& settings = link.mDispatch.body.settings;
    settings = link.m_pDriverSM->mChannelSettings;
    settings.uConfiguration = index;
    const uint32_t asked = settings.iFrequency == 48000 ? 44100 : 48000;
    settings.iFrequency = asked;
    if (!link.callDriver(Req_PrepareNewConfigRegular))
        return false;
    EXPECT_EQ(link.m_pDriverSM->mChannelSettings.iFrequency, asked) << "the rate asked for";
    return true;
}

// The packet size the device's endpoint has in the configuration in force.
uint32_t PacketInForce(FullStackRig& rig, platform::usb::DeviceId id, uint8_t address)
{
    for (const platform::usb::EndpointLayout& e : rig.Bus().ActiveEndpoints(id))
        if (e.address == address)
            return e.PacketSize();
    return 0;
}

// The rate the driver reports is the one in force: the device's clock runs
// at it and so does the stream; and the last frames of the input ring are
// consecutive frames the device sent.
void ExpectTheDevicesAudio(FullStackRig& rig, RingClient& client, sim::BulkAudioEndpoints& device)
{
    AudioSM& in = *client.Input();
    const JvChannelSettings& settings = client.Connection().m_pDriverSM->mChannelSettings;
    const uint32_t channels = settings.iInChannels;
    const uint32_t rate = settings.iFrequency;
    rig.Run(20);
    EXPECT_EQ(device.Rate(), rate) << "the device runs at the rate the driver reports";
    const uint64_t packets = device.PacketsReceived();
    const uint64_t before = in.getFramePos();
    rig.Run(kStreamMs);
    const uint64_t end = in.getFramePos();
    EXPECT_GE(end - before, uint64_t(rate) * (kStreamMs - 10) / 1000) << "the stream runs at its rate";
    EXPECT_LE(end - before, uint64_t(rate) * (kStreamMs + 10) / 1000) << "the stream runs at its rate";
    EXPECT_GT(device.PacketsReceived(), packets) << "the device takes output packets";
    constexpr uint32_t kFrames = 64;
    ASSERT_GE(end, kFrames);
    std::vector<int32_t> frames(size_t(kFrames) * channels);
    uint64_t hostTime = 0;
    uint64_t position = end - kFrames;
    ASSERT_EQ(in.read(position, frames.data(), kFrames, hostTime, audioInt32CopySet), kFrames);
    uint64_t first = device.FramesSent();
    for (uint64_t f = 0; f < device.FramesSent(); ++f)
        if (device.SentSample(f, 0) == frames[0]) {
            first = f;
            break;
        }
    ASSERT_LT(first, device.FramesSent()) << "the ring holds the device's audio";
    for (uint32_t f = 0; f < kFrames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            ASSERT_EQ(frames[size_t(f) * channels + c], device.SentSample(first + f, c)) << f << "/" << c;
        }
}

// From the first configuration to the second while streaming, and back.
constexpr uint32_t kSwitches[] = {1, 0};

// A bulk device whose second configuration has 1024-byte packets both ways
// (its audio endpoints bulk or interrupt endpoints): its transfer buffers
// are twice those of the first.
TEST(ConfigurationSwitchRigTest, ABulkDeviceStreamsInEachOfItsConfigurations)
{
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupt endpoints" : "bulk endpoints");
        FullStackRig rig(NoSynthesizer());
        sim::BulkAudioShape shape;
        shape.interruptIn = shape.interruptOut = interrupt;
        shape.secondInPacket = shape.secondOutPacket = 1024;
        auto device = std::make_shared<sim::BulkAudioEndpoints>(shape);
        const auto id = rig.PlugBulkDevice(device, shape, kVantrelVendorID, kBulkProduct, 1);
        ASSERT_TRUE(rig.DriverStarted(id));
        RingClient client;
        ASSERT_TRUE(client.Open());
        EXPECT_EQ(PacketInForce(rig, id, shape.inAddress), 512u);
        ExpectTheDevicesAudio(rig, client, *device);
        for (uint32_t index : kSwitches) {
            SCOPED_TRACE(testing::Message() << "configuration " << index);
            ASSERT_TRUE(SwitchTo(client, index));
            EXPECT_EQ(client.Connection().m_pDriverSM->mChannelSettings.uConfiguration, index);
            EXPECT_EQ(PacketInForce(rig, id, shape.inAddress), index ? 1024u : 512u);
            EXPECT_EQ(PacketInForce(rig, id, shape.outAddress), index ? 1024u : 512u);
            ExpectTheDevicesAudio(rig, client, *device);
        }
        client.Close();
    }
}

// The output frame the client's stereo pattern wrote into `value` (channel
// 0, as the device decodes it), or UINT64_MAX for a value no frame has.
uint64_t PatternPosition(int32_t value)
{
    const uint32_t written = uint32_t(value) >> 8;
    if (written == 0 || (written - 1) % 2 != 0 || RingClient::PatternReceived((written - 1) / 2, 0) != value)
        return UINT64_MAX;
    return (written - 1) / 2;
}

// Plays the client's pattern for `ms` and checks what the device decoded
// meanwhile: from the first frame of the pattern on, every channel of every
// frame it received is the value written for it, frame after frame (nothing
// lost, nothing overwritten by the side band), for at least `frames` frames.
void ExpectPlayedAudioWhole(FullStackRig& rig, RingClient& client, sim::BulkAudioEndpoints& device, uint32_t ms,
                            uint64_t frames)
{
    const uint32_t channels = client.Connection().m_pDriverSM->mChannelSettings.iOutChannels;
    const size_t mark = device.Received().size();
    for (uint32_t t = 0; t < ms; ++t) {
        client.Write(RingClient::kWriteLead, RingClient::PatternValue);
        rig.Run(1);
    }
    const std::vector<int32_t> received = device.Received();
    size_t at = mark;
    while (at + channels <= received.size() && PatternPosition(received[at]) == UINT64_MAX)
        at += channels;
    ASSERT_LT(at, received.size()) << "the device received the client's audio";
    const uint64_t first = PatternPosition(received[at]);
    uint64_t checked = 0;
    for (; at + channels <= received.size(); at += channels, ++checked)
        for (uint32_t c = 0; c < channels; ++c) {
            ASSERT_EQ(received[at + c], RingClient::PatternReceived(first + checked, c))
                << "frame " << checked << " channel " << c;
        }
    EXPECT_GE(checked, frames);
}

// A bulk device whose second configuration has larger output packets (bulk
// or interrupt pipes, 2, 8 or 10 channels): what a client plays arrives
// whole at the device in each configuration, the large packets carrying 20
// frames around their two MIDI slots.
TEST(ConfigurationSwitchRigTest, PlayedAudioArrivesWholeInEachConfiguration)
{
    struct Case {
        const char* name;
        bool interrupt;
        uint32_t outChannels;
        uint32_t secondOutPacket;
    } const cases[] = {
        {"bulk, 2 channels, 1024-byte packets", false, 2, 1024},
        {"interrupt, 8 channels, 964-byte packets", true, 8, 964},
        {"interrupt, 8 channels, 1024-byte packets", true, 8, 1024},
        {"bulk, 10 channels, 1024-byte packets", false, 10, 1024},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FullStackRig rig(NoSynthesizer());
        sim::BulkAudioShape shape;
        shape.interruptIn = shape.interruptOut = k.interrupt;
        shape.outChannels = k.outChannels;
        shape.secondInPacket = 1024;
        shape.secondOutPacket = k.secondOutPacket;
        auto device = std::make_shared<sim::BulkAudioEndpoints>(shape);
        const auto id = rig.PlugBulkDevice(device, shape, kVantrelVendorID, kBulkProduct, 1);
        ASSERT_TRUE(rig.DriverStarted(id));
        RingClient client;
        ASSERT_TRUE(client.Open());
        rig.Run(20);
        ExpectPlayedAudioWhole(rig, client, *device, kStreamMs, shape.rate / 10);
        for (uint32_t index : kSwitches) {
            SCOPED_TRACE(testing::Message() << "configuration " << index);
            ASSERT_TRUE(SwitchTo(client, index));
            EXPECT_EQ(PacketInForce(rig, id, shape.outAddress), index ? k.secondOutPacket : 512u);
            rig.Run(20);
            ExpectPlayedAudioWhole(rig, client, *device, kStreamMs, shape.rate / 10);
        }
        client.Close();
    }
}

// The 30-series with its MIDI on the raw-MIDI transport: each new
// configuration (the stream stopped with its interrupt transfers and the
// transport's reads and writes on the bus) lays its blocks out again, and
// the stream and MIDI both ways run in each, at the other of 44.1 and 48
// kHz each time: the rate asked for, which the driver reports and the
// device runs at. Its streams are synthesised into its first configuration
// only, so its packets keep their size.
TEST(ConfigurationSwitchRigTest, TheThirtySeriesStreamsAndCarriesMidiAfterEachNewConfiguration)
{
    FullStackRig rig(NoSynthesizer());
    auto device = std::make_shared<sim::BulkAudioEndpoints>(sim::ThirtySeriesShape());
    std::shared_ptr<sim::ProfileDevice> model;
    const auto id = rig.PlugThirtySeriesDevice(device, 1, 64, &model);
    ASSERT_TRUE(rig.DriverStarted(id));
    RingClient client;
    ASSERT_TRUE(client.Open());
    ExpectTheDevicesAudio(rig, client, *device);
    MidiClient midi;
    ASSERT_TRUE(midi.Open(kVantrelVendorID, kKRN30ProductID));
    uint8_t key = 0x3C;
    const auto midiBothWays = [&] {
        // A note out, a controller in.
        ++key;
        const size_t sent = model->Received(0x03).size();
        EXPECT_EQ(midi.Send(0, {0x90, key, 0x64}), 3u);
        model->Queue(0x83, {0xB0, 0x07, key, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD});
        std::vector<uint8_t> back;
        for (int ms = 0; ms < 50 && (back.size() < 3 || model->Received(0x03).size() == sent); ++ms) {
            rig.Run(1);
            if (midi.WaitForInput(0)) {
                const std::vector<uint8_t> got = midi.Receive(0);
                back.insert(back.end(), got.begin(), got.end());
            }
        }
        EXPECT_EQ(back, (std::vector<uint8_t>{0xB0, 0x07, key})) << "the device's MIDI reaches the client";
        ASSERT_GT(model->Received(0x03).size(), sent) << "the client's MIDI reaches the device";
        const std::vector<uint8_t>& packet = model->Received(0x03).back();
        ASSERT_GE(packet.size(), 3u);
        EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 3), (std::vector<uint8_t>{0x90, key, 0x64}));
    };
    midiBothWays();
    for (int configuration = 0; configuration < 2; ++configuration) {
        SCOPED_TRACE(testing::Message() << "new configuration " << configuration);
        ASSERT_TRUE(SwitchTo(client, 0));
        ExpectTheDevicesAudio(rig, client, *device);
        midiBothWays();
    }
    midi.Close();
    client.Close();
}

} // namespace
