// MIDI both ways end to end on the real kernel driver: a MIDI client maps a
// device's MIDI block, queues bytes and starts output; the simulated device
// decodes them from its vendor port and echoes them back, and the client
// reads them from its input ring while a streaming client runs the stream.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/MidiClient.h"
#include "sim/rig/RingClient.h"
#include "sim/vendorport/VendorPortEndpoints.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::rig::FullStackRig;
using sim::rig::MidiClient;
using sim::rig::RigOptions;
using sim::rig::RingClient;

constexpr uint16_t kVendor = 0x7E60; // a maker without device-specific paths
constexpr uint16_t kProduct = 0x0B10;

TEST(MidiRigTest, MidiGoesBothWaysThroughTheVendorPort)
{
    struct Case {
        const char* name;
        sim::VendorPortShape shape;
    } const cases[] = {
        {"bulk pipes", {.packetSize = 9, .echo = true}},
        {"interrupt pipes", {.inType = "interrupt", .outType = "interrupt", .packetSize = 9, .echo = true}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RigOptions options;
        options.plugSynthesizer = false;
        FullStackRig rig(options);
        auto endpoints = std::make_shared<sim::VendorPortEndpoints>(k.shape);
        auto model = sim::ProfileDevice::Load(sim::StereoDeviceProfile(kVendor, kProduct, sim::VendorPortInterface(k.shape)));
        ASSERT_TRUE(model);
        model->AddBehaviour(endpoints);
        const auto id = rig.Plug(model, kVendor, kProduct, 1);
        ASSERT_TRUE(rig.DriverStarted(id));

        RingClient stream; // configures the device and starts the stream
        ASSERT_TRUE(stream.Open());
        rig.Run(5);
        MidiClient midi;
        ASSERT_TRUE(midi.Open(kVendor, kProduct));
        EXPECT_EQ(midi.ProductID(), kProduct);

        const std::vector<uint8_t> notes = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xB0, 0x07, 0x7F, 0xF8};
        EXPECT_EQ(midi.Send(0, notes), notes.size());
        std::vector<uint8_t> back;
        for (int ms = 0; ms < 50 && back.size() < notes.size(); ++ms) {
            rig.Run(1);
            const std::vector<uint8_t> got = midi.Receive(0);
            back.insert(back.end(), got.begin(), got.end());
        }
        EXPECT_EQ(endpoints->Port0(), notes);
        EXPECT_EQ(back, notes);
        midi.Close();
        stream.Close();
    }
}

} // namespace
