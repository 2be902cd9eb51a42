#pragma once
// What answers a part's edit-buffer request: the patch of the bank cache,
// or the synthesizer's reply. Either stands for the part's edit buffer as
// the bank or program change that started the request left it, not for a
// new change: it is just older than that change (and than what the change
// set itself, a load's patch beside its bank and program) and newer than
// everything before it, so a change that reached the model after it (the
// panel's knob, the host's value or MIDI, a load, an edit) keeps its value.
// And the synthesizer is owed the part's patch as the model then holds it
// (its locked sections kept): the cache's patch, and a reply merged with
// locked sections, are not sent as they are, which would put older values
// back over the later changes the synthesizer took already. Any thread
// marks (a reply arrives on the thread that delivers the synthesizer's
// MIDI); the idle step takes. Lock-free, fixed in size.
//
// The rule, per part (P: the part's newest bank or program change):
//
// | event                             | what it carries or causes                  | test                             |
// |-----------------------------------|--------------------------------------------|----------------------------------|
// | the request goes out (no cache)   | its answer is awaited, just below P        | ArrivalOrder.AChangeAfterThe-    |
// |                                   |                                            | SynthesizerBuiltItsEditBuffer-   |
// |                                   |                                            | ReplyStays                       |
// | the synthesizer's edit-buffer dump| decoded just below P (the first one after  | the same; RemoteDeviceRigTest.   |
// | for the part, awaited             | the request; a later one is its own news); | AChangeJustAfterAProgramChange-  |
// |                                   | merged with locks: not sent back as it is, | OutlivesItsEditBuffer            |
// |                                   | the patch is owed                          |                                  |
// | the bank cache's patch            | decoded at once just below P; the patch is | RemoteDeviceRigTest.AChangeJust- |
// |                                   | owed                                       | AfterAProgramChangeOutlives...   |
// | an owed patch                     | the idle step sends the part's patch as the| the two above (the synthesizer   |
// |                                   | model has it, as the recall sends a patch  | ends on the later change)        |
// |                                   | (after what arrived is decoded, behind the |                                  |
// |                                   | recall's fence; again when overtaken);     |                                  |
// |                                   | dropped once a change newer than P came    | ArrivalOrder.AProgramChangeIs-   |
// |                                   | (its own answer owes the patch again)      | NotUndoneOnTheSynthesizer...     |
// | a program change (either side)    | drops the part's values waiting in the     | GeneratedOrder.* (a program      |
// |                                   | controller filter (older than the patch it | change, then values)             |
// |                                   | loads); after it the recall leaves out the |                                  |
// |                                   | part's patch of an earlier load, and a     | ArrivalOrder.AProgramChangeIs-   |
// |                                   | decode's pass does not send a value of the | NotUndoneOnTheSynthesizer...     |
// |                                   | part's patch older than it                 |                                  |
#include "plugin/model/Parameter.h"

#include <atomic>
#include <cstdint>

class CEditBufferAnswers {
public:
    static constexpr int kParts = CParameter::kParts;
    static_assert(kParts <= 32, "a part's owed patch is one bit of a 32-bit word");

    // The request for the part's edit buffer went out: its answer carries
    // `order` (the part's newest bank or program change; 0: none known).
    void expect(int part, uint64_t order)
    {
        if (valid(part))
            mAwaited[part].store(order == 0 ? kUnordered : order, std::memory_order_release);
    }
    // An edit-buffer dump of the synthesizer for the part arrived: whether
    // it answers a request (taken), and the order it carries (0: none, it
    // is numbered as it arrives).
    [[nodiscard]] bool answered(int part, uint64_t& order)
    {
        if (!valid(part))
            return false;
        const uint64_t awaited = mAwaited[part].exchange(0, std::memory_order_acq_rel);
        order = awaited == kUnordered ? 0 : awaited;
        return awaited != 0;
    }
    // The synthesizer went: no answer comes.
    void forget()
    {
        for (std::atomic<uint64_t>& awaited : mAwaited)
            awaited.store(0, std::memory_order_release);
        mOwed.store(0, std::memory_order_release);
    }
    bool awaited(int part) const { return valid(part) && mAwaited[part].load(std::memory_order_acquire) != 0; }
    // The synthesizer is owed the part's patch as the model has it, after
    // the answer for the part's bank or program change `newest`.
    void owe(int part, uint64_t newest)
    {
        if (!valid(part))
            return;
        mOwedAt[part].store(newest, std::memory_order_relaxed);
        mOwed.fetch_or(1u << part, std::memory_order_release);
    }
    // The change whose answer owes the part's patch: a newer one replaced
    // it on the synthesizer, and its own answer owes the patch again.
    uint64_t owedAt(int part) const { return valid(part) ? mOwedAt[part].load(std::memory_order_relaxed) : 0; }
    // The parts owed their patch, taken (the idle step owes again what it
    // could not send yet).
    uint32_t takeOwed() { return mOwed.exchange(0, std::memory_order_acquire); }

private:
    // An answer awaited without an order of its own: it is decoded as it
    // arrives.
    static constexpr uint64_t kUnordered = ~uint64_t(0);
    static bool valid(int part) { return part >= 0 && part < kParts; }

    std::atomic<uint64_t> mAwaited[kParts] {};
    std::atomic<uint32_t> mOwed {0};
    std::atomic<uint64_t> mOwedAt[kParts] {};
};
