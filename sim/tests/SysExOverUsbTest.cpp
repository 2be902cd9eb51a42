// The SysEx engine driven as a host drives it: USB MIDI packets on the
// synthesizer's bulk endpoints of the simulated bus.
#include "sim/talvo/SysExEngine.h"

#include "platform/system/HostClock.h"
#include "platform/usb/Bus.h"
#include "sim/talvo/SysExFormat.h"
#include "sim/tests/HostSysEx.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::usb;
using namespace sim;

namespace {

using test::Bytes;
using test::HostMessage;

std::vector<MidiPacket> Packets(uint8_t cable, const Bytes& message)
{
    return EncodeUsbMidi(cable, message);
}

class SysExOverUsbTest : public ::testing::Test {
protected:
    // Declared first, so the virtual clock is in place before the bus and the devices are built
    // and is taken down after them.
    clock::ScopedVirtual vt{5'000'000'000};
    Bus bus;
    std::shared_ptr<Synthesizer> synth = std::make_shared<Synthesizer>();
    std::shared_ptr<VendorProtocol> device = VendorProtocol::Install(*synth);
    std::shared_ptr<SysExEngine> engine = SysExEngine::Install(*synth, device);
    DeviceId id = 0;

    void SetUp() override
    {
        id = bus.Plug(synth, bus.RootHub(), 1);
        // A USB device takes bulk transfers once a configuration has been selected, so
        // configuration 1 is set here before a test writes or reads.
        ASSERT_EQ(bus.DeviceRequest(id, {0, request::kSetConfiguration, 1, 0, 0}, nullptr, nullptr, 100, 500),
                  status::kSuccess);
    }

    // One bulk OUT transfer of packets.
    void Write(uint8_t endpoint, const std::vector<MidiPacket>& packets)
    {
        Bytes wire;
        for (const auto& p : packets)
            wire.insert(wire.end(), p.begin(), p.end());
        bool done = false;
        // The wire bytes and the done flag are locals that the transfer refers to, so the loop
        // below steps the bus until the callback has run. The limit of 50 steps turns a transfer
        // that does not finish into a failure instead of a hang.
        ASSERT_EQ(bus.SubmitStream(id, endpoint, wire.data(), uint32_t(wire.size()), 0, 100,
                                   [&](Status s, uint32_t, uint64_t) {
                                       EXPECT_EQ(s, status::kSuccess);
                                       done = true;
                                   }),
                  status::kSuccess);
        for (int i = 0; i < 50 && !done; ++i)
            bus.Step();
        ASSERT_TRUE(done);
    }

    // Reads the IN endpoint until the device has nothing more.
    std::vector<UsbMidiDecoder::Message> ReadAll(uint8_t endpoint)
    {
        std::vector<UsbMidiDecoder::Message> messages;
        // One decoder serves the whole read, because a message can run from one transfer into the
        // next: a 524-byte dump takes 175 packets, or 700 bytes, so two of them do not fit one
        // 1024-byte buffer.
        UsbMidiDecoder decoder;
        for (int transfer = 0; transfer < 100; ++transfer) {
            Bytes buffer(1024);
            bool done = false;
            uint32_t got = 0;
            EXPECT_EQ(bus.SubmitStream(id, endpoint, buffer.data(), uint32_t(buffer.size()), 3, 0,
                                       [&](Status, uint32_t remaining, uint64_t) {
                                           // The status is not looked at, since the count is what
                                           // matters: a read that ends with nothing received
                                           // leaves 1024 bytes remaining, gives got = 0 and ends
                                           // the outer loop.
                                           got = uint32_t(buffer.size()) - remaining;
                                           done = true;
                                       }),
                      status::kSuccess);
            for (int i = 0; i < 50 && !done; ++i)
                bus.Step();
            EXPECT_TRUE(done);
            if (got == 0)
                break;
            for (uint32_t at = 0; at + 4 <= got; at += 4)
                decoder.Feed({buffer[at], buffer[at + 1], buffer[at + 2], buffer[at + 3]}, messages);
        }
        return messages;
    }
};

TEST_F(SysExOverUsbTest, TheHostsSynchronisationIsAnsweredInOrder)
{
    PatchRecord patch{};
    SetPatchName(patch, "Bright Pad");
    engine->WithMemory([&](PatchMemory& m) { return m.Load(1, 5, patch) && m.Load(0, 3, patch); });

    // What the repository, the edit-buffer request and the version read send,
    // on the synthesizer's control cable.
    std::vector<MidiPacket> packets;
    // Six messages bring four answers: the two of type 0x74 are counted as taken and get none,
    // while 0x39, 0x30 and 0x3A are requests.
    for (const Bytes& m : {HostMessage(0x74, {0x01, 0x7E, 0x07}), HostMessage(0x39, {1}),
                           HostMessage(0x74, {0x01, 0x7E, 0x04}), HostMessage(0x30, {1, 5}), HostMessage(0x30, {0, 3}),
                           HostMessage(0x3A, {0, 1})}) {
        auto p = Packets(2, m);
        packets.insert(packets.end(), p.begin(), p.end());
    }
    Write(Synthesizer::kEngineMidiOut, packets);

    auto answers = ReadAll(Synthesizer::kEngineMidiIn);
    ASSERT_EQ(answers.size(), 4u);
    struct Expect {
        size_t length;
        uint8_t type, byte7, byte8;
    };
    const Expect expected[] = {{267, 0x14, 1, 0}, {524, 0x10, 1, 5}, {524, 0x10, 0, 3}, {75, 0x15, 0, 1}};
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& a = answers[i].bytes;
        EXPECT_EQ(answers[i].cable, 0);
        ASSERT_EQ(a.size(), expected[i].length);
        EXPECT_EQ(a[6], expected[i].type);
        EXPECT_EQ(a[7], expected[i].byte7);
        // The 0x14 answer is compared up to byte 7; the 0 in its table row is a filler.
        if (a[6] != 0x14) {
            EXPECT_EQ(a[8], expected[i].byte8);
        }
    }
    EXPECT_EQ(std::string(answers[1].bytes.begin() + 249, answers[1].bytes.begin() + 259), "Bright Pad");
    EXPECT_EQ(engine->Counters().answered, 4u);
    EXPECT_EQ(engine->Counters().taken, 2u);
}

TEST_F(SysExOverUsbTest, ThePacketFormsOfTheDeviceLinkAreTaken)
{
    const PatchRecord sent = [] {
        PatchRecord r{};
        // Masked to seven bits, because a data byte inside a SysEx message must stay below 0x80.
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = uint8_t(i & 0x7F);
        SetPatchName(r, "From host");
        return r;
    }();
    // In each packet the high nibble of the first byte is the cable and the low nibble the code
    // index: 0x24 carries three SysEx bytes on cable 2, 0x26 ends the message with two, which
    // makes the last 0x00 padding, and 0x2B is a control change.
    std::vector<MidiPacket> packets = {
        // A held-back parameter of page 0, part 4, as the controller filter
        // writes it: four packets on cable 2.
        {0x24, 0xF0, 0x00, 0x21},
        {0x24, 0x5A, 0x01, 0x10},
        {0x24, 0x6E, 0x04, 0x21},
        {0x26, 0x55, 0xF7, 0x00},
        // A controller of part 3.
        {0x2B, 0xB3, 0x4A, 0x40},
    };
    // A bulk dump on cable 3, with a note on cable 5 overtaking it.
    auto dump = Packets(3, sysex::SingleDump(sent, 2, 9));
    // Forty packets hold 120 bytes, so the dump on cable 3 is still open when the note arrives and
    // the decoder has to keep the cables apart.
    dump.insert(dump.begin() + 40, MidiPacket{0x59, 0x90, 0x3C, 0x64});
    packets.insert(packets.end(), dump.begin(), dump.end());
    Write(Synthesizer::kEngineMidiOut, packets);

    EXPECT_TRUE(ReadAll(Synthesizer::kEngineMidiIn).empty());
    engine->WithMemory([&](PatchMemory& m) {
        EXPECT_EQ(m.Parameter(0, 4, 0x21), 0x55);
        EXPECT_EQ(m.Parameter(2, 3, 0x4A), 0x40);
        EXPECT_EQ(m.Read(2, 9), sent);
        return true;
    });
    EXPECT_EQ(engine->Counters().taken, 3u);
    EXPECT_EQ(engine->Counters().ignored, 1u); // the note plays, it changes no memory
}

TEST_F(SysExOverUsbTest, AnswersLeaveOnTheInterfaceAsked)
{
    Write(Synthesizer::kMidiPortsOut, Packets(2, HostMessage(0x30, {0, 0})));
    EXPECT_TRUE(ReadAll(Synthesizer::kEngineMidiIn).empty());
    auto answers = ReadAll(Synthesizer::kMidiPortsIn);
    ASSERT_EQ(answers.size(), 1u);
    // Nothing was loaded at 0, 0 in this test, yet the request gets a dump of full length.
    EXPECT_EQ(answers[0].bytes.size(), 524u);
}

} // namespace
