#pragma once
// A bounded ring of records from any number of writer threads to one reader
// thread, with no lock and no allocation after construction. A record is a
// slot (a fixed part of the caller's type) and, when it needs them, a run of
// bytes in the byte area made with the ring. A writer reserves its slot and
// its bytes together with one compare-and-swap on the shared write position,
// so slots and bytes stay in one order, then fills the slot and publishes
// it. The reader takes slots in that order and stops at the first one not
// yet published: every record arrives whole, in the order the writers
// reserved them (each writer's in its own order), and none is read while it
// is written. A record that does not fit (no free slot, or no room for its
// bytes) is refused whole and the ring is left as it was; the caller counts
// it. Room comes back as the reader releases what it has taken.
#include <atomic>
#include <cstdint>
#include <memory>

template <class Record>
class CMultiWriterRing {
public:
    class Slot {
    public:
        Record record{};
        uint8_t* bytes = nullptr; // the record's bytes in the byte area (null without)
        uint32_t size = 0;

    private:
        friend class CMultiWriterRing;
        std::atomic<uint32_t> mPublished{0}; // 1 from the writer's fill to the reader's release
    };
    using FillSeam = void (*)(void* context);

    // Holds at most slots - 1 records (slots at least 2) and `bytes` bytes of
    // theirs.
    CMultiWriterRing(uint32_t slots, uint32_t bytes)
        : mSlots(new Slot[slots]), mSlotCount(slots), mPositions(slots * (UINT32_MAX / slots)),
          mBytes(bytes ? new uint8_t[bytes] : nullptr), mByteCount(bytes)
    {
    }
    CMultiWriterRing(const CMultiWriterRing&) = delete;
    CMultiWriterRing& operator=(const CMultiWriterRing&) = delete;

    // Writer, any thread: reserves a slot with room for `size` bytes (the
    // slot's `bytes` and `size` set), lets `fill` (Slot&) write the record
    // and its bytes, then publishes it. False, with nothing written, when it
    // does not fit.
    template <class Fill>
    bool Write(uint32_t size, Fill&& fill)
    {
        uint64_t state = mWriteState.load(std::memory_order_acquire);
        uint32_t index = 0;
        uint32_t offset = 0;
        for (;;) {
            const uint32_t position = SlotPosition(state);
            index = position % mSlotCount;
            if (Next(index) == mRead.load(std::memory_order_acquire))
                return false;
            uint32_t bytesAfter = ByteWrite(state);
            if (size > 0 && !ReserveBytes(size, ByteWrite(state), offset, bytesAfter))
                return false;
            const uint32_t nextPosition = position + 1 == mPositions ? 0 : position + 1;
            if (mReserveSeam)
                mReserveSeam(mReserveSeamContext);
            if (mWriteState.compare_exchange_weak(state, Pack(nextPosition, bytesAfter), std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
                break;
        }
        if (mFillSeam)
            mFillSeam(mFillSeamContext);
        Slot& slot = mSlots[index];
        slot.bytes = size > 0 ? mBytes.get() + offset : nullptr;
        slot.size = size;
        fill(slot);
        slot.mPublished.store(1, std::memory_order_release);
        return true;
    }

    // Reader: the record `skip` places after the oldest one not released, or
    // null when it is not published yet (reserved and still being written,
    // or not written at all). A reader takes records from skip 0 upwards and
    // stops at the first null.
    Slot* Peek(uint32_t skip = 0)
    {
        if (skip >= mSlotCount - 1)
            return nullptr;
        uint32_t index = mRead.load(std::memory_order_relaxed) + skip;
        if (index >= mSlotCount)
            index -= mSlotCount;
        Slot& slot = mSlots[index];
        return slot.mPublished.load(std::memory_order_acquire) ? &slot : nullptr;
    }

    // Reader: frees the `count` oldest records (at most those published) and
    // their bytes for the writers.
    void Release(uint32_t count = 1)
    {
        uint32_t read = mRead.load(std::memory_order_relaxed);
        for (; count > 0; --count) {
            Slot& slot = mSlots[read];
            if (!slot.mPublished.load(std::memory_order_acquire))
                break;
            if (slot.size > 0) {
                const uint64_t end = uint64_t(slot.bytes - mBytes.get()) + slot.size;
                mBytesRead.store(end == mByteCount ? 0 : uint32_t(end), std::memory_order_release);
            }
            slot.mPublished.store(0, std::memory_order_relaxed);
            read = Next(read);
        }
        mRead.store(read, std::memory_order_release);
    }

    // Any thread: a record was reserved and not yet released (it may not be
    // published yet).
    bool Pending() const
    {
        return SlotPosition(mWriteState.load(std::memory_order_acquire)) % mSlotCount !=
               mRead.load(std::memory_order_acquire);
    }

    // Any thread: bytes of the byte area in use (with an end left unused
    // when a run did not fit before it).
    uint32_t BytesWaiting() const
    {
        const uint32_t write = ByteWrite(mWriteState.load(std::memory_order_acquire));
        const uint32_t read = mBytesRead.load(std::memory_order_acquire);
        return write >= read ? write - read : mByteCount - read + write;
    }

    // Tests: called by a writer between reserving its record and writing it.
    // Set before any writer runs.
    void SetFillSeam(FillSeam seam, void* context)
    {
        mFillSeam = seam;
        mFillSeamContext = context;
    }

    // Tests: called by a writer after it found room and before its
    // compare-and-swap takes it. Set before any writer runs.
    void SetReserveSeam(FillSeam seam, void* context)
    {
        mReserveSeam = seam;
        mReserveSeamContext = context;
    }

private:
    // The writers' shared position: the slot write position (high half) and
    // the byte area write offset (low half). The position counts laps of
    // the slots too (the slot is the position modulo the slot count), so a
    // writer delayed between reading the state and its compare-and-swap
    // cannot succeed on a state that came round to the same value after
    // other writers filled and the reader emptied the ring meanwhile.
    static uint64_t Pack(uint32_t position, uint32_t bytes) { return uint64_t(position) << 32 | bytes; }
    static uint32_t SlotPosition(uint64_t state) { return uint32_t(state >> 32); }
    static uint32_t ByteWrite(uint64_t state) { return uint32_t(state); }
    uint32_t Next(uint32_t index) const { return index + 1 == mSlotCount ? 0 : index + 1; }

    // Where `size` bytes go, given the byte area's write offset: whole and in
    // order, a run that does not fit before the end starts again at 0. The
    // write offset never catches up with the read offset from behind, so
    // equal offsets mean empty. False when it does not fit.
    bool ReserveBytes(uint32_t size, uint32_t write, uint32_t& offset, uint32_t& newWrite) const
    {
        const uint32_t read = mBytesRead.load(std::memory_order_acquire);
        const uint64_t end = uint64_t(write) + size;
        if (write >= read) {
            if (end < mByteCount || (end == mByteCount && read != 0))
                offset = write;
            else if (size < read)
                offset = 0;
            else
                return false;
        } else if (end < read) {
            offset = write;
        } else {
            return false;
        }
        newWrite = uint64_t(offset) + size == mByteCount ? 0 : offset + size;
        return true;
    }

    std::unique_ptr<Slot[]> mSlots;
    const uint32_t mSlotCount;
    const uint32_t mPositions; // write positions before they start again at 0: whole laps of the slots
    std::unique_ptr<uint8_t[]> mBytes;
    const uint32_t mByteCount;
    std::atomic<uint64_t> mWriteState{0}; // reserved by the writers
    std::atomic<uint32_t> mRead{0};       // released by the reader
    std::atomic<uint32_t> mBytesRead{0};  // released by the reader
    FillSeam mFillSeam = nullptr;
    void* mFillSeamContext = nullptr;
    FillSeam mReserveSeam = nullptr;
    void* mReserveSeamContext = nullptr;
};
