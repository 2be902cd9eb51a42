/*
 * Sends messages into the queue and reads them back with `peek` followed by `pop`, first on one
 * thread and then with senders and reader on different threads. The ring limits the number of
 * waiting messages, and a separate byte area limits the long ones. A message that finds no room is
 * dropped, so the tests check order and content of what arrives, not that everything does.
 * `allocate` has to succeed before anything can be stored.
 */
#include "plugin/model/IntermediateMidiQueue.h"

#include "platform/system/Log.h"
#include "platform/system/testing/AllocationCounter.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void send(CIntermediateMIDIQueue& queue, const Bytes& bytes, int cable = 2)
{
    queue.SendMidiEvent(bytes.data(), bytes.size(), 0, cable);
}

// Everything the consumer can read now.
std::vector<Bytes> drain(CIntermediateMIDIQueue& queue)
{
    // The bytes are copied before `pop`, because popping gives their room back to the senders.
    std::vector<Bytes> read;
    CIntermediateMIDIQueue::Event event;
    while (queue.peek(event)) {
        read.emplace_back(event.bytes, event.bytes + event.length);
        queue.pop();
    }
    return read;
}

Bytes sysex(size_t size, unsigned char fill)
{
    // Needs a size of at least 2 to hold both the start and the end byte; the fill tells messages
    // of equal length apart.
    Bytes bytes(size, fill);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

} // namespace

TEST(IntermediateMidiQueue, FullRingDropsUntilTheConsumerReads)
{
    CIntermediateMIDIQueue queue;
    ASSERT_TRUE(queue.allocate(4));
    platform::log::Capture log;
    // A ring of 4 holds three messages, so the one with n = 3 is dropped.
    for (unsigned char n = 0; n < 4; ++n)
        send(queue, {0xB0, 7, n}, n);
    EXPECT_FALSE(log.Contains("OVERFLOW")); // reported by the consumer, not on the sending thread

    CIntermediateMIDIQueue::Event event;
    // The first peek reports the overflow, once, and still returns the oldest message, sent with n
    // = 0 on cable 0.
    ASSERT_TRUE(queue.peek(event));
    EXPECT_EQ(log.Count("ERROR: INTERNAL OVERFLOW OF CInterMEdiateMIDIQueue!\n"), 1u);
    EXPECT_EQ(event.length, 3u);
    EXPECT_EQ(event.cable, 0);
    queue.pop();
    send(queue, {0xB0, 7, 9}, 1); // room again
    EXPECT_EQ(drain(queue), (std::vector<Bytes> {{0xB0, 7, 1}, {0xB0, 7, 2}, {0xB0, 7, 9}}));
    EXPECT_EQ(log.Count("OVERFLOW"), 1u);
}

TEST(IntermediateMidiQueue, LongMessagesWrapInTheirByteArea)
{
    CIntermediateMIDIQueue queue;
    // Eight slots are more than this test fills, so only the 100 bytes for long messages run out.
    ASSERT_TRUE(queue.allocate(8, 100));
    std::vector<Bytes> expected;
    // Three of 30 bytes fill the area to 90; a fourth does not fit.
    for (unsigned char n = 1; n <= 3; ++n) {
        expected.push_back(sysex(30, n));
        send(queue, expected.back());
    }
    send(queue, sysex(30, 9)); // area full: dropped
    send(queue, {0x90, 1, 2}); // short messages still fit
    expected.push_back({0x90, 1, 2});
    CIntermediateMIDIQueue::Event event;
    ASSERT_TRUE(queue.peek(event));
    EXPECT_EQ(Bytes(event.bytes, event.bytes + event.length), expected[0]);
    queue.pop();
    expected.erase(expected.begin());
    // It does not fit before the end: it starts again at 0, in the 30 bytes
    // the first one freed, up to the unread second one.
    expected.push_back(sysex(30, 9));
    send(queue, expected.back());
    // The wrapped message takes bytes 0 to 29 and the unread second one starts at 30, which leaves
    // no gap for 20 bytes.
    send(queue, sysex(20, 4));  // the area is full: dropped
    send(queue, sysex(100, 5)); // the whole area while others wait: dropped
    EXPECT_EQ(drain(queue), expected);
    expected = {sysex(60, 6), sysex(15, 7)}; // after the wrap the area is whole again
    for (const Bytes& bytes : expected)
        send(queue, bytes);
    EXPECT_EQ(drain(queue), expected);
}

TEST(IntermediateMidiQueue, AppendingAllocatesNothing)
{
    CIntermediateMIDIQueue queue;
    ASSERT_TRUE(queue.allocate(16, 1024));
    // Both messages are built before counting starts, so their own allocations are not counted.
    const Bytes shortMessage {0xB0, 74, 64};
    const Bytes longMessage = sysex(300, 1);
    test::CountAllocations allocations;
    // Every third message is long. Three of them take 900 of the 1024 bytes and a fourth would
    // need 1200, so drops for lack of bytes are covered as well.
    for (int i = 0; i < 20; ++i) // includes drops of a full ring
        send(queue, (i % 3) ? shortMessage : longMessage);
    EXPECT_EQ(allocations.count(), 0u);
    // Comes after the count was read, because collecting the messages allocates.
    drain(queue);
}

TEST(IntermediateMidiQueue, UnallocatedQueueDropsAndReadsNothing)
{
    CIntermediateMIDIQueue queue;
    send(queue, {0xB0, 1, 2});
    CIntermediateMIDIQueue::Event event;
    EXPECT_FALSE(queue.peek(event));
    queue.pop();
    // A ring of 4 holds three messages; by the same count a ring of 1 would hold none, and it is
    // refused.
    EXPECT_FALSE(queue.allocate(1));
}

TEST(IntermediateMidiQueue, DestructionPopsWhatRemains)
{
    platform::log::Capture log;
    {
        // The inner scope destroys the queue while the log capture is still active.
        CIntermediateMIDIQueue queue;
        ASSERT_TRUE(queue.allocate(8, 64));
        send(queue, {0xB0, 1, 2});
        send(queue, sysex(20, 1));
    }
    EXPECT_TRUE(log.Contains("WARNING: Intermediate MIDI Queue was not empty, popping events!\n"));
    EXPECT_TRUE(log.Contains("queue is empty now!\n"));
}

TEST(IntermediateMidiQueue, OneProducerOneConsumerKeepOrderAndContent)
{
    CIntermediateMIDIQueue queue;
    ASSERT_TRUE(queue.allocate(64, 2048));
    constexpr uint32_t kMessages = 20000;
    std::atomic<bool> done {false};
    std::thread producer([&] {
        for (uint32_t n = 0; n < kMessages; ++n) {
            // Short messages every other time, otherwise 5..300 bytes, each
            // carrying its sequence number and a fill derived from it.
            Bytes bytes((n & 1) ? 4 : 5 + n % 296, static_cast<unsigned char>(n * 7));
            // The number takes the first four bytes, which is all a short message has. For n = 2
            // the message is 7 bytes long and the rest is filled with 14.
            memcpy(bytes.data(), &n, sizeof(n));
            send(queue, bytes);
        }
        done.store(true);
    });
    uint32_t received = 0;
    uint32_t next = 0; // lowest sequence number still possible
    bool intact = true;
    while (intact) {
        const bool finished = done.load(); // read before peeking: nothing comes after
        CIntermediateMIDIQueue::Event event;
        if (!queue.peek(event)) {
            if (finished)
                break;
            std::this_thread::yield();
            continue;
        }
        uint32_t n;
        memcpy(&n, event.bytes, sizeof(n));
        // Numbers may be skipped, since a full queue drops, but they must not go back or repeat.
        // The length is worked out again from the number.
        intact = n >= next && event.length == ((n & 1) ? 4u : 5u + n % 296);
        for (unsigned long i = 4; intact && i < event.length; ++i)
            intact = event.bytes[i] == static_cast<unsigned char>(n * 7);
        EXPECT_TRUE(intact) << "message " << n << " after " << next;
        next = n + 1;
        ++received;
        queue.pop();
    }
    // The producer does not wait for room, so it finishes even if the loop above stopped early.
    producer.join();
    // How many messages get through depends on the scheduling, so only some arrival is required.
    EXPECT_GT(received, 0u);
}

TEST(IntermediateMidiQueue, SeveralProducersKeepEachOnesOrderAndContent)
{
    CIntermediateMIDIQueue queue;
    ASSERT_TRUE(queue.allocate(64, 2048));
    constexpr int kProducers = 3;
    constexpr uint32_t kMessages = 5000;
    std::atomic<int> finished {0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (uint32_t n = 0; n < kMessages;) {
                // Byte 0 the producer, then the sequence number, then a fill
                // derived from both; short and long messages alternate.
                Bytes bytes((n & 1) ? 4 : 6 + n % 200, static_cast<unsigned char>(n * 7 + p));
                bytes[0] = static_cast<unsigned char>(p);
                const uint16_t low = static_cast<uint16_t>(n);
                // The numbers stay below 5000 and fit in two bytes, so a short message still has
                // one byte of fill at index 3.
                memcpy(bytes.data() + 1, &low, sizeof low);
                send(queue, bytes);
                ++n;
            }
            finished.fetch_add(1);
        });
    uint32_t next[kProducers] = {};
    uint32_t received = 0;
    bool intact = true;
    while (intact) {
        // Read before peeking: once all producers have finished, an empty queue stays empty.
        const bool done = finished.load() == kProducers;
        CIntermediateMIDIQueue::Event event;
        if (!queue.peek(event)) {
            if (done)
                break;
            std::this_thread::yield();
            continue;
        }
        const int p = event.bytes[0];
        uint16_t low;
        memcpy(&low, event.bytes + 1, sizeof low);
        // Order is checked for each producer separately, since their messages may interleave
        // freely. For producer 1 and number 2 the length is 8 and the fill 15.
        intact = p < kProducers && low >= (next[p] & 0xFFFF) &&
                 event.length == ((low & 1) ? 4u : 6u + low % 200);
        for (unsigned long i = 3; intact && i < event.length; ++i)
            intact = event.bytes[i] == static_cast<unsigned char>(low * 7 + p);
        EXPECT_TRUE(intact) << "producer " << p << " message " << low << " after " << next[p];
        next[p] = low + 1u;
        ++received;
        queue.pop();
    }
    for (std::thread& producer : producers)
        producer.join();
    EXPECT_GT(received, 0u);
}
