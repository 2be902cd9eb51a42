#pragma once
// MIDI messages sent from threads other than the one that processes MIDI,
// kept as records {size, bytes} until that thread takes them. Writers queue
// behind a lock among themselves; the single reader takes no lock (it runs
// on the audio thread) and sees only records whose writer has finished.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CDeferredMidiBuffer {
public:
    static constexpr size_t kCapacity = 128 * 1024;

    // Appends one message whole, or nothing when it does not fit.
    bool Append(const uint8_t* bytes, size_t size);

    // Hands every waiting message to `take` (bytes, size) in order.
    template <class Take> void Drain(Take&& take)
    {
        size_t read = mRead.load(std::memory_order_relaxed);
        const size_t write = mWrite.load(std::memory_order_acquire);
        while (read != write) {
            int32_t size;
            __builtin_memcpy(&size, mBytes + read, 4);
            if (size < 0) { // continue at the start
                read = 0;
                continue;
            }
            take(mBytes + read + 4, size_t(size));
            read += RecordLength(size_t(size));
        }
        mRead.store(read, std::memory_order_release);
    }

    // Bytes of messages waiting (records and markers included).
    size_t Waiting() const;
    // Drops everything; only while no reader runs (the link is closed).
    void Clear();

private:
    static size_t RecordLength(size_t size) { return 4 + ((size + 3) & ~size_t(3)); }

    std::recursive_mutex mWriterLock;
    uint8_t mBytes[kCapacity] = {};
    std::atomic<size_t> mWrite{0};
    std::atomic<size_t> mRead{0};
};
