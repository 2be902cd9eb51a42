#pragma once
// The host's values that found the model's gate taken, and what the host
// reads back of each slot meanwhile. Any thread offers a value (the host's
// threads: a VST 3 host sets one slot from its UI thread and its audio
// thread); the thread that next holds the gate takes them in slot order and
// applies them. Fixed in size: offering allocates nothing and never waits,
// and a slot waits at most once, so nothing is ever dropped.
//
// Per slot: the waiting word (the value's float, the low 31 bits of the
// host's moment when it was set, by which a copy of a report is judged and
// which the taker widens again, and whether a take claimed it), a mark for
// the taker, and the read-back word (the value the host read or set last,
// whether a value of the host's waits, and a count of the offers that
// marked it so).
//
// The rule: a value the host sets arrives where its waiting word is stored;
// of the values offered before a take reads the slot, the one stored last is
// applied, and while one waits the host reads back that one (the read-back
// word only says that one waits), so what is read back and what is applied
// are one value however the host's threads interleave. An offer stores its
// waiting word, then marks the read-back as waiting (only for a slot that
// holds an instance: an empty one reads back what it read, 0.5), then marks
// the slot for the taker. The taker takes the marks; for each slot it reads
// the read-back word, then claims the waiting word (a word claimed already
// was applied by an earlier take: an offer stored before that take and
// marked after it), applies it, and settles the read-back to what the model
// took only while the read-back word is the one it read: an offer that
// marked it waiting meanwhile is marked for the next take, which settles
// it. Nothing else ends a waiting read-back, so it never outlives its value.
//
// | path                           | who                 | the read-back                 | test (VSTAutomationTest unless named)      |
// |--------------------------------|---------------------|-------------------------------|--------------------------------------------|
// | an offer, the gate taken       | any thread          | waits: the value stored last  | AHostValueThatFindsTheGateTakenIsApplied-  |
// |                                |                     |                               | ByItsNextHolder                            |
// | two offers interleaved         | two host threads    | the one stored last: applied  | TwoHostThreadsSettingASlotWhileTheModelIs- |
// |                                |                     | and read back                 | BusyReadBackWhatItTook                     |
// | an offer to an empty slot      | any thread          | stays (0.5); the value is     | RestoreWhilePlayingTest.AHostValueDuring-  |
// |                                |                     | applied to what the slot holds| ARestoreIsAppliedWhenItEnds                |
// |                                |                     | when taken                    |                                            |
// | the take                       | the gate's holder   | what the model took, unless   | AHostValueThatFindsTheGateTakenIsApplied-  |
// |                                |                     | offered again meanwhile       | ByItsNextHolder; RestoreWhilePlayingTest.  |
// |                                |                     |                               | ANaNTheHostSetWhileTheModelWasBusyIsNot-   |
// |                                |                     |                               | ReadBackEverAfter                          |
// | a value applied at once        | the gate's holder   | what the model took, unless a | TwoHostThreadsSettingASlotWhileTheModelIs- |
// |                                | (a visit)           | value waits (applied after it)| BusyReadBackWhatItTook (the later value)   |
// | a read inside the gate, a load | the gate's holder   | the instance's value, unless  | HostRestore.AValueSetDuringAnotherThreads- |
// |                                |                     | a value waits                 | ReadReadsBackAsSet (plugin/core)           |
// | assigned, emptied              | the gate's holder   | the slot's new value (a value | RestoreWhilePlayingTest.AHostValueDuring-  |
// |                                |                     | waiting is applied to it by   | ARestoreIsAppliedWhenItEnds                |
// |                                |                     | the next take)                |                                            |
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class CDeferredHostValues {
public:
    // The moment's bits a waiting value keeps (CReportCopies::widen).
    static constexpr int kMomentBits = 31;

    explicit CDeferredHostValues(int slots);

    // Any thread, the gate taken: the value waits for the next take; `shown`
    // (the slot holds an instance): read back until it is applied. `stored`
    // runs once the value is stored, before it is marked (a test's seam).
    template <class Stored>
    void offer(int slot, float value, uint64_t setAt, bool shown, const Stored& stored)
    {
        if (!valid(slot))
            return;
        mWaiting[slot].store(waitingWord(value, setAt), std::memory_order_seq_cst);
        stored();
        if (shown)
            markWaiting(slot);
        mMarks[slot / 64].fetch_or(uint64_t(1) << (slot % 64), std::memory_order_seq_cst);
        mAny.store(true, std::memory_order_seq_cst);
    }
    bool any() const { return mAny.load(std::memory_order_acquire); }

    // What the host reads back while the gate is taken (any thread).
    float readBack(int slot) const;
    // The gate's holder: the slot's value as assigned or emptied.
    void set(int slot, float value);
    // The gate's holder: what a read inside the gate (or a load) found in
    // the instance, kept unless a value waits.
    void found(int slot, float value);
    // The gate's holder, before it applies a value at once: the read-back
    // word `applied` settles.
    uint64_t before(int slot) const { return valid(slot) ? mReadBack[slot].load(std::memory_order_seq_cst) : 0; }
    // The value applied at once is `value` in the model: read back, unless a
    // value waits (applied after it) or an offer marked it since `before`.
    void applied(int slot, uint64_t before, float value);

    // The gate's holder: for every slot offered since the last take, calls
    // apply(slot, value, setAt) with the value stored last (unless an
    // earlier take applied it; then current(slot)); each answers
    // std::optional<float>, what the model holds (none for an empty slot).
    template <class Apply, class Current>
    void take(const Apply& apply, const Current& current)
    {
        if (!mAny.exchange(false, std::memory_order_seq_cst))
            return;
        for (int word = 0; word < mWords; ++word) {
            for (uint64_t marks = mMarks[word].exchange(0, std::memory_order_seq_cst); marks; marks &= marks - 1) {
                const int slot = word * 64 + __builtin_ctzll(marks);
                const uint64_t readBack = mReadBack[slot].load(std::memory_order_seq_cst);
                uint64_t waiting = 0;
                const std::optional<float> held = claim(slot, waiting)
                                                      ? apply(slot, valueOf(waiting), momentOf(waiting))
                                                      : current(slot);
                settle(slot, readBack, held);
            }
        }
    }

private:
    // The waiting word: the moment's low 31 bits, the float's bits, and
    // whether a take claimed it (bit 0).
    static constexpr uint64_t kClaimed = 1;
    // The read-back word: the float's bits in the high half, the count of
    // the offers that marked it waiting (bits 1-31), and whether a value of
    // the host's waits (bit 0).
    static constexpr uint64_t kWaits = 1;
    static constexpr uint64_t kOffer = 2;
    static constexpr uint64_t kCount = 0xFFFFFFFEu;

    static uint32_t bitsOf(float value);
    static float floatOf(uint32_t bits);
    static uint64_t waitingWord(float value, uint64_t setAt);
    static float valueOf(uint64_t waiting) { return floatOf(uint32_t(waiting >> 1)); }
    static uint32_t momentOf(uint64_t waiting) { return uint32_t(waiting >> 33); }
    static uint64_t readBackWord(float value, uint64_t count) { return uint64_t(bitsOf(value)) << 32 | (count & kCount); }
    bool valid(int slot) const { return slot >= 0 && slot < mSlots; }
    void markWaiting(int slot);
    // Claims the slot's waiting word for this take; false when an earlier
    // take claimed it.
    bool claim(int slot, uint64_t& waiting);
    // Ends the wait the taker read as `seen` with what the model holds.
    void settle(int slot, uint64_t seen, std::optional<float> held);

    int mSlots;
    int mWords;
    std::unique_ptr<std::atomic<uint64_t>[]> mWaiting;
    std::unique_ptr<std::atomic<uint64_t>[]> mReadBack;
    std::unique_ptr<std::atomic<uint64_t>[]> mMarks; // one bit per slot
    std::atomic<bool> mAny {false};
};
