#pragma once
// MIDI messages sent from threads other than the one that processes MIDI
// (the host's audio thread among them), kept until that thread takes them.
// A multi-writer ring (plugin/util): a writer reserves a record and its
// bytes with one compare-and-swap, copies the message and publishes it; no
// lock, no allocation. The single reader takes no lock either and takes the
// records in order up to the first one whose writer has not finished, which
// waits for the next drain. A message that does not fit is refused whole.
#include "plugin/util/MultiWriterRing.h"

#include <cstddef>
#include <cstdint>

class CDeferredMidiBuffer {
public:
    static constexpr size_t kCapacity = 128 * 1024; // message bytes
    static constexpr uint32_t kRecords = 8 * 1024;  // messages at most (less one)

    // Any thread: appends one message whole, or nothing when it does not fit.
    bool Append(const uint8_t* bytes, size_t size);

    // The reader: hands the waiting messages to `take` (bytes, size) in
    // order, freeing each; at most one ring's worth, so writers that keep
    // appending cannot hold the reader.
    template <class Take> void Drain(Take&& take)
    {
        for (uint32_t taken = 0; taken < kRecords - 1; ++taken) {
            const Ring::Slot* record = mRing.Peek();
            if (!record)
                return;
            take(static_cast<const uint8_t*>(record->bytes), size_t(record->size));
            mRing.Release();
        }
    }

    // Bytes of messages waiting (with an end of the area left unused).
    size_t Waiting() const { return mRing.BytesWaiting(); }
    // Drops everything waiting; as the reader, so only while no reader runs
    // (the link is closed). A message still being written stays.
    void Clear()
    {
        Drain([](const uint8_t*, size_t) {});
    }
    // Tests: called by a writer between reserving its record and writing it.
    void SetFillSeam(void (*seam)(void*), void* context) { mRing.SetFillSeam(seam, context); }

private:
    struct NoRecord {};
    using Ring = CMultiWriterRing<NoRecord>;

    Ring mRing{kRecords, uint32_t(kCapacity)};
};
