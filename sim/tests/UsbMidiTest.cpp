/*
 * Checks how MIDI messages are cut into four-byte USB MIDI packets and put together again, first
 * with the encoder and decoder alone, then through a port. The port tests feed encoded bytes in
 * pieces, so that a SysEx is still open when a call ends, and look for whole messages at the
 * handler or in the port's own records. The unfinished message is kept between calls, so one
 * decoder or port must see its packets in order.
 */
#include "sim/midi/UsbMidi.h"

#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

using namespace sim;

namespace {

std::vector<UsbMidiDecoder::Message> RoundTrip(uint8_t cable, const std::vector<uint8_t>& bytes,
                                                std::vector<MidiPacket>* packets = nullptr)
{
    auto encoded = EncodeUsbMidi(cable, bytes);
    if (packets)
        *packets = encoded;
    UsbMidiDecoder decoder;
    std::vector<UsbMidiDecoder::Message> out;
    for (const auto& p : encoded)
        decoder.Feed(p, out);
    return out;
}

} // namespace

TEST(UsbMidi, MessagesSurviveEncodingWithTheRightCodeIndex)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // One entry per expected packet, so the list also fixes the packet count. A SysEx of 7
        // bytes splits into 3 + 3 + 1 and ends with 0x5; one of 8 bytes splits into 3 + 3 + 2 and
        // ends with 0x6.
        std::vector<uint8_t> codeIndexes;
    };
    const Case cases[] = {
        {"note on", {0x90, 60, 100}, {0x9}},
        {"program change", {0xC3, 5}, {0xC}},
        {"clock", {0xF8}, {0xF}},
        {"song position", {0xF2, 1, 2}, {0x3}},
        {"sysex of 2", {0xF0, 0xF7}, {0x6}},
        {"sysex of 3", {0xF0, 0x7D, 0xF7}, {0x7}},
        {"sysex of 4", {0xF0, 0x7D, 0x01, 0xF7}, {0x4, 0x5}},
        {"sysex of 7", {0xF0, 1, 2, 3, 4, 5, 0xF7}, {0x4, 0x4, 0x5}},
        {"sysex of 8", {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, {0x4, 0x4, 0x6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MidiPacket> packets;
        auto out = RoundTrip(2, c.bytes, &packets);
        ASSERT_EQ(packets.size(), c.codeIndexes.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i][0] >> 4, 2);
            EXPECT_EQ(packets[i][0] & 0xF, c.codeIndexes[i]);
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].cable, 2);
        EXPECT_EQ(out[0].bytes, c.bytes);
    }
}

TEST(UsbMidi, PortHandsCompleteMessagesToItsHandler)
{
    struct Collect : MidiHandler {
        std::vector<std::vector<uint8_t>> got;
        void OnMidi(uint8_t, std::span<const uint8_t> m) override { got.emplace_back(m.begin(), m.end()); }
    };
    auto handler = std::make_shared<Collect>();
    MidiPort port(0x84, 0x04);
    port.SetHandler(handler);
    std::vector<uint8_t> sysex = {0xF0, 0x7D, 1, 2, 3, 4, 5, 6, 7, 0xF7};
    // The ten SysEx bytes make four packets, 16 bytes on the wire, so the cut at 8 leaves the
    // message open after its first six bytes.
    std::vector<uint8_t> wire;
    for (const auto& p : EncodeUsbMidi(0, sysex))
        wire.insert(wire.end(), p.begin(), p.end());
    // Split over two bulk packets, with a reserved packet in between.
    port.PacketOut(std::span(wire).first(8));
    // Sent on cable 0, the cable of the open SysEx, whose bytes it must not disturb.
    const uint8_t reserved[4] = {0x01, 0x11, 0x22, 0x33};
    port.PacketOut(reserved);
    port.PacketOut(std::span(wire).subspan(8));
    ASSERT_EQ(handler->got.size(), 1u);
    EXPECT_EQ(handler->got[0], sysex);

    // Device to host: queued packets leave in bulk packets of up to 64 bytes.
    for (int i = 0; i < 20; ++i) {
        const uint8_t note[3] = {0x90, uint8_t(i), 64};
        port.Send(1, note);
    }
    // Twenty notes of one packet each make 80 bytes: 64 in the first call, 16 in the second, then
    // -1 for nothing left. The first byte 0x19 is cable 1 with code index 9.
    uint8_t packet[64];
    EXPECT_EQ(port.PacketIn(packet), 64);
    EXPECT_EQ(packet[0], 0x19);
    EXPECT_EQ(port.PacketIn(packet), 16);
    EXPECT_EQ(port.PacketIn(packet), -1);
}

TEST(UsbMidi, PortRecordsEveryMessageWithCableAndHostTime)
{
    platform::clock::ScopedVirtual clock{5'000'000};
    struct TakeNotes : MidiHandler {
        void OnMidi(uint8_t, std::span<const uint8_t>) override {}
    };
    std::vector<uint8_t> wire;
    for (const auto& p : EncodeUsbMidi(5, std::vector<uint8_t>{0x90, 60, 100}))
        wire.insert(wire.end(), p.begin(), p.end());
    std::vector<uint8_t> sysex = {0xF0, 0x7D, 1, 2, 0xF7};
    for (const auto& p : EncodeUsbMidi(3, sysex))
        wire.insert(wire.end(), p.begin(), p.end());

    for (bool handled : {false, true}) {
        MidiPort port(0x84, 0x04);
        if (handled)
            port.SetHandler(std::make_shared<TakeNotes>());
        port.PacketOut(std::span(wire).first(8)); // the note, the SysEx's start
        // Puts exactly 1'000'000 between the two halves, so the SysEx, begun in the first and
        // ended in the second, shows which time it is given.
        platform::clock::AdvanceTo(platform::clock::Now() + 1'000'000);
        port.PacketOut(std::span(wire).subspan(8));
        const auto log = port.Messages();
        ASSERT_EQ(log.size(), 2u) << handled;
        EXPECT_EQ(log[0].cable, 5);
        EXPECT_EQ(log[0].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
        EXPECT_EQ(log[1].cable, 3);
        EXPECT_EQ(log[1].bytes, sysex);
        EXPECT_EQ(log[1].hostTime - log[0].hostTime, 1'000'000u) << "the time of the packet that ended it";
        // Without a handler both messages wait in Received; with one they go to it. The log in
        // Messages is kept either way.
        EXPECT_EQ(port.Received().size(), handled ? 0u : 2u);
        port.ClearMessages();
        EXPECT_TRUE(port.Messages().empty());
    }
}
