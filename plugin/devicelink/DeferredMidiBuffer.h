#pragma once
// MIDI messages sent from threads other than the one that processes MIDI
// (the host's audio thread among them), kept until that thread takes them.
// A multi-writer ring (plugin/util): a writer reserves a record and its
// bytes with one compare-and-swap, copies the message and publishes it; no
// lock, no allocation. The single reader takes no lock either and takes the
// records in order up to the first one whose writer has not finished, which
// waits for the next drain. A message that does not fit is refused whole.
//
// `Waits` tells the reader's thread whether a message handed to Append is
// not yet taken: while one is, a message that thread sends must go behind
// it, or it would reach the synthesizer first. The ring's reservation and
// its `Pending` are sequentially consistent, so a thread that appends and
// then reads a sequentially consistent atomic that the reader's thread
// writes before asking `Waits` cannot miss both ways: it reads that write,
// or `Waits` answers true (the recall's item and its question whether a
// host message set out, plugin/remote/RecallFence.h).
#include "plugin/util/MultiWriterRing.h"

#include <cstddef>
#include <cstdint>

class CDeferredMidiBuffer {
public:
    // Message bytes waiting at most (one message may have them all): the
    // byte area is made for messages of up to this size each.
    static constexpr size_t kCapacity = 128 * 1024;
    static constexpr uint32_t kRecords = 8 * 1024; // messages at most (less one)

    // A message as it was sent: its sample position in the sender's block
    // and its port.
    struct Message {
        const uint8_t* bytes;
        size_t size;
        long samplePos;
        int port;
    };

    // Any thread: appends one message whole, or nothing when it does not fit.
    [[nodiscard]] bool Append(const uint8_t* bytes, size_t size, long samplePos = 0, int port = 2);

    // The reader: hands the waiting messages to `take` (const Message&) in
    // order, freeing each; at most one ring's worth, so writers that keep
    // appending cannot hold the reader. True when it stopped because nothing
    // more was reserved; false when it stopped at a message still being
    // written (or at its limit), which holds back those reserved after it.
    template <class Take> [[nodiscard]] bool Drain(Take&& take)
    {
        for (uint32_t taken = 0; taken < kRecords - 1; ++taken) {
            const Ring::Slot* record = mRing.Peek();
            if (!record)
                break;
            if (mDropOwed > 0)
                --mDropOwed; // from before a mark DropBefore passed: dropped, not taken
            else
                take(Message{record->bytes, size_t(record->size), record->record.samplePos, record->record.port});
            mRing.Release();
        }
        return !mRing.Pending();
    }

    // The reader's thread: a message handed to Append is not yet taken
    // (still being written, or waiting). Exact there: only the reader takes
    // messages.
    bool Waits() const { return mRing.Pending(); }

    // Bytes of messages waiting (with an end of the area left unused).
    size_t Waiting() const { return mRing.BytesWaiting(); }
    // Drops everything waiting; as the reader, so only while no reader runs
    // (the link is closed). A message still being written stays (and
    // `Waits`).
    void Clear()
    {
        (void)Drain([](const Message&) {}); // one still being written stays: Waits says so
    }
    // Any thread: a mark of the messages handed to Append so far.
    uint32_t Mark() const { return mRing.Reservations(); }
    // The reader: drops the messages handed to Append before `mark` was
    // read that still wait; answers the bytes of those written. One still
    // being written holds back those after it: it and the others from
    // before the mark are dropped by the drains that reach them, once
    // written (the messages after the mark wait with them and go).
    size_t DropBefore(uint32_t mark)
    {
        size_t bytes = 0;
        // Those an earlier DropBefore still owes are the oldest among them.
        uint32_t left = mRing.WaitingBefore(mark);
        for (; left > 0; --left) {
            const Ring::Slot* record = mRing.Peek();
            if (!record)
                break;
            if (mDropOwed > 0)
                --mDropOwed;
            else
                bytes += record->size;
            mRing.Release();
        }
        mDropOwed = left > mDropOwed ? left : mDropOwed;
        return bytes;
    }
    // Tests: called by a writer between reserving its record and writing it.
    void SetFillSeam(void (*seam)(void*), void* context) { mRing.SetFillSeam(seam, context); }

private:
    struct Sent {
        long samplePos;
        int port;
    };
    using Ring = CMultiWriterRing<Sent>;

    Ring mRing{kRecords, Ring::AreaFor(uint32_t(kCapacity), uint32_t(kCapacity))};
    // The reader's: records from before a mark still to be dropped once
    // written (the oldest waiting).
    uint32_t mDropOwed = 0;
};
