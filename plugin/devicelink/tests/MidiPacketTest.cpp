// MIDI for the synthesizer as USB-MIDI packets: which buffer and cable each
// kind of message takes, and the decoding of what the synthesizer sends,
// SysEx assembled per cable and the firmware console on cable 7.
#include "plugin/devicelink/DeferredMidiBuffer.h"
#include "plugin/devicelink/UsbMidiPacketizer.h"
#include "plugin/devicelink/UsbMidiReceiver.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Result = CUsbMidiPacketizer::Result;

Bytes Drain(CMidiPacketRing& ring)
{
    Bytes out;
    CMidiPacketRing::Piece pieces[2];
    const int count = ring.Pieces(ring.Waiting(), pieces);
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), pieces[i].bytes, pieces[i].bytes + pieces[i].length);
    ring.Consume(out.size());
    return out;
}

Bytes SysEx(size_t size)
{
    Bytes bytes(size);
    bytes.front() = 0xF0;
    for (size_t i = 1; i + 1 < size; ++i)
        bytes[i] = uint8_t(i);
    bytes.back() = 0xF7;
    return bytes;
}

struct Rings {
    std::unique_ptr<CMidiPacketRing> fast = std::make_unique<CMidiPacketRing>();
    std::unique_ptr<CMidiPacketRing> slow = std::make_unique<CMidiPacketRing>();
    Result Write(const Bytes& bytes, int port = 2, bool initializing = false)
    {
        return CUsbMidiPacketizer::Write(bytes.data(), bytes.size(), port, initializing, *fast, *slow);
    }
};

TEST(MidiPacketTest, LongSysExGoesToTheSlowQueueOnTheBulkCable)
{
    Rings rings;
    const Bytes message = SysEx(20);
    ASSERT_EQ(rings.Write(message), Result::Queued);
    EXPECT_TRUE(rings.fast->Empty());
    const Bytes packets = Drain(*rings.slow);
    ASSERT_EQ(packets.size(), 7u * 4);
    for (size_t p = 0; p < 6; ++p) {
        EXPECT_EQ(packets[p * 4], 0x34) << p;
        EXPECT_EQ(Bytes(packets.begin() + long(p * 4 + 1), packets.begin() + long(p * 4 + 4)),
                  Bytes(message.begin() + long(p * 3), message.begin() + long(p * 3 + 3)));
    }
    EXPECT_EQ(Bytes(packets.end() - 4, packets.end()), (Bytes{0x36, message[18], 0xF7, 0x00}));
}

TEST(MidiPacketTest, NotesOvertakeQueuedBulkOnTheTimeStampedCableWhileControllersQueueBehindIt)
{
    Rings rings;
    ASSERT_EQ(rings.Write(SysEx(30)), Result::Queued);
    const size_t bulk = rings.slow->Waiting();
    ASSERT_EQ(rings.Write({0x91, 60, 100}), Result::Queued);
    EXPECT_EQ(Drain(*rings.fast), (Bytes{0x59, 0x91, 60, 100}));
    ASSERT_EQ(rings.Write({0xB0, 7, 64}), Result::Queued);
    EXPECT_TRUE(rings.fast->Empty());
    EXPECT_EQ(rings.slow->Waiting(), bulk + 4);
    // A short SysEx during bulk goes behind it on its own cable.
    ASSERT_EQ(rings.Write(SysEx(10)), Result::Queued);
    EXPECT_EQ(rings.slow->Peek(bulk + 4), 0x24);
}

TEST(MidiPacketTest, WhileInitialisingEverythingTakesTheFastBufferOnTheNormalCable)
{
    Rings rings;
    ASSERT_EQ(rings.Write(SysEx(100), 2, true), Result::Queued);
    EXPECT_TRUE(rings.slow->Empty());
    const Bytes packets = Drain(*rings.fast);
    ASSERT_EQ(packets.size(), 34u * 4);
    EXPECT_EQ(packets[0], 0x24);
    EXPECT_EQ(packets[33 * 4], 0x25); // one byte left: F7
}

TEST(MidiPacketTest, ShortMessagesTakeTheirCodeIndexAndUnknownPortsAreIgnored)
{
    struct Case {
        Bytes message;
        int port;
        Bytes packet;
    } cases[] = {
        {{0xF2, 0x10, 0x20}, 2, {0x23, 0xF2, 0x10, 0x20}},
        {{0xF1, 0x11}, 2, {0x22, 0xF1, 0x11, 0x00}},
        {{0xF6}, 5, {0x52, 0xF6, 0x00, 0x00}},
        {{0xF5, 0x01, 0x02}, 5, {0x53, 0xF5, 0x01, 0x02}},
        {{0xFE}, 2, {0x2F, 0xFE, 0x00, 0x00}},
        {{0xC3, 0x05}, 2, {0x2C, 0xC3, 0x05, 0x00}},
        {{0x80, 0x40, 0x00}, 2, {0x28, 0x80, 0x40, 0x00}},
    };
    for (const Case& c : cases) {
        Rings rings;
        ASSERT_EQ(rings.Write(c.message, c.port), Result::Queued);
        EXPECT_EQ(Drain(*rings.fast), c.packet) << int(c.message[0]);
    }
    Rings rings;
    EXPECT_EQ(rings.Write({0x90, 60, 1}, 0), Result::IgnoredPort);
    EXPECT_TRUE(rings.fast->Empty());
}

TEST(MidiPacketTest, AMessageThatDoesNotFitIsDroppedWhole)
{
    Rings rings;
    const Bytes big = SysEx(3 * (CMidiPacketRing::kCapacity / 4 - 2)); // all but one packet's room
    ASSERT_EQ(rings.Write(big), Result::Queued);
    const size_t waiting = rings.slow->Waiting();
    EXPECT_EQ(rings.Write(SysEx(20)), Result::Full);
    EXPECT_EQ(rings.slow->Waiting(), waiting);
    EXPECT_EQ(rings.Write({0xB0, 1, 2}), Result::Queued); // one packet still fits
    EXPECT_EQ(rings.Write({0xB0, 1, 3}), Result::Full);
}

// Keeps what the receiver delivers.
class Sink : public CMidiQueue {
public:
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable) override
    {
        events.push_back({Bytes(bytes, bytes + length), cable});
    }
    struct Event {
        Bytes bytes;
        int cable;
        bool operator==(const Event&) const = default;
        friend void PrintTo(const Event& event, std::ostream* out)
        {
            *out << "cable " << event.cable << ":";
            for (uint8_t byte : event.bytes)
                *out << ' ' << std::hex << int(byte);
        }
    };
    std::vector<Event> events;
};

TEST(MidiPacketTest, ReceiverAssemblesSysExPerCableAndDeliversShortMessages)
{
    auto receiver = std::make_unique<CUsbMidiReceiver>();
    Sink sink;
    const Bytes packets[] = {
        {0x04, 0xF0, 0x01, 0x02}, // cable 0 SysEx starts
        {0x14, 0xF0, 0x0A, 0x0B}, // cable 1 SysEx starts
        {0x49, 0x90, 0x3C, 0x40}, // note-on on another cable
        {0x06, 0x03, 0xF7, 0x00}, // cable 0 SysEx ends with two bytes
        {0x1F, 0xF8, 0x00, 0x00}, // single byte
        {0x15, 0xF7, 0x00, 0x00}, // cable 1 SysEx ends with F7 alone
        {0x25, 0xF6, 0x00, 0x00}, // a lone single-byte system message
        {0x24, 0xF0, 0x01, 0x02}, // cable 2 SysEx, abandoned by ...
        {0x2B, 0xB0, 0x07, 0x10}, // ... a controller on the same cable
        {0x27, 0x05, 0x06, 0xF7}, // the rest after the abandon: its start lost, dropped
        {0x33, 0xF2, 0x01, 0x02},
        {0x00, 0x11, 0x22, 0x33}, // reserved: ignored
    };
    for (const Bytes& packet : packets)
        receiver->Receive(packet.data(), &sink);
    const std::vector<Sink::Event> expected = {
        {{0x90, 0x3C, 0x40}, 4},
        {{0xF0, 0x01, 0x02, 0x03, 0xF7}, 0},
        {{0xF8}, 1},
        {{0xF0, 0x0A, 0x0B, 0xF7}, 1},
        {{0xF6}, 2},
        {{0xB0, 0x07, 0x10}, 2},
        {{0xF2, 0x01, 0x02}, 3},
    };
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(2u, receiver->droppedMessages()) << "the abandoned SysEx and its rest";
}

// A SysEx cut on the wire (packets dropped where the driver's ring towards
// the link was full) is handed on never, neither glued to the next message
// nor in part: the next message's start ends it (dropped and counted), and
// what continues or ends a SysEx whose start was lost is dropped. Whole
// messages around it arrive whole. (Before, the next message's start was
// appended to the cut one and handed on with it: the following parameter
// message was lost, and a pair 524 bytes long passed for a patch dump.)
TEST(MidiPacketTest, ACutSysExIsDroppedAndCountedAndTheNextMessageArrivesWhole)
{
    // Cable 0: a parameter message of 11 bytes, and the start of another
    // SysEx (its end lost).
    const Bytes message[] = {{0x04, 0xF0, 0x00, 0x21}, {0x04, 0x5A, 0x01, 0x10},
                             {0x04, 0x6E, 0x01, 0x28}, {0x06, 0x3B, 0xF7, 0x00}};
    const Bytes whole = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, 0x01, 0x28, 0x3B, 0xF7};
    const Bytes cutStart[] = {{0x04, 0xF0, 0x00, 0x21}, {0x04, 0x5A, 0x01, 0x10}, {0x04, 0x10, 0x00, 0x01}};
    const Bytes cutEnd[] = {{0x04, 0x22, 0x33, 0x44}, {0x07, 0x55, 0x66, 0xF7}};
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
        std::vector<Sink::Event> delivered;
        unsigned long dropped;
    };
    auto join = [](std::initializer_list<std::vector<Bytes>> parts) {
        std::vector<Bytes> all;
        for (const std::vector<Bytes>& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::vector<Bytes> parameter(std::begin(message), std::end(message));
    const std::vector<Bytes> startOnly(std::begin(cutStart), std::end(cutStart));
    const std::vector<Bytes> endOnly(std::begin(cutEnd), std::end(cutEnd));
    const Case cases[] = {
        {"a SysEx that lost its end, then a parameter message", join({startOnly, parameter}), {{whole, 0}}, 1},
        {"a SysEx that lost its start, then a parameter message", join({endOnly, parameter}), {{whole, 0}}, 1},
        {"a parameter message that lost its middle packets", join({{parameter[0]}, {parameter[3]}, parameter}),
         {{{0xF0, 0x00, 0x21, 0x3B, 0xF7}, 0}, {whole, 0}}, 0},
        {"a SysEx that lost its end, then a note", join({startOnly, {{0x09, 0x90, 0x3C, 0x40}}}),
         {{{0x90, 0x3C, 0x40}, 0}}, 1},
        {"a SysEx that lost its end, then a two-byte SysEx",
         join({startOnly, {{0x07, 0xF0, 0x7E, 0xF7}}}), {{{0xF0, 0x7E, 0xF7}, 0}}, 1},
        {"a clock between a SysEx's packets ends nothing", join({{parameter[0], {0x0F, 0xF8, 0, 0}},
                                                                  {parameter.begin() + 1, parameter.end()}}),
         {{{0xF8}, 0}, {whole, 0}}, 0},
        {"a tune request ends an unfinished SysEx", join({startOnly, {{0x05, 0xF6, 0, 0}}, parameter}),
         {{{0xF6}, 0}, {whole, 0}}, 1},
        {"the cut SysEx and the next message on another cable", join({startOnly, {{0x14, 0xF0, 0x01, 0x02},
                                                                                 {0x16, 0x03, 0xF7, 0x00}}, parameter}),
         {{{0xF0, 0x01, 0x02, 0x03, 0xF7}, 1}, {whole, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto receiver = std::make_unique<CUsbMidiReceiver>();
        Sink sink;
        for (const Bytes& packet : c.packets)
            receiver->Receive(packet.data(), &sink);
        EXPECT_EQ(sink.events, c.delivered);
        EXPECT_EQ(c.dropped, receiver->droppedMessages());
    }
}

TEST(MidiPacketTest, ConsoleCableBuildsTextLinesForTheSystemLog)
{
    platform::log::Capture capture;
    auto receiver = std::make_unique<CUsbMidiReceiver>();
    const Bytes packets[] = {
        {0x71, 0x41, 0x00, 0x00}, {0x73, 0x01, 0x0A, 0xFF}, {0x76, 'o', 'k', '!'},
        {0x74, '-', 0, 0},        {0x70, 0x00, 0x00, 0x00},
    };
    for (const Bytes& packet : packets)
        receiver->Receive(packet.data(), nullptr);
    const std::vector<platform::log::Record> records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "41 01 0A FF ok!-\r\n");

    // An endless line is cut into lines of the console's width.
    capture.Clear();
    const Bytes text = {0x76, 'a', 'b', 'c'};
    for (int i = 0; i < 400; ++i)
        receiver->Receive(text.data(), nullptr);
    ASSERT_EQ(capture.Records().size(), 1u);
    EXPECT_EQ(capture.Records()[0].text.size(), 1002u + 2);
}

TEST(MidiPacketTest, DeferredMessagesComeOutWholeAndInOrderAcrossTheWrap)
{
    auto deferred = std::make_unique<CDeferredMidiBuffer>();
    const Bytes big(40000, 0x55);
    std::vector<size_t> sizes;
    auto take = [&](const CDeferredMidiBuffer::Message& message) {
        sizes.push_back(message.size);
        EXPECT_EQ(message.bytes[message.size - 1], message.size == 3 ? 0x7F : 0x55);
    };
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(deferred->Append(big.data(), big.size()));
        ASSERT_TRUE(deferred->Append(big.data(), big.size()));
        const Bytes note = {0x90, 0x40, 0x7F};
        ASSERT_TRUE(deferred->Append(note.data(), note.size()));
        EXPECT_TRUE(deferred->Drain(take));
    }
    EXPECT_EQ(sizes.size(), 15u);
    EXPECT_EQ(sizes[14], 3u);
    EXPECT_EQ(deferred->Waiting(), 0u);

    // Full: the message that does not fit is refused, the others stay. Six
    // fit: the byte area holds twice the capacity less a byte, so that a
    // message of the whole capacity fits wherever the area's end falls.
    size_t appended = 0;
    while (appended < 10 && deferred->Append(big.data(), big.size()))
        ++appended;
    EXPECT_EQ(appended, 6u);
    sizes.clear();
    EXPECT_TRUE(deferred->Drain(take));
    EXPECT_EQ(sizes.size(), 6u);
}

// Messages of the whole capacity in all are kept, wherever the byte area's
// end falls among them: one of the whole capacity, or 128 of 1 KiB; each
// comes out as it was sent, with its sample position and port.
TEST(MidiPacketTest, TheDeferredBufferKeepsMessagesUpToItsCapacityWhereverTheAreaStarts)
{
    constexpr size_t kCapacity = CDeferredMidiBuffer::kCapacity;
    for (const size_t start : {size_t(0), size_t(11), kCapacity / 2 + 5, kCapacity - 1}) {
        SCOPED_TRACE(start);
        for (const size_t size : {kCapacity, size_t(1024)}) {
            SCOPED_TRACE(size);
            auto deferred = std::make_unique<CDeferredMidiBuffer>();
            const Bytes before(start, 0x11);
            ASSERT_TRUE(deferred->Append(before.data(), before.size()));
            deferred->Clear();
            const size_t count = kCapacity / size;
            for (size_t n = 0; n < count; ++n) {
                const Bytes message(size, uint8_t(n));
                ASSERT_TRUE(deferred->Append(message.data(), message.size(), long(n) - 1, 5)) << n;
            }
            size_t taken = 0;
            EXPECT_TRUE(deferred->Drain([&](const CDeferredMidiBuffer::Message& message) {
                EXPECT_EQ(message.size, size);
                EXPECT_EQ(message.bytes[0], uint8_t(taken));
                EXPECT_EQ(message.bytes[size - 1], uint8_t(taken));
                EXPECT_EQ(message.samplePos, long(taken) - 1);
                EXPECT_EQ(message.port, 5);
                ++taken;
            }));
            EXPECT_EQ(taken, count);
        }
    }
}

} // namespace
