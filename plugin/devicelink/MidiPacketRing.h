#pragma once
// A ring of 4-byte USB-MIDI event packets waiting for the MIDI driver. Only
// the MIDI-processing thread writes and reads it; the positions are atomic
// so other threads may read the fill for the queue load.
#include <atomic>
#include <cstddef>
#include <cstdint>

class CMidiPacketRing {
public:
    static constexpr size_t kCapacity = 128 * 1024;

    // Appends `count` packets (4 bytes each) only when all fit.
    bool Append(const uint8_t* packets, size_t count);
    size_t Waiting() const;
    size_t Free() const { return kCapacity - 4 - Waiting(); }
    bool Empty() const { return Waiting() == 0; }

    size_t ReadPosition() const { return mRead.load(std::memory_order_relaxed); }
    size_t WritePosition() const { return mWrite.load(std::memory_order_relaxed); }
    // The waiting byte `offset` bytes after the read position.
    uint8_t Peek(size_t offset) const { return mBytes[(ReadPosition() + offset) % kCapacity]; }
    // The waiting bytes up to `limit` as at most two contiguous pieces;
    // answers how many pieces were filled.
    struct Piece {
        const uint8_t* bytes;
        size_t length;
    };
    int Pieces(size_t limit, Piece pieces[2]) const;
    void Consume(size_t length);
    // Both positions to the start.
    void Reset();
    // Drops what waits (the reader catches up with the writer).
    void Discard();

private:
    uint8_t mBytes[kCapacity] = {};
    std::atomic<size_t> mWrite{0};
    std::atomic<size_t> mRead{0};
};
