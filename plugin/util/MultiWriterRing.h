#pragma once
// A bounded ring of records from any number of writer threads to one reader
// thread, with no lock and no allocation after construction. A record is a
// slot (a fixed part of the caller's type) and, when it needs them, a run of
// bytes in the byte area made with the ring. A writer reserves its slot and
// its bytes together with one compare-and-swap on the shared write position,
// so slots and bytes stay in one order, then fills the slot and publishes
// it. The reader takes slots in that order and stops at the first one not
// yet published. Room comes back as the reader releases what it has taken.
//
// The ring's rule:
// - A record is refused only when it does not fit at the moment of the
//   refusal: no free slot, or no room for its run in the byte area (a run
//   lies whole in the area: one that does not fit before the end starts
//   again at 0, and the end it leaves counts as used until that run is
//   released). Records of at most L bytes each and C bytes in all always
//   fit in an area of AreaFor(C, L) bytes. A refused record leaves the ring
//   as it was; the caller counts it.
// - Nothing written is lost or torn: the reader takes every record written,
//   once, as its writer filled it.
// - Records come out in the order of their reservations, so each writer's
//   in the order it wrote them.
// - The reader never passes a record still being written: it stops there,
//   and the records after it wait with it.
// - All of this holds whatever the scheduler does between any two of the
//   ring's accesses to memory shared between threads: a thread may be
//   stopped for any time after any one of them (between the reader's three
//   stores of a release, between a writer's loads), and the others go on.
//
// Each operation is a machine of steps, one shared access each (the table
// below); Write, Release and BytesWaiting run a machine's steps one after
// another, a test's scheduler interleaves them:
//   operation      steps (one shared access each)                 test
//   Write          read the shared position; read the reader's   (a)(b)(f)
//                  slot; read its byte position; read the shared
//                  position again; compare-and-swap it; fill the
//                  slot (stores nobody reads before the mark);
//                  publish (store the mark)
//   Release        read the next record's mark; store the byte   (a)(b)(c)(f)
//                  position that frees its run; clear its mark;
//                  (again per record); store the reader's slot
//   Peek           read the reader's slot (its own); read the     (a)(b)
//                  record's mark
//   BytesWaiting   read the byte position; read the shared one    (a)(b)(f)
//   Pending        read the shared position; read the reader's   (d)
//                  slot
//   Reservations   read the shared position                      (e)
//   WaitingBefore  read the shared position; read the reader's   (d)(e)
//                  slot (its own)
// (a) MultiWriterRingSteps.TheRuleHoldsOverEveryInterleaving: every
//     interleaving of two and three writers, the reader and counts of the
//     bytes waiting at these steps, on rings with a byte area and rings of
//     slots alone (records of no bytes: CheckSlot goes straight to Take, a
//     release frees no bytes) (plugin/util/tests/MultiWriterRingStepsTest.cpp);
// (b) MultiWriterRingSteps.TheRuleHoldsOverTheOrdersX86Allows: the same with
//     each thread's plain stores held in a store buffer as x86 allows (only
//     the compare-and-swap waits for them);
// (c) MultiWriterRing.AWriterBesideAReaderHeldBetweenTheStoresOfItsRelease:
//     the straight path's release held between its stores (a seam) while a
//     writer writes;
// (d) exact on the reader's thread, whose slot does not move meanwhile
//     (beside Pending);
// (e) MultiWriterRing.TheReaderCountsTheRecordsWaitingFromBeforeAMark;
// (f) MultiWriterRingSteps.TheStraightPathsTakeTheMachinesSteps: Write,
//     Release and BytesWaiting run straight through (what the product runs)
//     and stepped (what (a) and (b) search) from the same states, every kind
//     of ring and size class of record, a write met at its exchange and
//     before its second read of the position: the same answers and contents.
//     (It compares what the steps do, not how many accesses they take.)
// On real threads: MultiWriterRing.TwoWritersOnTwoCoresAreNeverRefusedWhileTheRingHasRoom
// (a writer thread and the reader's own writes, each on a core of its own,
// with a byte area and without; ThreadSanitizer too), and a stress, one
// core and several, that counts every refusal against the records waiting
// (bench/plugin/MultiWriterRingStressBench.cpp, the same two writers among
// its runs).
//
// Why a refusal finds the ring full, records of no bytes included: a writer
// refuses only when its second read of the shared position finds the value
// of its first, p. Positions only grow (a repeat needs some 2^32
// reservations), so the position was p from the first read to the second.
// The reader's slot it read between them is one the reader stored after it
// saw the record before that slot published, which its writer published
// after its exchange: that exchange is ordered before the second read, so
// the slot is at most p's. One past p's slot and at most p, it is a whole
// lap less one behind p: every slot but one was reserved and not released
// when it was read, which is full. With a byte area the same holds for the
// reader's byte position.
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
        friend struct MultiWriterRingTestAccess;
        std::atomic<uint32_t> mPublished{0}; // 1 from the writer's fill to the reader's release
    };
    using FillSeam = void (*)(void* context);

    // The largest byte area a ring takes (its positions count two laps of
    // it in 32 bits).
    static constexpr uint32_t kLargestArea = 1u << 30;

    // The byte area in which records of at most `largest` bytes each and
    // `total` bytes in all always fit, wherever the area's end falls among
    // them: at most one run at a time leaves an end unused, shorter than
    // that run.
    static constexpr uint32_t AreaFor(uint32_t total, uint32_t largest)
    {
        return largest > 0 ? total + (largest - 1) : total;
    }

    // Holds at most slots - 1 records (slots at least 2) and a byte area of
    // `bytes` bytes (at most kLargestArea) for theirs.
    CMultiWriterRing(uint32_t slots, uint32_t bytes)
        : mSlots(new Slot[slots]), mSlotCount(slots), mPositions(slots * (UINT32_MAX / slots)),
          mByteCount(bytes < kLargestArea ? bytes : kLargestArea),
          mBytes(mByteCount ? new uint8_t[mByteCount] : nullptr)
    {
    }
    CMultiWriterRing(const CMultiWriterRing&) = delete;
    CMultiWriterRing& operator=(const CMultiWriterRing&) = delete;

    // Writer, any thread: reserves a slot with room for `size` bytes (the
    // slot's `bytes` and `size` set), lets `fill` (Slot&) write the record
    // and its bytes, then publishes it. False, with nothing written, when it
    // does not fit.
    template <class Fill>
    [[nodiscard]] bool Write(uint32_t size, Fill&& fill)
    {
        Reservation reservation(size);
        if (Advance<kToTheEnd>(reservation) == Step::Refused)
            return false;
        if (mFillSeam)
            mFillSeam(mFillSeamContext);
        Slot& slot = Reserved(reservation);
        fill(slot);
        Publish(slot);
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
        Releasing releasing = Releaser(count);
        Advance<kToTheEnd>(releasing);
    }

    // Any thread: a record was reserved and not yet released (it may not be
    // published yet). Exact on the reader's thread, whose position does not
    // move meanwhile; from another thread a reader releasing at the same
    // time can make the answer stale. Its read of the writers' position and
    // a reservation are sequentially consistent: a writer that reserves and
    // then reads a sequentially consistent atomic that the reader's thread
    // writes before asking cannot miss both ways (it reads that write, or
    // the answer is true; the device link's deferred MIDI relies on it).
    bool Pending() const
    {
        return SlotPosition(mWriteState.load(std::memory_order_seq_cst)) % mSlotCount !=
               mRead.load(std::memory_order_acquire);
    }

    // Any thread: the records reserved so far, counted from 0 (a count that
    // starts again at 0 after whole laps of the slots, some 2^32 records): a
    // mark for WaitingBefore.
    uint32_t Reservations() const { return SlotPosition(mWriteState.load(std::memory_order_acquire)); }

    // Reader: how many of the records not released were reserved before
    // `mark` (a count Reservations answered); 0 once the reader passed it.
    uint32_t WaitingBefore(uint32_t mark) const
    {
        // The reader's count: the writers' less what waits, exact on the
        // reader's thread (its slot does not move meanwhile).
        const uint64_t positions = mPositions;
        const uint32_t written = SlotPosition(mWriteState.load(std::memory_order_acquire));
        const uint32_t read = mRead.load(std::memory_order_relaxed);
        const uint32_t index = written % mSlotCount;
        const uint32_t waiting = index >= read ? index - read : mSlotCount - read + index;
        const uint64_t released = (written + positions - waiting) % positions;
        const uint64_t before = (mark + positions - released) % positions;
        return before <= waiting ? uint32_t(before) : 0;
    }

    // Any thread: bytes of the byte area in use (with an end left unused
    // when a run did not fit before it). The reader's position is read
    // first, then the writers': the answer is at least what is in use at
    // its end, and more only by what the reader freed in between (read the
    // other way round, a reader passing the writers' position read before
    // made an almost empty area look full).
    uint32_t BytesWaiting() const
    {
        Counting counting;
        Advance<kToTheEnd>(counting);
        return counting.waiting;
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

    // Tests: called by a writer on the straight path after it found no room
    // and before it reads the shared position again. Set before any writer
    // runs.
    void SetConfirmSeam(FillSeam seam, void* context)
    {
        mConfirmSeam = seam;
        mConfirmSeamContext = context;
    }

    // Tests: called by the reader between two stores of a release (its
    // position past a record's run, the record's mark cleared; the reader's
    // slot is stored last). Set before the reader runs.
    void SetReleaseSeam(FillSeam seam, void* context)
    {
        mReleaseSeam = seam;
        mReleaseSeamContext = context;
    }

private:
    friend struct MultiWriterRingTestAccess;

    // The writers' shared position: the slot write position (high half) and
    // the byte write position (low half). The slot position counts laps of
    // the slots too (the slot is the position modulo the slot count), so a
    // writer delayed between reading the state and its compare-and-swap
    // cannot succeed on a state that came round to the same value after
    // other writers filled and the reader emptied the ring meanwhile. Byte
    // positions count two laps of the area (the offset is the position
    // modulo the area's size), so the distance from the reader's position
    // tells an empty area (0) from a full one (its size).
    static uint64_t Pack(uint32_t position, uint32_t bytes) { return uint64_t(position) << 32 | bytes; }
    static uint32_t SlotPosition(uint64_t state) { return uint32_t(state >> 32); }
    static uint32_t ByteWrite(uint64_t state) { return uint32_t(state); }
    uint32_t Next(uint32_t index) const { return index + 1 == mSlotCount ? 0 : index + 1; }
    uint32_t Offset(uint32_t position) const { return position < mByteCount ? position : position - mByteCount; }
    // Byte positions `from` to `to` apart (0 .. two laps); both below two laps.
    uint32_t Distance(uint32_t from, uint32_t to) const { return to >= from ? to - from : 2 * mByteCount - from + to; }
    uint32_t AdvanceBytes(uint32_t position, uint32_t by) const
    {
        const uint64_t next = uint64_t(position) + by;
        return uint32_t(next >= 2 * uint64_t(mByteCount) ? next - 2 * uint64_t(mByteCount) : next);
    }

    // ---- the steps, one atomic access each
    //
    // Each Advance runs a machine from its next step: that step alone (the
    // default, a scheduler's), or every step to its end (kToTheEnd: Write,
    // Release and BytesWaiting). Each step ends by naming the next one; run
    // to the end, it goes on there at once (the goto beside each name), so
    // the release build runs the steps as straight code (inlined into its
    // caller, which keeps the machine's fields in registers).
    static constexpr bool kToTheEnd = false;

    enum class Step : uint8_t {
        LoadState,  // read the shared position
        CheckSlot,  // read the reader's slot: a free slot at the position read?
        CheckBytes, // read the reader's byte position: room for the run?
        Confirm,    // no room: read the shared position again; unchanged, refuse
        Take,       // compare-and-swap the position read for the one after the record
        Reserved,   // the slot and the run are the writer's (this and the next end it)
        Refused,    // the ring was full when the reader's position was read
    };
    struct Reservation {
        explicit Reservation(uint32_t bytes) : size(bytes) {}
        uint64_t state = 0; // the shared position as last read
        uint32_t size;
        uint32_t index = 0;      // the slot at the position read
        uint32_t start = 0;      // the run's offset in the byte area
        uint32_t bytesAfter = 0; // the byte write position after the run
        Step next = Step::LoadState;
    };

    // A writer's reservation. The room checks compare the shared position
    // read before with the reader's read after it; when they find no room,
    // the position is read once more: when another writer moved it
    // meanwhile, the check is made again on the new one (the reader may have
    // freed room behind it, so a stale position would refuse a record while
    // the ring has room); when it is unchanged, it held when the reader's
    // position was read, and the ring was full then.
    template <bool kOneStep = true>
    [[gnu::always_inline]] Step Advance(Reservation& r)
    {
        switch (r.next) {
        case Step::LoadState:
            r.state = mWriteState.load(std::memory_order_acquire);
            if constexpr (kOneStep)
                return r.next = Step::CheckSlot;
            [[fallthrough]];
        case Step::CheckSlot:
        checkSlot:
            r.index = SlotPosition(r.state) % mSlotCount;
            if (Next(r.index) == mRead.load(std::memory_order_acquire)) {
                if constexpr (kOneStep)
                    return r.next = Step::Confirm;
                goto confirm;
            }
            r.start = 0;
            r.bytesAfter = ByteWrite(r.state);
            if (r.size == 0) {
                if constexpr (kOneStep)
                    return r.next = Step::Take;
                goto take;
            }
            if constexpr (kOneStep)
                return r.next = Step::CheckBytes;
            [[fallthrough]];
        case Step::CheckBytes:
            if (!PlaceRun(r, mBytesRead.load(std::memory_order_acquire))) {
                if constexpr (kOneStep)
                    return r.next = Step::Confirm;
                goto confirm;
            }
            if constexpr (kOneStep)
                return r.next = Step::Take;
            goto take;
        case Step::Confirm:
        confirm: {
            if constexpr (!kOneStep)
                if (mConfirmSeam)
                    mConfirmSeam(mConfirmSeamContext);
            const uint64_t now = mWriteState.load(std::memory_order_acquire);
            if (now == r.state)
                return r.next = Step::Refused;
            r.state = now;
        }
        checkAgain: // on the position read last
            if constexpr (kOneStep)
                return r.next = Step::CheckSlot;
            goto checkSlot;
        case Step::Take:
        take: {
            if (mReserveSeam)
                mReserveSeam(mReserveSeamContext);
            const uint32_t position = SlotPosition(r.state);
            const uint32_t nextPosition = position + 1 == mPositions ? 0 : position + 1;
            // A failed exchange reads the position: check again on it. (The
            // exchange takes a local, so that the reservation's fields can
            // stay in registers. Sequentially consistent for Pending: on x86
            // the same locked exchange.)
            uint64_t expected = r.state;
            if (mWriteState.compare_exchange_weak(expected, Pack(nextPosition, r.bytesAfter),
                                                  std::memory_order_seq_cst, std::memory_order_acquire))
                return r.next = Step::Reserved;
            r.state = expected;
            goto checkAgain;
        }
        case Step::Reserved:
        case Step::Refused:
            break;
        }
        return r.next;
    }

    // Where the reservation's run goes, given the reader's byte position:
    // whole, at the write offset, or at 0 when it does not fit before the
    // end (the end left unused counts as used). False when it does not fit.
    bool PlaceRun(Reservation& r, uint32_t read) const
    {
        const uint32_t write = ByteWrite(r.state);
        const uint32_t used = Distance(read, write);
        if (r.size > mByteCount || used > mByteCount) // too large, or a position read before the reader's
            return false;
        const uint32_t offset = Offset(write);
        const uint32_t skip = r.size <= mByteCount - offset ? 0 : mByteCount - offset;
        if (uint64_t(used) + skip + r.size > mByteCount)
            return false;
        r.start = skip ? 0 : offset;
        r.bytesAfter = AdvanceBytes(write, skip + r.size);
        return true;
    }

    // The reserved slot, its `bytes` and `size` set for the writer's fill.
    Slot& Reserved(const Reservation& r)
    {
        Slot& slot = mSlots[r.index];
        slot.bytes = r.size > 0 ? mBytes.get() + r.start : nullptr;
        slot.size = r.size;
        return slot;
    }
    static void Publish(Slot& slot) { slot.mPublished.store(1, std::memory_order_release); }

    // ---- the reader's release

    enum class Stage : uint8_t {
        NextRecord, // read the next record's mark: published, and one still to free?
        FreeBytes,  // store the byte position past its run (and the end left before it)
        FreeSlot,   // clear its mark
        StoreRead,  // hand the freed slots to the writers
        Done,
    };
    struct Releasing {
        uint32_t read;  // the next slot to free
        uint32_t count; // records still to free
        Stage next;
    };
    Releasing Releaser(uint32_t count) const { return {mRead.load(std::memory_order_relaxed), count, Stage::NextRecord}; }

    // Tests: the release's seam, between two of its stores (the straight
    // path's; a scheduler stops between any two steps anyway).
    template <bool kOneStep>
    void BetweenReleaseStores()
    {
        if constexpr (!kOneStep)
            if (mReleaseSeam)
                mReleaseSeam(mReleaseSeamContext);
    }

    template <bool kOneStep = true>
    [[gnu::always_inline]] Stage Advance(Releasing& r)
    {
        switch (r.next) {
        case Stage::NextRecord:
        nextRecord:
            if (r.count == 0 || !mSlots[r.read].mPublished.load(std::memory_order_acquire)) {
                if constexpr (kOneStep)
                    return r.next = Stage::StoreRead;
                goto storeRead;
            }
            if constexpr (kOneStep)
                return r.next = Stage::FreeBytes;
            [[fallthrough]];
        case Stage::FreeBytes: {
            const Slot& slot = mSlots[r.read];
            if (slot.size > 0) {
                // The run starts at the reader's offset, or at 0 after the end
                // its writer left unused.
                const uint32_t read = mBytesRead.load(std::memory_order_relaxed);
                const uint32_t start = uint32_t(slot.bytes - mBytes.get());
                const uint32_t readOffset = Offset(read);
                const uint32_t gap = start >= readOffset ? start - readOffset : mByteCount - readOffset + start;
                mBytesRead.store(AdvanceBytes(read, gap + slot.size), std::memory_order_release);
                BetweenReleaseStores<kOneStep>();
            }
            if constexpr (kOneStep)
                return r.next = Stage::FreeSlot;
        }
            [[fallthrough]];
        case Stage::FreeSlot:
            mSlots[r.read].mPublished.store(0, std::memory_order_relaxed);
            BetweenReleaseStores<kOneStep>();
            r.read = Next(r.read);
            --r.count;
            if constexpr (kOneStep)
                return r.next = Stage::NextRecord;
            goto nextRecord;
        case Stage::StoreRead:
        storeRead:
            mRead.store(r.read, std::memory_order_release);
            return r.next = Stage::Done;
        case Stage::Done:
            break;
        }
        return r.next;
    }

    // ---- counting the bytes waiting

    struct Counting {
        uint32_t read = 0;
        bool readLoaded = false;
        uint32_t waiting = 0;
    };
    // True once `waiting` holds the answer.
    template <bool kOneStep = true>
    bool Advance(Counting& c) const
    {
        if (!c.readLoaded) {
            c.read = mBytesRead.load(std::memory_order_acquire);
            c.readLoaded = true;
            if constexpr (kOneStep)
                return false;
        }
        const uint32_t used = mByteCount ? Distance(c.read, ByteWrite(mWriteState.load(std::memory_order_acquire))) : 0;
        c.waiting = used < mByteCount ? used : mByteCount;
        return true;
    }

    std::unique_ptr<Slot[]> mSlots;
    const uint32_t mSlotCount;
    const uint32_t mPositions; // write positions before they start again at 0: whole laps of the slots
    const uint32_t mByteCount;
    std::unique_ptr<uint8_t[]> mBytes;
    std::atomic<uint64_t> mWriteState{0}; // reserved by the writers
    std::atomic<uint32_t> mRead{0};       // released by the reader
    std::atomic<uint32_t> mBytesRead{0};  // released by the reader: a byte position
    FillSeam mFillSeam = nullptr;
    void* mFillSeamContext = nullptr;
    FillSeam mReserveSeam = nullptr;
    void* mReserveSeamContext = nullptr;
    FillSeam mConfirmSeam = nullptr;
    void* mConfirmSeamContext = nullptr;
    FillSeam mReleaseSeam = nullptr;
    void* mReleaseSeamContext = nullptr;
};
