// The MIDI shared block: the byte queues' wrap and overflow, the frame
// rings' filler skipping, framing, emptiness and a full ring's order.
#include "drivers/kernel/driver/MidiSharedBlock.h"

#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Value-initialises the object on the heap, so a queue that holds 64K of data does not go on the
// test's stack.
template <class T> std::unique_ptr<T> Zeroed() { return std::unique_ptr<T>(new T{}); }

// Each value is first + i cut to a char, so a long run repeats every 256 bytes; Bytes(10, 100)
// gives 100 to 109.
std::vector<char> Bytes(uint32_t n, char first = 0)
{
    std::vector<char> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = char(first + i);
    return v;
}

TEST(MidiByteQueueTest, LargeQueueStoresWhatFitsAndReadsAcrossTheEndInOrder)
{
    auto q = Zeroed<Queue64K>();
    q->init();
    auto fill = Bytes(65530);
    ASSERT_EQ(q->put(fill.data(), 65530), 65530u);
    auto ten = Bytes(10, 100);
    // 65536 - 65530 leaves room for six, so 100 to 105 go in and the put reports a partial count
    // instead of refusing the whole run.
    EXPECT_EQ(q->put(ten.data(), 10), 6u);
    // A full queue needs a count wider than sixteen bits: cut to that width, 65536 would read as
    // 0, the same as empty.
    EXPECT_EQ(q->held(), 65536u);
    EXPECT_EQ(q->put(ten.data(), 1), 0u);

    // Leave 10 bytes that run across the end of the array.
    std::vector<char> sink(65536);
    ASSERT_EQ(q->get(sink.data(), 65530), 65530u);
    ASSERT_EQ(q->put(ten.data(), 4), 4u);
    std::vector<char> out(100);
    EXPECT_EQ(q->get(out.data(), 100), 10u);
    // The six bytes that fitted before the queue was full, then the four put after the large read.
    const char expected[] = {100, 101, 102, 103, 104, 105, 100, 101, 102, 103};
    EXPECT_EQ(0, std::memcmp(out.data(), expected, 10));
    EXPECT_EQ(q->held(), 0u);
    EXPECT_EQ(q->get(out.data(), 1), 0u);
}

TEST(MidiByteQueueTest, SmallQueueWrapsItsEightBitIndices)
{
    Queue256 q{};
    q.init();
    auto skip = Bytes(250);
    EXPECT_EQ(q.put(skip.data(), 250), 250u);
    std::vector<char> sink(250);
    // Empties the queue but leaves its position at 250, so the next put has to cross the end of
    // the array.
    q.get(sink.data(), 250);
    ASSERT_EQ(q.writeIndex, 250);

    auto ten = Bytes(10, 1);
    EXPECT_EQ(q.put(ten.data(), 10), 10u);
    // 250 + 10 = 260, which an eight-bit index keeps as 4: bytes 1 to 6 lie in slots 250 to 255
    // and 7 to 10 in slots 0 to 3.
    EXPECT_EQ(q.writeIndex, 4);
    EXPECT_EQ(q.data[250], 1);
    EXPECT_EQ(q.data[255], 6);
    EXPECT_EQ(q.data[0], 7);
    EXPECT_EQ(q.data[3], 10);
    char out[10] = {};
    EXPECT_EQ(q.get(out, 10), 10u);
    EXPECT_EQ(0, std::memcmp(out, ten.data(), 10));
}

TEST(MidiByteQueueTest, NullOrEmptyArgumentsMoveNothing)
{
    Queue256 q{};
    q.init();
    char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(q.put(nullptr, 4), 0u);
    EXPECT_EQ(q.put(b, 0), 0u);
    EXPECT_EQ(q.put(b, 4), 4u);
    EXPECT_EQ(q.get(nullptr, 4), 0u);
    EXPECT_EQ(q.get(b, 0), 0u);
    // Only the one valid put counts; the refused gets took nothing from it.
    EXPECT_EQ(q.held(), 4u);
}

TEST(MidiByteQueueTest, DamagedCountEmptiesTheQueueInsteadOfReadingStaleBytes)
{
    Queue256 q{};
    q.init();
    char b[3] = {1, 2, 3};
    EXPECT_EQ(q.put(b, 3), 3u);
    // No count above 256 can be true for this array. The put and the get that follow move nothing,
    // and after them the count is 0 and the indices are equal, so the queue is usable again.
    q.count = 100000; // written by a faulty peer
    EXPECT_EQ(q.put(b, 1), 0u);
    std::vector<char> out(1024);
    EXPECT_EQ(q.get(out.data(), 1024), 0u);
    EXPECT_EQ(q.held(), 0u);
    EXPECT_EQ(q.readIndex, q.writeIndex);
    EXPECT_EQ(q.put(b, 3), 3u);
    EXPECT_EQ(q.get(out.data(), 1024), 3u);
}

TEST(MidiFrameRingTest, FramesSkipFillersAndHoldAtMostEightBytes)
{
    struct Case {
        std::vector<uint8_t> in;
        uint32_t stored;
        std::vector<uint32_t> frameCounts;
    };
    // The stored number counts bytes without the 0xFD fillers. In the last case eleven bytes hold
    // two fillers, so nine are stored, as a frame of eight and one of the last byte.
    const std::vector<Case> cases = {
        {{0x90, 0xFD, 0x40, 0x7F}, 3, {3}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12, {8, 4}},
        {{0xFD, 0xFD, 0xFD, 0xFD}, 0, {}},
        {{0xF0, 0xFD, 1, 2, 3, 4, 5, 6, 7, 0xFD, 0xF7}, 9, {8, 1}},
    };
    for (const Case& c : cases) {
        auto ring = Zeroed<MidiIO>();
        ring->init();
        EXPECT_EQ(ring->putFrame(c.in.data(), int(c.in.size())), c.stored);
        std::vector<uint8_t> kept;
        for (uint8_t b : c.in)
            if (b != 0xFD)
                kept.push_back(b);
        std::vector<uint8_t> got;
        MidiIOElement e{};
        for (uint32_t expected : c.frameCounts) {
            ASSERT_TRUE(ring->get(&e));
            EXPECT_EQ(e.count, expected);
            got.insert(got.end(), e.data, e.data + e.count);
        }
        EXPECT_FALSE(ring->get(&e));
        EXPECT_EQ(got, kept);
    }
    // This ring is only zeroed, without init(), and still takes a byte.
    auto ring = Zeroed<MidiIO>();
    EXPECT_EQ(ring->putFrame(nullptr, 4), 0u);
    EXPECT_FALSE(ring->putByte(0xFD));
    EXPECT_TRUE(ring->putByte(0xF8));
    // A frame is waiting here, so it is the null target alone that makes the get fail.
    EXPECT_FALSE(ring->get(nullptr));
}

// A full ring takes nothing more: the client reads every frame it holds in
// the order stored (before, the newest overwrote the oldest and was read
// first, ahead of frame 1); once it read one, there is room for one again.
TEST(MidiFrameRingTest, FullRingKeepsItsFramesInOrderAndTakesNoMore)
{
    auto ring = Zeroed<MidiIO>();
    ring->init();
    MidiIOElement e{};
    EXPECT_FALSE(ring->readyForRead());
    EXPECT_FALSE(ring->get(&e));
    for (uint32_t i = 0; i < MidiIO::kElements; ++i) {
        // The index is split into seven-bit halves and joined again when read: 130 is stored as 2
        // and 1, and 2 | 1 << 7 gives 130.
        const uint8_t b[2] = {uint8_t(i & 0x7F), uint8_t(i >> 7)}; // never the filler
        ASSERT_EQ(ring->putFrame(b, 2), 2u);
    }
    EXPECT_TRUE(ring->readyForRead());
    const uint8_t newest[3] = {0xA0, 0xA1, 0xA2};
    EXPECT_EQ(ring->putFrame(newest, 3), 0u);

    ASSERT_TRUE(ring->get(&e));
    EXPECT_EQ(e.count, 2u);
    EXPECT_EQ(e.data[0], 0);
    // The one frame read made one slot free. The new frame goes in behind the others, so the loop
    // below starts at 1 and this frame comes out last.
    EXPECT_EQ(ring->putFrame(newest, 3), 3u);
    for (uint32_t i = 1; i < MidiIO::kElements; ++i) {
        ASSERT_TRUE(ring->get(&e));
        ASSERT_EQ(e.data[0] | e.data[1] << 7, int(i));
    }
    ASSERT_TRUE(ring->get(&e));
    EXPECT_EQ(e.count, 3u);
    EXPECT_EQ(e.data[0], 0xA0);
    EXPECT_FALSE(ring->get(&e));
}

TEST(MidiFrameRingTest, FramesCarryTheTimeTheyWereStored)
{
    auto ring = Zeroed<MidiIO>();
    ring->init();
    // Brackets the put between two readings of the clock; the bounds include equality because two
    // readings may fall on the same tick.
    const uint64_t before = mach_absolute_time();
    ASSERT_TRUE(ring->putByte(0xFE));
    MidiIOElement e{};
    ASSERT_TRUE(ring->get(&e));
    EXPECT_GE(e.hostTime, before);
    EXPECT_LE(e.hostTime, mach_absolute_time());
}

} // namespace
