/*
 * Checks a queue of MIDI events from the outside: how it turns into a blob and back, how it treats
 * short buffers and damaged input, and how it hands on or drops its items. The tests fill a queue
 * through send, then compare the copy made by itemsOf or what a RecordingQueue received. A blob is
 * the tag MIDI, a 4-byte payload length, then a 4-byte length and the bytes for each item, with
 * lengths written high byte first.
 */
#include "plugin/model/MidiMemoryQueue.h"

#include "platform/system/Log.h"
#include "plugin/model/tests/RecordingQueue.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The cast wraps past 255: starting at 1, byte 254 is 255 and byte 255 is 0. Such data is no
// well-formed MIDI message, so the queue has to carry it as plain bytes.
Bytes filled(size_t size, unsigned char first)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

void send(CMidiMemoryQueue& queue, const Bytes& bytes, int cable = 2)
{
    queue.SendMidiEvent(bytes.data(), bytes.size(), 0, cable);
}

// Copies the bytes out, so that results compare by value and do not depend on pointers into the
// queue.
std::vector<Bytes> itemsOf(const CMidiMemoryQueue& queue)
{
    std::vector<Bytes> items;
    for (int i = 0; i < queue.size(); ++i)
        items.emplace_back(queue.getItem(i), queue.getItem(i) + queue.getItemSize(i));
    return items;
}

const Bytes kNoteOn {0x90, 0x40, 0x7F};
const Bytes kDump = filled(267, 1);

} // namespace

TEST(MidiMemoryQueue, BlobRoundTrip)
{
    CMidiMemoryQueue queue;
    send(queue, kNoteOn, 0);
    send(queue, kDump, 5);
    // 8 bytes of header, 4 + 3 for the note and 4 + 267 for the dump make 286; the data size
    // leaves out header and item lengths, 3 + 267 = 270.
    EXPECT_EQ(queue.getBlobSize(), 286u);
    EXPECT_EQ(queue.getDataSize(), 270u);

    Bytes blob(queue.getBlobSize());
    EXPECT_EQ(queue.writeBlob(blob.data(), blob.size()), 2);
    // 0x0116 is 278, the two items with their lengths (7 + 271) but without the 8 header bytes.
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 8), (Bytes {'M', 'I', 'D', 'I', 0x00, 0x00, 0x01, 0x16}));
    EXPECT_EQ(Bytes(blob.begin() + 8, blob.begin() + 15), (Bytes {0, 0, 0, 3, 0x90, 0x40, 0x7F}));

    CMidiMemoryQueue restored;
    send(restored, kNoteOn); // replaced by the blob's contents
    ASSERT_TRUE(restored.readBlob(blob.data(), blob.size()));
    EXPECT_EQ(itemsOf(restored), (std::vector<Bytes> {kNoteOn, kDump}));
    RecordingQueue target; // cables are not stored: every item comes back on 2
    restored.SendItemsToMidiQueue(&target, -1);
    ASSERT_EQ(target.mEvents.size(), 2u);
    EXPECT_EQ(target.mEvents[0].cable, 2);
    EXPECT_EQ(target.mEvents[1].cable, 2);
}

TEST(MidiMemoryQueue, ReadsLittleEndianLengths)
{
    // Read high byte first, 07 00 00 00 would be 0x07000000, far more than this blob holds, so
    // success here means the low-byte-first reading was taken.
    Bytes blob {'M', 'I', 'D', 'I', 0x07, 0, 0, 0, 0x03, 0, 0, 0, 0x90, 0x40, 0x7F};
    CMidiMemoryQueue queue;
    ASSERT_TRUE(queue.readBlob(blob.data(), blob.size()));
    EXPECT_EQ(itemsOf(queue), (std::vector<Bytes> {kNoteOn}));
}

TEST(MidiMemoryQueue, WriteBlobIntoSmallBuffers)
{
    CMidiMemoryQueue queue;
    send(queue, kNoteOn);
    send(queue, kDump);
    // Items go in whole or not at all, and the header length covers just those written: 285 bytes
    // leave 270 after the first item, the second needs 271, so the result is 1 item and length 7.
    struct Case {
        unsigned long size;
        int written;
        unsigned long length; // header length after a write
    } cases[] = {
        {7, -1, 0},
        {8, 0, 0},
        {8 + 7, 1, 7},
        {8 + 7 + 270, 1, 7}, // one byte short of the second item
        {8 + 7 + 271, 2, 278},
    };
    for (const Case& c : cases) {
        platform::log::Capture log;
        // One byte more than the queue is told about, as a guard against writing past the end.
        Bytes buffer(c.size + 1, 0xEE);
        EXPECT_EQ(queue.writeBlob(buffer.data(), c.size), c.written) << c.size;
        EXPECT_EQ(buffer[c.size], 0xEE) << "wrote past the buffer of " << c.size;
        if (c.written < 0) {
            EXPECT_EQ(buffer[0], 0xEE);
            continue;
        }
        // The low two length bytes are enough, since the largest length here is 278.
        EXPECT_EQ(unsigned(buffer[6]) << 8 | buffer[7], c.length) << c.size;
        EXPECT_EQ(log.Contains("no space left for items"), c.written < 2) << c.size;
    }
}

TEST(MidiMemoryQueue, DamagedBlobs)
{
    const Bytes good {'M', 'I', 'D', 'I', 0, 0, 0, 14, 0, 0, 0, 3, 0x90, 0x40, 0x7F, 0, 0, 0, 3, 0x80, 0x40, 0x00};
    // Items read whole before the damage stay in the queue although readBlob returns false. In
    // "second item cut" the payload is 13: the first item takes 7, and the remaining 6 cannot hold
    // the 4 + 3 of the second. The huge length exceeds the 4 bytes left in either byte order.
    struct Case {
        const char* what;
        Bytes blob;
        size_t kept;
    } cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 7), 0},
        {"wrong tag", Bytes {'M', 'I', 'D', 'X', 0, 0, 0, 0}, 0},
        {"length beyond the buffer", Bytes(good.begin(), good.end() - 1), 0},
        {"second item cut", Bytes {'M', 'I', 'D', 'I', 0, 0, 0, 13, 0, 0, 0, 3, 0x90, 0x40, 0x7F, 0, 0, 0, 3, 0x80, 0x40}, 1},
        {"item header cut", Bytes {'M', 'I', 'D', 'I', 0, 0, 0, 9, 0, 0, 0, 3, 0x90, 0x40, 0x7F, 0, 0}, 1},
        {"huge item length", Bytes {'M', 'I', 'D', 'I', 0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        CMidiMemoryQueue queue;
        // This older item must be gone after a failed read too, even when the header itself is
        // refused; otherwise the counts would be one higher.
        send(queue, kDump);
        EXPECT_FALSE(queue.readBlob(c.blob.data(), c.blob.size())) << c.what;
        EXPECT_EQ(static_cast<size_t>(queue.size()), c.kept) << c.what;
    }
    CMidiMemoryQueue queue;
    EXPECT_TRUE(queue.readBlob(good.data(), good.size()));
    EXPECT_EQ(queue.size(), 2);
}

TEST(MidiMemoryQueue, HandingItemsOn)
{
    CMidiMemoryQueue queue;
    send(queue, kNoteOn, -1); // stored as cable 2
    send(queue, kDump, 0);
    RecordingQueue target;
    // Cable -1 means the cable stored with the item, another number replaces it for this pass.
    // Neither pass removes anything, hence four events and still two items.
    queue.SendItemsToMidiQueue(&target, -1);
    queue.SendItemsToMidiQueue(&target, 7);
    ASSERT_EQ(target.mEvents.size(), 4u);
    const int cables[] = {2, 0, 7, 7};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(target.mEvents[i].cable, cables[i]) << i;
        EXPECT_EQ(target.mEvents[i].time, 0) << i;
    }
    EXPECT_EQ(queue.size(), 2);

    target.mEvents.clear();
    // Takes items from the front, returns false once the queue is empty, and passes time -1 where
    // SendItemsToMidiQueue passed 0.
    EXPECT_TRUE(queue.SendFirstItemToMidiQueueAndRemoveIt(&target, -1));
    EXPECT_TRUE(queue.SendFirstItemToMidiQueueAndRemoveIt(&target, 3));
    EXPECT_FALSE(queue.SendFirstItemToMidiQueueAndRemoveIt(&target, -1));
    ASSERT_EQ(target.mEvents.size(), 2u);
    EXPECT_EQ(target.mEvents[0].bytes, kNoteOn);
    EXPECT_EQ(target.mEvents[0].time, -1);
    EXPECT_EQ(target.mEvents[0].cable, 2);
    EXPECT_EQ(target.mEvents[1].cable, 3);
    EXPECT_EQ(queue.size(), 0);
}

// The pass has to stop at the two items present when it began; a loop that kept asking for the
// current size would meet its own copies and never end.
TEST(MidiMemoryQueue, ATargetMayFeedTheSameQueue)
{
    CMidiMemoryQueue queue;
    send(queue, kNoteOn);
    send(queue, kDump);
    queue.SendItemsToMidiQueue(&queue, -1); // appends a copy of each item, once
    EXPECT_EQ(itemsOf(queue), (std::vector<Bytes> {kNoteOn, kDump, kNoteOn, kDump}));
}

TEST(MidiMemoryQueue, ItemAccessAndRemoval)
{
    CMidiMemoryQueue queue;
    send(queue, {1});
    send(queue, {2, 2});
    send(queue, {3, 3, 3});
    EXPECT_EQ(queue.getItem(3), nullptr);
    EXPECT_EQ(queue.getItem(-1), nullptr);
    EXPECT_EQ(queue.getItemSize(3), 0u);
    queue.removeItem(1);
    queue.removeItem(5); // no such item: nothing
    // Removing index 1 moves the later item down, so {3, 3, 3} is now at index 1.
    EXPECT_EQ(itemsOf(queue), (std::vector<Bytes> {{1}, {3, 3, 3}}));
    queue.clear();
    EXPECT_EQ(queue.size(), 0);
    // An empty queue still makes a blob: the bare 8-byte header.
    EXPECT_EQ(queue.getBlobSize(), 8u);
}
