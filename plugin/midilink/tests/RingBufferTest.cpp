/*
 * Checks the ring on plain heap memory: three header words (read index, write index, capacity)
 * followed by the events. InitOnce sets the capacity, and Read and Write then move the two
 * indices. The tests fill, drain and wrap a small ring, then write bad headers directly into the
 * words and expect refusal until InitOnce runs again.
 */
#include "plugin/midilink/RingBuffer.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// A ring of exactly `bytes` on the heap, so that any access outside it shows.
struct Block {
    // `words` must stay declared before `ring`, whose constructor is given its pointer.
    explicit Block(size_t bytes) : words(new uint32_t[bytes / 4]()), ring(words.get(), bytes) {}
    std::unique_ptr<uint32_t[]> words;
    RingBuffer ring;
};

TEST(RingBuffer, HoldsCapacityLessOneEventsInOrder)
{
    Block b(12 + 4 * 5); // capacity 5
    b.ring.InitOnce(12 + 4 * 5);
    EXPECT_EQ(b.words[2], 5u);
    EXPECT_TRUE(b.ring.Empty());
    EXPECT_EQ(b.ring.FreeWords(), 5u);
    for (uint32_t e = 1; e <= 4; ++e)
        EXPECT_TRUE(b.ring.Write(e * 0x11));
    EXPECT_TRUE(b.ring.Full());
    EXPECT_FALSE(b.ring.Write(0x99));
    uint32_t event = 0;
    for (uint32_t e = 1; e <= 4; ++e) {
        ASSERT_TRUE(b.ring.Read(event));
        EXPECT_EQ(event, e * 0x11);
    }
    EXPECT_FALSE(b.ring.Read(event));
    // Wrapping around the end.
    for (uint32_t round = 0; round < 7; ++round) {
        // Four events have gone through, so the indices stand at 4. Seven rounds use places 4, 0,
        // 1, 2, 3, 4, 0 and so cross the end twice.
        ASSERT_TRUE(b.ring.Write(round + 100));
        ASSERT_TRUE(b.ring.Read(event));
        EXPECT_EQ(event, round + 100);
    }
}

TEST(RingBuffer, InitNeverClaimsMoreThanTheMapping)
{
    Block b(64);
    b.ring.InitOnce(4096);
    // 4096 bytes would give 1021 events; the 64 mapped bytes hold 16 words, 13 after the header.
    EXPECT_EQ(b.words[2], 64u / 4 - 3);
}

TEST(RingBuffer, DamagedHeaderIsRefusedWithoutTouchingOutside)
{
    struct Case {
        uint32_t read, write, capacity;
    } cases[] = {
        {0, 0, 0},           // no capacity
        {0, 0, 6},           // more than the mapping holds
        {0, 0, 0xFFFFFFFF},  // far more
        {7, 0, 5},           // read index outside
        {0, 5, 5},           // write index outside
        {0x80000000u, 2, 5}, // read index huge
    };
    for (const Case& c : cases) {
        Block b(12 + 4 * 5);
        b.words[0] = c.read;
        b.words[1] = c.write;
        b.words[2] = c.capacity;
        platform::log::Capture log;
        uint32_t event = 0, events = 0, capacity = 0;
        EXPECT_FALSE(b.ring.Read(event));
        EXPECT_FALSE(b.ring.Write(0x1234));
        EXPECT_FALSE(b.ring.Count(events, capacity));
        EXPECT_EQ(b.ring.FreeWords(), 0u);
        // A damaged ring reports both empty and full, so readers and writers alike hold back.
        EXPECT_TRUE(b.ring.Empty());
        EXPECT_TRUE(b.ring.Full());
        b.ring.Clear();
        EXPECT_EQ(b.words[0], c.read) << "a damaged ring is left as it is";
        EXPECT_EQ(log.Count("MIDI ring damaged"), 1u) << "logged once, not per call";
        // Repaired by its owner: usable again.
        b.ring.InitOnce(12 + 4 * 5);
        EXPECT_TRUE(b.ring.Write(0x1234));
    }
}

} // namespace
