// MIDI both ways end to end on the real kernel driver: a MIDI client maps a
// device's MIDI block, queues bytes and starts output; the simulated device
// decodes them from its vendor port and echoes them back, and the client
// reads them from its input ring while a streaming client runs the stream.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "platform/mach/MachSemaphore.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/MidiClient.h"
#include "sim/rig/RingClient.h"
#include "sim/vendorport/VendorPortEndpoints.h"

#include "platform/iokit/testing/IOKitTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sim::rig::FullStackRig;
using sim::rig::MidiClient;
using sim::rig::RigOptions;
using sim::rig::RingClient;

constexpr uint16_t kVendor = 0x7E60; // a maker without device-specific paths
constexpr uint16_t kProduct = 0x0B10;
constexpr uint16_t kRawProduct = FullStackRig::kRawMidiProduct;
constexpr size_t kRawWriteBytes = 9; // a raw-MIDI write: both ports and a trailer byte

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

        // The client's wake-up semaphore is taken once; a name that is no
        // semaphore is refused.
        EXPECT_EQ(midi.Request(Req_MidiConnect, 0xDEAD), kIOReturnBadArgument);
        semaphore_t other = 0;
        ASSERT_EQ(semaphore_create(mach_task_self(), &other, SYNC_POLICY_FIFO, 0), KERN_SUCCESS);
        EXPECT_EQ(midi.Request(Req_MidiConnect, other), kIOReturnExclusiveAccess);
        EXPECT_EQ(semaphore_destroy(mach_task_self(), other), KERN_SUCCESS);
        EXPECT_FALSE(midi.WaitForInput(0));

        const std::vector<uint8_t> notes = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xB0, 0x07, 0x7F, 0xF8};
        EXPECT_EQ(midi.Send(0, notes), notes.size());
        // The client reads only when the driver woke it.
        std::vector<uint8_t> back;
        for (int ms = 0; ms < 50 && back.size() < notes.size(); ++ms) {
            rig.Run(1);
            if (!midi.WaitForInput(0))
                continue;
            const std::vector<uint8_t> got = midi.Receive(0);
            back.insert(back.end(), got.begin(), got.end());
        }
        EXPECT_EQ(endpoints->Port0(), notes);
        EXPECT_EQ(back, notes);
        midi.Close();
        stream.Close();
    }
}

// The rig's raw-MIDI device (FullStackRig::PlugRawMidiDevice).
platform::usb::DeviceId PlugRawMidiDevice(FullStackRig& rig, std::shared_ptr<sim::ProfileDevice>& model,
                                          unsigned outPacket)
{
    return rig.PlugRawMidiDevice(model, outPacket);
}

// The MIDI client reaches the driver's raw-MIDI transport, whose block
// carries the device's MIDI. Packets each way: port 0 in bytes 0-3, port 1
// in 4-7, 0xFD where no byte is carried; the host's writes are 9 bytes (the
// ports and a trailer byte), in two packets on a pipe of 8-byte packets.
TEST(MidiRigTest, MidiGoesBothWaysThroughTheRawMidiTransport)
{
    for (unsigned outPacket : {64u, 8u}) {
        SCOPED_TRACE(testing::Message() << "OUT packets of " << outPacket << " bytes");
        RigOptions options;
        options.plugSynthesizer = false;
        FullStackRig rig(options);
        std::shared_ptr<sim::ProfileDevice> model;
        const auto id = PlugRawMidiDevice(rig, model, outPacket);
        ASSERT_TRUE(rig.DriverStarted(id));

        RingClient stream; // configures the device and starts the stream (and the transport)
        ASSERT_TRUE(stream.Open());
        rig.Run(5);
        MidiClient midi;
        ASSERT_TRUE(midi.Open(kVantrelVendorID, kRawProduct));

        const std::vector<uint8_t> notes = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
        EXPECT_EQ(midi.Send(0, notes), notes.size());
        model->Queue(0x84, {0xB0, 0x07, 0x7F, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD});
        // Port-0 bytes the device received, write by write.
        auto sent = [&] {
            std::vector<uint8_t> wire;
            for (const std::vector<uint8_t>& packet : model->Received(0x04))
                wire.insert(wire.end(), packet.begin(), packet.end());
            std::vector<uint8_t> bytes;
            for (size_t write = 0; write + kRawWriteBytes <= wire.size(); write += kRawWriteBytes)
                for (size_t i = write; i < write + 4; ++i)
                    if (wire[i] != 0xFD)
                        bytes.push_back(wire[i]);
            return bytes;
        };
        std::vector<uint8_t> back;
        for (int ms = 0; ms < 50 && (back.size() < 3 || sent().size() < notes.size()); ++ms) {
            rig.Run(1);
            if (midi.WaitForInput(0)) {
                const std::vector<uint8_t> got = midi.Receive(0);
                back.insert(back.end(), got.begin(), got.end());
            }
        }
        EXPECT_EQ(back, (std::vector<uint8_t>{0xB0, 0x07, 0x7F}));
        EXPECT_EQ(sent(), notes);
        midi.Close();
        stream.Close();
    }
}

// The rig's raw-MIDI device streaming to a ring client (which configures
// it), for the MIDI clients around a sleep.
struct RawMidiAcrossASleep {
    FullStackRig rig{NoSynthesizer()};
    std::shared_ptr<sim::ProfileDevice> model;
    std::unique_ptr<RingClient> stream;

    static RigOptions NoSynthesizer()
    {
        RigOptions options;
        options.plugSynthesizer = false;
        return options;
    }
    bool Start()
    {
        if (!rig.DriverStarted(PlugRawMidiDevice(rig, model, 64)))
            return false;
        stream = std::make_unique<RingClient>();
        return stream->Open();
    }
    // After the wake-up: a new ring client configures the device again.
    bool ConfigureAgain()
    {
        stream->Close();
        stream = std::make_unique<RingClient>();
        return stream->Open();
    }
};

// A MIDI client that leaves while a sleep has the device unconfigured (the
// transport's pipes closed) leaves the transport it attached to: after the
// wake-up and a new configuration, the next MIDI client attaches.
TEST(MidiRigTest, AClientThatLeavesWhileTheDeviceSleepsLeavesTheRawMidiTransport)
{
    RawMidiAcrossASleep r;
    ASSERT_TRUE(r.Start());
    MidiClient midi;
    ASSERT_TRUE(midi.Open(kVantrelVendorID, kRawProduct));

    platform::iokit::test::SystemSleep();
    midi.Close();
    platform::iokit::test::SystemWake();
    ASSERT_TRUE(r.ConfigureAgain());
    MidiClient next;
    EXPECT_TRUE(next.Open(kVantrelVendorID, kRawProduct));
    next.Close();
    r.stream->Close();
}

// While a sleep has the raw-MIDI transport's pipes closed, the device's MIDI
// still belongs to the transport: a second client finds it taken (before,
// it attached to the vendor port beside the first, and after the wake-up
// both used the transport's one block). The first client keeps it and
// sends once the device streams again.
TEST(MidiRigTest, WhileTheDeviceSleepsASecondClientFindsTheRawMidiTransportTaken)
{
    RawMidiAcrossASleep r;
    ASSERT_TRUE(r.Start());
    MidiClient first;
    ASSERT_TRUE(first.Open(kVantrelVendorID, kRawProduct));

    platform::iokit::test::SystemSleep();
    MidiClient second;
    EXPECT_FALSE(second.Open(kVantrelVendorID, kRawProduct));
    platform::iokit::test::SystemWake();
    ASSERT_TRUE(r.ConfigureAgain());
    const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
    EXPECT_EQ(first.Send(0, note), note.size());
    std::vector<uint8_t> wire;
    for (int ms = 0; ms < 20 && wire.size() < note.size(); ++ms) {
        r.rig.Run(1);
        wire.clear();
        for (const std::vector<uint8_t>& packet : r.model->Received(0x04))
            for (size_t i = 0; i < 4 && i < packet.size(); ++i)
                if (packet[i] != 0xFD)
                    wire.push_back(packet[i]);
    }
    EXPECT_EQ(wire, note);
    first.Close();
    r.stream->Close();
}

} // namespace
