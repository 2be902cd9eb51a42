#pragma once
// The layout of a conduit's shared segment, used by both processes: a
// 32-byte header, then the data of the current chunk.
#include <cstddef>
#include <cstdint>

namespace Morvex::Threading::IPC {

struct __attribute__((packed)) ConduitHeader {
    uint64_t capacity; // data bytes (written by the writer when it opens)
    uint64_t readPos;  // bytes of the current chunk already read
    uint64_t fill;     // bytes of the current chunk written
    uint8_t alive;     // 1 while both sides live
    uint8_t sides;     // ConduitSides: who came, and whether one closed
    uint8_t reserved[6];
};
static_assert(sizeof(ConduitHeader) == 32);
static_assert(offsetof(ConduitHeader, capacity) == 0);
static_assert(offsetof(ConduitHeader, readPos) == 8);
static_assert(offsetof(ConduitHeader, fill) == 16);
static_assert(offsetof(ConduitHeader, alive) == 24);
static_assert(offsetof(ConduitHeader, sides) == 25);
static_assert(offsetof(ConduitHeader, reserved) == 26);

// The bits of the sides byte. A side sets its bit when it opens the conduit
// and never clears it, so the other side can tell a side that never came
// from one that came and is gone; kClosed is set with alive = 0 by a side
// that closes, aborts, or finds the other side gone.
enum ConduitSides : uint8_t {
    kWriterCame = 1,
    kReaderCame = 2,
    kClosed = 4,
};

// Both processes write the header: every access is atomic. The segment is
// page-aligned, so the 64-bit fields are naturally aligned.
class ConduitSegment {
public:
    explicit ConduitSegment(void* base = nullptr) : mBase(static_cast<unsigned char*>(base)) {}
    bool Exists() const { return mBase != nullptr; }

    uint64_t Capacity() const { return Load(offsetof(ConduitHeader, capacity)); }
    uint64_t ReadPos() const { return Load(offsetof(ConduitHeader, readPos)); }
    uint64_t Fill() const { return Load(offsetof(ConduitHeader, fill)); }
    bool Alive() const { return __atomic_load_n(mBase + offsetof(ConduitHeader, alive), __ATOMIC_SEQ_CST) == 1; }

    void SetCapacity(uint64_t v) { Store(offsetof(ConduitHeader, capacity), v); }
    void SetReadPos(uint64_t v) { Store(offsetof(ConduitHeader, readPos), v); }
    void SetFill(uint64_t v) { Store(offsetof(ConduitHeader, fill), v); }
    void SetAlive(bool alive)
    {
        __atomic_store_n(mBase + offsetof(ConduitHeader, alive), uint8_t(alive ? 1 : 0), __ATOMIC_SEQ_CST);
    }
    uint8_t Sides() const { return __atomic_load_n(mBase + offsetof(ConduitHeader, sides), __ATOMIC_SEQ_CST); }
    // Adds bits; answers the sides byte as it was before.
    uint8_t AddSides(uint8_t bits)
    {
        return __atomic_fetch_or(mBase + offsetof(ConduitHeader, sides), bits, __ATOMIC_SEQ_CST);
    }
    // Replaces the sides byte when it still holds `expected`.
    bool ReplaceSides(uint8_t expected, uint8_t desired)
    {
        return __atomic_compare_exchange_n(mBase + offsetof(ConduitHeader, sides), &expected, desired, false,
                                           __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
    unsigned char* Data() const { return mBase + sizeof(ConduitHeader); }

private:
    uint64_t Load(size_t offset) const
    {
        return __atomic_load_n(reinterpret_cast<uint64_t*>(mBase + offset), __ATOMIC_SEQ_CST);
    }
    void Store(size_t offset, uint64_t v)
    {
        __atomic_store_n(reinterpret_cast<uint64_t*>(mBase + offset), v, __ATOMIC_SEQ_CST);
    }

    unsigned char* mBase;
};

} // namespace Morvex::Threading::IPC
