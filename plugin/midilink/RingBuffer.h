#pragma once
// A view of an event ring in shared memory: a header of read index, write
// index and capacity (in 32-bit words), then the events. One party writes,
// the other reads, without locks. The header lives in memory the other
// process can change, so every operation checks it against the size of the
// mapping first and refuses a damaged ring (logged once until it is sound
// again) instead of reading or writing outside it. Nothing here allocates
// or blocks.
#include <atomic>
#include <cstddef>
#include <cstdint>

class RingBuffer {
public:
    // Binds to `bytes` of mapped memory (at least the header).
    RingBuffer(void* memory, size_t bytes);

    // Sets read = write = 0 and capacity = bytes / 4 - 3 (at most what the
    // mapping holds).
    void InitOnce(size_t bytes);

    [[nodiscard]] bool Read(uint32_t& event);
    // False when full (or damaged).
    [[nodiscard]] bool Write(uint32_t event);
    bool Empty() const;
    bool Full() const;

    // Events waiting, and the capacity in words; false for a damaged ring.
    [[nodiscard]] bool Count(uint32_t& events, uint32_t& capacity) const;
    // Bytes waiting (events x 4) and bytes free ((capacity - events) x 4);
    // unchanged for a damaged ring.
    void StatusBytes(unsigned long& used, unsigned long& free) const;
    // Free words as the writer counts them: (read - write) mod capacity, or
    // the capacity when empty. 0 for a damaged ring.
    uint32_t FreeWords() const;
    // Drops what is waiting by moving the read index to the write index.
    void Clear();
    // The writer: a packet of a SysEx (code index 4 to 7) waits. Clearing
    // such a ring could leave the synthesizer a SysEx without its start or
    // its end (the reader may have taken its first packets, and the writer
    // may hold its last). False for a damaged ring.
    bool HoldsSysEx() const;

private:
    struct Indices {
        uint32_t read, write, capacity;
    };
    // The header, checked; false (logged once) when it is damaged.
    [[nodiscard]] bool Load(Indices& at) const;

    uint32_t* mHeader;
    uint32_t* mEvents;
    uint32_t mMaxCapacity;
    mutable std::atomic<bool> mDamageLogged{false};
};
