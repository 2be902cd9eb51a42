// The bulk and interrupt transfer modes end to end on the real kernel
// driver: a streaming client plays and records two seconds through a
// simulated high-speed bulk device of the framework's family and through a
// simulated 30-series device. The device decodes the client's values
// at the positions they were written for, and the client's input ring holds
// the device's sine, whole and time-stamped.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::RingClient;

constexpr uint16_t kBulkProduct = 0x6A40;
constexpr double kDeviceSineHz = 1000.0;

// Two seconds both ways through a device already plugged: the device's
// sine whole in the input ring, the client's values at their positions in
// what the device received.
void PlayAndRecord(FullStackRig& rig, sim::BulkAudioEndpoints& endpoints)
{
    RingClient client;
    ASSERT_TRUE(client.Open());
    ASSERT_EQ(client.Settings().iInChannels, 2u);
    ASSERT_EQ(client.Settings().iOutChannels, 2u);
    const uint32_t rate = client.Settings().iFrequency;
    std::vector<int32_t> input;
    for (int ms = 0; ms < 2000; ++ms) {
        client.Write(RingClient::kWriteLead, RingClient::PatternValue);
        rig.Run(1);
        client.Read(input);
    }

    // Input: two seconds of the device's sine, time-stamped.
    const uint64_t frames = input.size() / 2;
    EXPECT_GT(frames, uint64_t(rate) * 2 - 200);
    for (uint64_t f = 0; f < frames; ++f)
        ASSERT_EQ(input[f * 2], endpoints.SentSample(f, 0)) << f;
    uint64_t lastHost = 0;
    uint64_t lastSample = 0;
    client.Input()->mTimeStamps.GetLastTimeStamp(lastHost, lastSample);
    EXPECT_GT(lastSample, uint64_t(rate) * 2 - 1200);
    EXPECT_LE(lastHost, rig.Now());

    // Output: the device received every frame at the position it was written
    // for. The packets the bus took before the first service pass filled
    // them carry silence.
    const std::vector<int32_t> received = endpoints.Received();
    ASSERT_GT(received.size() / 2, uint64_t(rate) * 2 - 400);
    ASSERT_NE(client.FirstWritten(), UINT64_MAX);
    uint64_t first = client.FirstWritten();
    while (first < received.size() / 2 && received[first * 2] == 0)
        ++first;
    EXPECT_LE(first - client.FirstWritten(), 80u);
    uint64_t checked = 0;
    for (uint64_t pos = first; pos < received.size() / 2; ++pos, ++checked)
        for (unsigned c = 0; c < 2; ++c)
            ASSERT_EQ(received[pos * 2 + c], RingClient::PatternReceived(pos, c)) << pos << "/" << c;
    EXPECT_GT(checked, uint64_t(rate));
}

TEST(BulkAudioRigTest, ClientPlaysAndRecordsTwoSecondsThroughTheBulkDevice)
{
    RigOptions options;
    options.plugSynthesizer = false;
    FullStackRig rig(options);
    sim::BulkAudioShape shape;
    auto endpoints = std::make_shared<sim::BulkAudioEndpoints>(shape);
    endpoints->SetSine(kDeviceSineHz, 0.5);
    ASSERT_TRUE(rig.DriverStarted(rig.PlugBulkDevice(endpoints, shape, kVantrelVendorID, kBulkProduct, 1)));
    PlayAndRecord(rig, *endpoints);
    EXPECT_EQ(endpoints->LastSideBand(), (std::pair<uint8_t, uint8_t>{0xFD, 0xFF}));
}

TEST(BulkAudioRigTest, ClientPlaysAndRecordsTwoSecondsThroughTheInterruptDevice)
{
    RigOptions options;
    options.plugSynthesizer = false;
    FullStackRig rig(options);
    auto endpoints = std::make_shared<sim::BulkAudioEndpoints>(sim::ThirtySeriesShape());
    endpoints->SetSine(kDeviceSineHz, 0.5);
    ASSERT_TRUE(rig.DriverStarted(rig.PlugThirtySeriesDevice(endpoints, 1)));
    PlayAndRecord(rig, *endpoints);
}

} // namespace
