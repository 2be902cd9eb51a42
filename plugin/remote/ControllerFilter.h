#pragma once
// Thins the controller and parameter streams the host's audio thread sends to
// the synthesizer: each (page, channel, number) slot goes out at once on its
// first change, then at most once per tick while it keeps changing, always
// with its newest value; a slot that stays quiet for a whole tick leaves the
// pending list. Thinned events go out as USB MIDI packets on cable 2.
//
// Pages: the five parameter pages of the synthesizer's 11-byte parameter
// SysEx (page byte 0x6E to 0x72). Control changes share page 2 and
// polyphonic key pressure page 3, so a parameter sent once as SysEx and
// once as a channel message shares one slot.
//
// Threads: `take` runs on the host's audio thread, `emit` where the device
// link services its MIDI (the audio thread, or idle while the host is
// silent), `dropChannel` on any thread that passes a whole patch, `passedBy`
// on any thread that sends a message past the filter. They meet
// only in the lock-free hand-over (ControllerHandOver.h): `take` offers the
// slot's newest value there, `emit` files what was offered into the pending
// list, which only the emitting side touches. Everything is fixed in size:
// nothing allocates, nothing waits. One thread takes at a time, one emits at
// a time.
#include "plugin/remote/ControllerHandOver.h"

#include <cstdint>

class CControllerFilter {
public:
    static constexpr int kPages = 5;
    static constexpr int kChannels = 16;
    static constexpr int kNumbers = 128;
    static constexpr int kSlots = kPages * kChannels * kNumbers;
    static_assert(kSlots == CControllerHandOver::kSlots && kChannels == CControllerHandOver::kChannels);
    static constexpr long kPacketBufferBytes = 824;

    enum class Result { kSendNow, kTaken };

    // Where a walk's packets go; false when the writer refused them.
    class Writer {
    public:
        [[nodiscard]] virtual bool writePackets(unsigned char* bytes, unsigned long count) = 0;

    protected:
        ~Writer() = default;
    };

    CControllerFilter();

    // Files a message into its slot (kTaken) or answers that it is no
    // thinnable message (kSendNow). Audio thread.
    Result take(const unsigned char* bytes, unsigned long length, int cable);
    // One walk of the pending list at tick `now`, at most `maximum` bytes;
    // answers the bytes handed to the writer. The slots of a buffer the
    // writer refused are sent again, alone and in their order, by the next
    // walk, each with its newest value unless a value sent past the filter
    // or a patch outdated it. MIDI service.
    long emit(long maximum, uint64_t now, Writer& writer);
    // At the close: every value the filter still holds goes out in this
    // walk, whatever its tick (a value sent lately and changed since does
    // not wait for it), at most `maximum` bytes; answers the bytes handed
    // to the writer, 0 once nothing is held. Refused buffers and stale
    // values as for `emit`. MIDI service.
    long release(long maximum, uint64_t now, Writer& writer);
    // The flush's mark: the number of the last value taken so far (any
    // thread).
    uint32_t mark() const { return mHandOver.offers(); }
    // Slots that hold a value taken up to `mark` which has not gone out,
    // nor a newer value of theirs (a value a message past the filter or a
    // patch outdated counts as gone). As of the last walk: the flush asks
    // right after one. MIDI service.
    long heldUpTo(uint32_t mark) const;
    // Forgets the pending values of one channel that a patch of the part
    // sets, which passed: those of pages A to C (a single dump carries
    // them), apart from the performance controllers (no part of a patch).
    // Pages D and E (the part's multi settings; the device's on channel 0)
    // and polyphonic pressure wait on: the patch does not carry them. Any
    // thread; values taken after it are kept.
    void dropChannel(int channel);
    // A message that goes to the synthesizer past the filter (another
    // thread's, or during the initial sync): a value of its slot taken
    // before it is older and is not sent. Any thread; nothing for a message
    // the filter does not take.
    void passedBy(const unsigned char* bytes, unsigned long length);

    // Test seam: runs inside `emit` between filing the drops and taking the
    // offered values, so that a test can drop and take at that point.
    using EmitSeam = void (*)(void* context);
    void setEmitSeam(EmitSeam seam, void* context)
    {
        mEmitSeam = seam;
        mEmitSeamContext = context;
    }

    // The slot a message is filed under (as `take` classifies it), or -1
    // for a message the filter does not take.
    static int slotOf(const unsigned char* bytes, unsigned long length);

    // Emitting side: nothing offered, nothing pending.
    bool empty() const { return mFirst == nullptr && !mHandOver.waiting(); }
    unsigned char lastValue(int page, int channel, int number) const
    {
        return mLastValues[page][channel][number].load(std::memory_order_relaxed);
    }

private:
    struct Slot {
        unsigned char page;
        unsigned char channel;
        unsigned char number;
        unsigned char value;
        int32_t cable;
        uint64_t dueTick; // 0: not sent in this run
        Slot* next;
        Slot* previous;
        unsigned char dirty;
        unsigned char listed;
        // The channel's drop count when the value was offered: a drop
        // clears only values offered before it.
        uint32_t dropCount;
        // The slot's count of values sent past the filter when the value
        // was offered: one sent past later makes it stale.
        uint16_t passedCount;
        // While dirty: the number of the oldest value taken since the slot
        // last went out (its newest value goes out for all of them).
        uint32_t since;
    };

    [[nodiscard]] static bool classify(const unsigned char* bytes, unsigned long length, int& page, int& channel, int& number,
                         int& value);
    static int slotIndex(int page, int channel, int number) { return (page * kChannels + channel) * kNumbers + number; }
    Slot& slot(int page, int channel, int number) { return mSlots[slotIndex(page, channel, number)]; }
    // Whether a waiting value of the page and number stays when a patch of
    // its channel passes (the patch does not set it).
    static bool survivesPatch(int page, int number);
    // One walk of the pending list; `held` sends every outstanding value
    // whatever its tick and leaves quiet slots listed.
    long walk(long maximum, uint64_t now, Writer& writer, bool held);
    // A value sent past the filter since the slot's value was offered.
    bool stale(const Slot& slot) const;
    // Emitting side: the drops raised since the last walk, then every value
    // offered since, into the pending list.
    void applyDrops();
    // Clears the channel's pending values offered before drop `drops`.
    void dropPending(int channel, uint32_t drops);
    void takeOffered();
    void file(Slot& slot, const CControllerHandOver::Value& value);
    void append(Slot& slot);
    void remove(Slot& slot);
    // A list found inconsistent is logged and emptied (its values are lost,
    // nothing else).
    void listBroken(bool root);
    // Packets of the slot at the end of the buffer; 0 when they do not fit.
    long writePackets(const Slot& slot, long used, long limit);
    // Whether the slot holds a value to send; a value sent past the filter
    // since it was offered clears it.
    bool outstanding(Slot& slot);
    // Writes the slot's value into the buffer as the `built`-th slot and
    // marks it sent; answers its size, 0 when it does not fit.
    long put(Slot& slot, long used, long limit, uint64_t now, int& built);

    CControllerHandOver mHandOver;
    std::atomic<unsigned char> mLastValues[kPages][kChannels][kNumbers] = {};
    // The emitting side's own.
    Slot mSlots[kSlots];
    Slot* mFirst = nullptr;
    Slot* mLast = nullptr;
    uint32_t mDropsApplied[kChannels] = {};
    unsigned char mPacketBuffer[kPacketBufferBytes];
    // The slots of the last buffer, in buffer order (a slot's packets take
    // at least 4 bytes), and how many of them the writer refused (0: none).
    // A refused buffer is rebuilt from its slots rather than kept as bytes,
    // so that a value outdated since is left out.
    uint16_t mBuilt[kPacketBufferBytes / 4];
    int mRefused = 0;
    EmitSeam mEmitSeam = nullptr;
    void* mEmitSeamContext = nullptr;
};
