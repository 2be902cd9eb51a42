// Raw-MIDI packets: the output budgets, the bulk slot pattern, filling an
// output packet from the client's queues, reading an input packet into the
// frame rings, and the request block's in-use and delete-on-completion life.
#include "drivers/kernel/driver/MidiRequestBlock.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(UsbMidiPatternTest, WireRateTableCarriesMidiSpeed)
{
    USBMidiPattern p;
    uint32_t sum = 0;
    for (unsigned i = 0; i < 256; ++i)
        sum += p.budget(uint8_t(i));
    // MIDI runs at 31250 baud with ten bits to a byte, or 3.125 bytes a millisecond. Over 256
    // transfers of one millisecond that is 800 bytes, and the table's 799 stays just below it.
    EXPECT_EQ(sum, 799u);
    EXPECT_EQ(p.budget(0), 4u);
    EXPECT_EQ(p.budget(240), 4u);
    EXPECT_EQ(p.budget(248), 3u);
    EXPECT_EQ(p.budget(1), 3u);

    for (int i = 0; i < 300; ++i)
        p.nextBudget();
    // The index is one byte wide and wraps with the table: 300 steps leave it at 44.
    EXPECT_EQ(p.budgetIndex(), uint8_t(300));
    p.initDense();
    EXPECT_EQ(p.budgetIndex(), 0);
    EXPECT_EQ(p.budget(77), 39u);
}

TEST(UsbMidiPatternTest, BulkPatternLetsThroughTheSameByteRateAtEverySampleRate)
{
    struct Case {
        uint32_t rate, length, ones;
    };
    // In each row with a pattern, rate x ones / length is 25000 slots a second: 44100 x 250 / 441,
    // or 48000 x 25 / 48. At 25000 all slots are ones, and the lower 24000 gets an empty pattern.
    const Case cases[] = {{44100, 441, 250}, {48000, 48, 25},  {32000, 32, 25},   {96000, 96, 25},
                          {88200, 441, 125}, {176400, 882, 125}, {192000, 192, 25}, {25000, 882, 882},
                          {24000, 0, 0}};
    USBMidiPattern p;
    for (const Case& c : cases) {
        p.initForBulk(c.rate);
        uint32_t ones = 0;
        // Counting past the pattern's length also shows that no ones remain there from a longer
        // pattern set up before.
        for (uint32_t i = 0; i < USBMidiPattern::kBulkSlots; ++i)
            ones += p.bulkEntry(i);
        EXPECT_EQ(p.bulkLength(), c.length) << c.rate;
        EXPECT_EQ(ones, c.ones) << c.rate;
    }
    p.initForBulk(44100);
    const uint32_t start[] = {1, 1, 0, 1, 0, 1};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(p.bulkEntry(i), start[i]);
    for (uint32_t i = 0; i < 441; ++i)
        p.nextBulkSlot();
    EXPECT_TRUE(p.nextBulkSlot()); // wrapped to the first slot
}

// A client-side MIDI queue in its own memory.
struct Port {
    // Must stay declared before q, whose initializer takes the address of this buffer.
    std::vector<char> memory = std::vector<char>(MidiQueue::kHeaderSize + 256);
    MidiQueue& q = *reinterpret_cast<MidiQueue*>(memory.data());
    Port() { EXPECT_TRUE(q.init(256)); }
    int held()
    {
        int used = 0, room = 0;
        q.getLength(used, room);
        return used;
    }
};

struct Packet {
    MidiRB* rb = new MidiRB(16);
    ~Packet() { rb->release(); }
    // Copies the first twelve bytes: four for each port, then four of the 0x55 tail.
    std::vector<uint8_t> bytes() const { return {rb->getData(), rb->getData() + 12}; }
};

TEST(UsbMidiPacketTest, OutputPacketTakesAtMostFourBytesPerPortWithinTheBudget)
{
    USBMidiPattern p;
    p.initDense();
    Port a, b;
    Packet out;
    out.rb->initWriteMidi();
    EXPECT_EQ(out.rb->placeMidiData(p, a.q, b.q), 0u);
    EXPECT_EQ(p.budgetIndex(), 0); // nothing queued: the budget is not spent

    const char sysex[] = {char(0xF0), 0x7E, 0x7F, 0x06, 0x01, char(0xF7)};
    EXPECT_EQ(a.q.put(sysex, 6), 6u);
    EXPECT_EQ(b.q.put(sysex, 2), 2u);
    // The result is the number of bytes still queued. The dense budget would allow 39, but a port
    // has four places in a packet, so two of the six bytes stay behind.
    EXPECT_EQ(out.rb->placeMidiData(p, a.q, b.q), 2u);
    EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0xF0, 0x7E, 0xFD, 0xFD, 0x55, 0x55, 0x55,
                                                 0x55}));
    EXPECT_EQ(p.budgetIndex(), 1);

    // The wire-rate budget of transfer 1 is three bytes.
    p.init(false);
    p.nextBudget();
    EXPECT_EQ(a.q.put(sysex, 6), 6u);
    out.rb->initWriteMidi();
    // The first queue holds the two bytes left over plus six new ones; three go out and five
    // remain. The new 0xF0 therefore lands in the third place, and the fourth gets a filler.
    EXPECT_EQ(out.rb->placeMidiData(p, a.q, b.q), 5u);
    EXPECT_EQ(a.held(), 5);
    EXPECT_EQ(out.bytes()[2], 0xF0);
    EXPECT_EQ(out.bytes()[3], 0xFD);
}

TEST(UsbMidiPacketTest, InputPacketReachesEachPortsRingWithoutFillers)
{
    auto rings = std::make_unique<MidiIO[]>(2);
    rings[0].init();
    rings[1].init();
    Packet in;
    in.rb->initReadMidi();
    EXPECT_EQ(in.rb->getMidiData(rings[0], rings[1]), 0u);
    EXPECT_FALSE(rings[0].readyForRead());

    const uint8_t wire[8] = {0x90, 0x3C, 0x64, 0xFD, 0xFD, 0xFD, 0xF8, 0xFD};
    std::memcpy(in.rb->getData(), wire, 8);
    // Four bytes count: three from the first port's half and the 0xF8 from the second's; the 0xFD
    // fillers are left out.
    EXPECT_EQ(in.rb->getMidiData(rings[0], rings[1]), 4u);
    MidiIOElement e{};
    ASSERT_TRUE(rings[0].get(&e));
    EXPECT_EQ(e.count, 3u);
    EXPECT_EQ(e.data[2], 0x64);
    ASSERT_TRUE(rings[1].get(&e));
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.data[0], 0xF8);
}

TEST(UsbMidiPacketTest, BlockInUseIsDestroyedWhenItsTransferEnds)
{
    platform::log::Capture log;
    MidiRB* rb = new MidiRB(64);
    ASSERT_TRUE(rb->isInitialized());
    rb->setUsed(true);
    rb->setCancel(true);
    rb->release(); // in use: only marked
    EXPECT_TRUE(rb->isAutoDelete());
    EXPECT_FALSE(log.Contains("AUTODELETE MidiRB"));
    // This call destroys the block, so rb must not be touched after it.
    rb->setUsed(false); // the transfer ended
    EXPECT_TRUE(log.Contains("AUTODELETE MidiRB"));

    MidiRB* freeBlock = new MidiRB(64);
    freeBlock->setAutoDeleteOnCompletion(true); // not in use: goes at once
    EXPECT_EQ(log.Count("AUTODELETE MidiRB"), 2u);

    MidiRB* kept = new MidiRB(64);
    kept->setUsed(true);
    kept->setCancel(true);
    // Without the auto-delete mark the block outlives its transfer: ending the use just clears the
    // cancel request, and the owner still has to release it.
    kept->setUsed(false);
    EXPECT_FALSE(kept->isCancelRequested());
    kept->release();
}

} // namespace
