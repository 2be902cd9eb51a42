#include "plugin/util/MultiWriterRing.h"
#include "plugin/util/testing/TwoWriterRingRun.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ring = CMultiWriterRing<char>;

// A record: its tag, and `size` bytes of the tag.
bool Write(Ring& ring, char tag, uint32_t size)
{
    return ring.Write(size, [&](Ring::Slot& slot) {
        slot.record = tag;
        if (size)
            std::memset(slot.bytes, tag, size);
    });
}

// Everything the reader can take now, each record as its tag and its bytes.
std::vector<std::string> Take(Ring& ring)
{
    std::vector<std::string> taken;
    while (const Ring::Slot* slot = ring.Peek()) {
        std::string text(1, slot->record);
        text += ':';
        if (slot->size)
            text.append(reinterpret_cast<const char*>(slot->bytes), slot->size);
        taken.push_back(text);
        ring.Release();
    }
    return taken;
}

} // namespace

// A writer that read the shared position, then stopped before taking it while
// other writers went once round the ring (the reader freeing room behind
// them) and left the position as it found it, with the ring full: its
// reservation must fail and it must find the ring full, not write over a
// record still waiting.
TEST(MultiWriterRing, AWriterDelayedWhileTheRingGoesRoundFindsItFull)
{
    Ring ring(4, 16);
    struct Others {
        Ring& ring;
        bool done = false;
    } others{ring};
    ring.SetReserveSeam(
        [](void* context) {
            auto& o = *static_cast<Others*>(context);
            if (o.done)
                return;
            o.done = true;
            ASSERT_TRUE(Write(o.ring, '1', 16));
            ASSERT_EQ(Take(o.ring), std::vector<std::string>{"1:" + std::string(16, '1')});
            ASSERT_TRUE(Write(o.ring, '2', 16)); // two laps of the area: the byte position is 0 again
            ASSERT_TRUE(Write(o.ring, '3', 0));
            ASSERT_TRUE(Write(o.ring, '4', 0)); // the fourth slot taken: round once, and full
        },
        &others);

    EXPECT_FALSE(Write(ring, 'A', 8));
    EXPECT_TRUE(others.done);
    EXPECT_FALSE(Write(ring, 'z', 8)); // still full
    EXPECT_EQ(Take(ring), (std::vector<std::string>{"2:" + std::string(16, '2'), "3:", "4:"}));
    EXPECT_FALSE(ring.Pending());
    EXPECT_TRUE(Write(ring, 'B', 8));
    EXPECT_EQ(Take(ring), std::vector<std::string>{"B:BBBBBBBB"});
}

// The reader held between the stores of its release (its byte position
// moved past the record's run, then the record's mark cleared; its slot is
// stored last) while a writer writes: the writer finds room wherever the
// ring has it at that moment, the bytes the first store freed included,
// and is refused only for a slot the reader has not handed back yet. A
// ring of 8 slots (7 records) and 256 bytes; the write runs at one of the
// two points, inline in the seam (any other thread's write could fall
// there).
TEST(MultiWriterRing, AWriterBesideAReaderHeldBetweenTheStoresOfItsRelease)
{
    struct Case {
        const char* what;
        uint32_t waiting; // records waiting before the release
        uint32_t size;    // of each, and of the write
        bool fits[2];     // the write at each point
    };
    const Case cases[] = {
        {"three records waiting: room in both", 3, 16, {true, true}},
        {"the slots full: the slot comes back with the last store", 7, 16, {false, false}},
        {"the area full: its bytes come back with the first store", 4, 64, {true, true}},
    };
    for (const Case& c : cases)
        for (int point = 0; point < 2; ++point) {
            SCOPED_TRACE(std::string(c.what) + ", at point " + std::to_string(point));
            Ring ring(8, 256);
            for (uint32_t n = 0; n < c.waiting; ++n)
                ASSERT_TRUE(Write(ring, char('a' + n), c.size));
            struct Held {
                Ring& ring;
                const Case& c;
                int point;
                int reached = 0;
                int written = -1; // the write's answer: -1 not made
            } held{ring, c, point};
            ring.SetReleaseSeam(
                [](void* context) {
                    auto& h = *static_cast<Held*>(context);
                    if (h.reached++ == h.point)
                        h.written = Write(h.ring, 'W', h.c.size);
                },
                &held);
            ASSERT_TRUE(ring.Peek());
            ring.Release();
            ring.SetReleaseSeam(nullptr, nullptr);
            EXPECT_EQ(held.reached, 2) << "two stores before the reader's slot";
            EXPECT_EQ(held.written, int(c.fits[point])) << "refused while the ring had room";
            if (held.written == 0) {
                EXPECT_TRUE(Write(ring, 'W', c.size)) << "the release handed the slot back";
            }
            std::vector<std::string> expected;
            for (uint32_t n = 1; n < c.waiting; ++n)
                expected.push_back(std::string(1, char('a' + n)) + ':' + std::string(c.size, char('a' + n)));
            expected.push_back("W:" + std::string(c.size, 'W'));
            EXPECT_EQ(Take(ring), expected);
        }
}

// A mark of the reservations made so far tells the reader how many of the
// records waiting came before it, after the slots went round, and none
// once the reader passed it (the device link drops what was sent before an
// open by it).
TEST(MultiWriterRing, TheReaderCountsTheRecordsWaitingFromBeforeAMark)
{
    Ring ring(4, 16);
    for (char tag = '0'; tag < '6'; ++tag) { // round the slots once and more
        ASSERT_TRUE(Write(ring, tag, 1));
        Take(ring);
    }
    EXPECT_EQ(ring.WaitingBefore(ring.Reservations()), 0u) << "nothing waits";
    ASSERT_TRUE(Write(ring, 'a', 1));
    ASSERT_TRUE(Write(ring, 'b', 1));
    const uint32_t mark = ring.Reservations();
    ASSERT_TRUE(Write(ring, 'c', 1));
    EXPECT_EQ(ring.WaitingBefore(mark), 2u);
    const uint32_t expected[] = {1, 0, 0}; // after each take: b, then none (c came after)
    for (uint32_t left : expected) {
        ASSERT_TRUE(ring.Peek());
        ring.Release();
        EXPECT_EQ(ring.WaitingBefore(mark), left);
    }
}

// The byte area holds what it is made with: a run may end exactly at the
// area's end while the reader is at 0, and a run that does not fit before
// the end starts again at 0 when it is as long as what the reader freed
// there. Records of at most L bytes and C bytes in all fit in an area of
// AreaFor(C, L) bytes wherever the area starts.
TEST(MultiWriterRing, TheByteAreaHoldsWhatItIsMadeWith)
{
    struct Case {
        const char* what;
        uint32_t area;
        uint32_t before; // bytes written and taken first: where the area starts
        std::vector<uint32_t> sizes;
    };
    std::vector<Case> cases = {
        {"a run to the area's end, the reader at 0", 8, 0, {8}},
        {"two runs to the area's end", 8, 0, {5, 3}},
        {"a run starting again at 0 as long as the freed start", 8, 5, {5}},
        {"a run starting again at 0 after the end", 8, 6, {2, 4}},
    };
    constexpr uint32_t kLargest = 3, kTotal = 8;
    for (uint32_t before = 0; before < Ring::AreaFor(kTotal, kLargest); ++before)
        cases.push_back({"runs of at most 3 bytes, 8 in all", Ring::AreaFor(kTotal, kLargest), before, {3, 3, 2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", starting at " + std::to_string(c.before));
        Ring ring(8, c.area);
        if (c.before) {
            ASSERT_TRUE(Write(ring, '0', c.before));
            Take(ring);
        }
        std::vector<std::string> expected;
        char tag = 'a';
        for (uint32_t size : c.sizes) {
            EXPECT_TRUE(Write(ring, tag, size)) << size;
            expected.push_back(std::string(1, tag) + ':' + std::string(size, tag));
            ++tag;
        }
        EXPECT_EQ(Take(ring), expected);
        EXPECT_EQ(ring.BytesWaiting(), 0u);
    }
}

// Three writer threads and the reader at once on a small ring: every record
// taken arrives whole, each writer's in its order; what is not taken was
// refused (ThreadSanitizer checks the ring's ordering here; the rule over
// every interleaving is MultiWriterRingSteps').
TEST(MultiWriterRing, ThreeWriterThreadsAndTheReader)
{
    constexpr int kWriters = 3, kRecords = 3000;
    Ring ring(4, Ring::AreaFor(8, 5));
    std::atomic<int> writing{kWriters};
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int n = 0; n < kRecords; ++n) {
                const uint32_t size = uint32_t(n % 6);
                const bool written = ring.Write(size, [&](Ring::Slot& slot) {
                    slot.record = char('A' + w);
                    for (uint32_t i = 0; i < size; ++i)
                        slot.bytes[i] = uint8_t(n >> (8 * (i % 2)));
                });
                refused += !written;
            }
            --writing;
        });
    int taken = 0;
    int next[kWriters] = {};
    for (;;) {
        const bool done = writing == 0;
        while (const Ring::Slot* slot = ring.Peek()) {
            const int w = slot->record - 'A';
            ASSERT_TRUE(w >= 0 && w < kWriters);
            // The record's number from its bytes (records of 2 bytes or more).
            if (slot->size >= 2) {
                const int n = slot->bytes[0] | slot->bytes[1] << 8;
                EXPECT_EQ(int(slot->size), n % 6);
                EXPECT_GE(n, next[w]);
                next[w] = n + 1;
                for (uint32_t i = 2; i < slot->size; ++i)
                    EXPECT_EQ(slot->bytes[i], slot->bytes[i % 2]);
            }
            ++taken;
            ring.Release();
        }
        if (done)
            break;
        std::this_thread::yield();
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(taken + refused, kWriters * kRecords);
    EXPECT_FALSE(ring.Pending());
    EXPECT_EQ(ring.BytesWaiting(), 0u);
}

// The product's rings with two writers at once, each thread on a core of its
// own beside whatever else runs there: a writer thread writing a record and
// waiting until it was taken, the reader writing one of its own whenever
// none waits. At most three records are ever reserved, so no record may be
// refused. A ring of slots alone (records of no bytes, as a MIDI queue made
// without a long-message area holds them) and one with a byte area.
TEST(MultiWriterRing, TwoWritersOnTwoCoresAreNeverRefusedWhileTheRingHasRoom)
{
    struct Case {
        uint32_t area, recordBytes;
    };
    for (const Case c : {Case{0, 0}, Case{256, 16}}) {
        SCOPED_TRACE(c.area);
        ringrun::TwoWriterSetup setup;
        setup.area = c.area;
        setup.recordBytes = c.recordBytes;
        setup.runFor = std::chrono::milliseconds(1500);
        const ringrun::TwoWriterCounts counts = ringrun::RunTwoWriters(setup);
        EXPECT_EQ(counts.refusedWithRoom, 0u);
        EXPECT_EQ(counts.damaged, 0u);
        EXPECT_GT(counts.written, 0u);
    }
}
