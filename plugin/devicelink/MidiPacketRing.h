#pragma once
// A ring of 4-byte USB-MIDI event packets waiting for the MIDI driver (the
// device link's fast buffer and slow queue).
//
// The ring's rule:
// - Only the thread holding the device link's MIDI role appends packets,
//   takes them (the pacing step: Pieces, then Consume what the driver
//   accepted), or empties the ring (Reset, Discard); it holds the role for
//   the whole of each. So none of these runs beside another, and a reset
//   never meets a writer between its copy and its new write position (its
//   packets would reappear after the reset, or a reader's old position
//   would run past the writer's). Whoever resets waits for the role: the
//   open (before MIDI starts again) and the clear.
// - Any thread may read the fill (Waiting, Empty, Free) and the totals: the
//   positions are atomic, and such a reader sees the ring as it was at some
//   moment.
// - The positions count every byte appended and taken since the last
//   Reset; their offsets in the ring are the counts modulo its size. So a
//   count read before tells whether what was appended up to then has been
//   taken (the flush's mark), however often the ring went round meanwhile.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class CMidiPacketRing {
public:
    static constexpr size_t kCapacity = 128 * 1024;
    static_assert((kCapacity & (kCapacity - 1)) == 0, "offsets are counts masked to the ring");

    // Appends `count` packets (4 bytes each) only when all fit.
    [[nodiscard]] bool Append(const uint8_t* packets, size_t count);
    size_t Waiting() const;
    size_t Free() const { return kCapacity - 4 - Waiting(); }
    bool Empty() const { return Waiting() == 0; }

    // Offsets in the ring of the next byte to take and of the next to append.
    size_t ReadPosition() const { return size_t(mRead.load(std::memory_order_relaxed)) & kMask; }
    size_t WritePosition() const { return size_t(mWrite.load(std::memory_order_relaxed)) & kMask; }
    // Bytes appended, and taken or dropped, since the last Reset.
    uint64_t Appended() const { return mWrite.load(std::memory_order_acquire); }
    uint64_t Taken() const { return mRead.load(std::memory_order_acquire); }
    // The waiting byte `offset` bytes after the read position.
    uint8_t Peek(size_t offset) const { return mBytes[(ReadPosition() + offset) & kMask]; }
    // The next packet waiting continues a SysEx whose first packets were
    // taken: the driver is inside that message, and the rest of it must
    // reach the driver before anything else on its cable.
    bool InsideMessage() const;
    // That rest, copied whole (empty when the next packet begins a message
    // or nothing waits). The MIDI role's.
    std::vector<uint8_t> BegunMessage() const;
    // The waiting bytes up to `limit` as at most two contiguous pieces;
    // answers how many pieces were filled.
    struct Piece {
        const uint8_t* bytes;
        size_t length;
    };
    [[nodiscard]] int Pieces(size_t limit, Piece pieces[2]) const;
    void Consume(size_t length);
    // Both counts to 0.
    void Reset();
    // Drops what waits (the reader catches up with the writer).
    void Discard();

    // Tests: called by Append after copying its packets and before moving
    // the write position, and by Consume before moving the read position.
    enum class Step { Appending, Consuming };
    void SetSeam(void (*seam)(void*, Step), void* context)
    {
        mSeam = seam;
        mSeamContext = context;
    }

private:
    static constexpr size_t kMask = kCapacity - 1;

    uint8_t mBytes[kCapacity] = {};
    std::atomic<uint64_t> mWrite{0};
    std::atomic<uint64_t> mRead{0};
    void (*mSeam)(void*, Step) = nullptr;
    void* mSeamContext = nullptr;
};
