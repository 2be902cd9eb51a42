#pragma once
// The recall's fence against the host's MIDI on its way into the model.
// A message the host sends that the model decodes goes to the synthesizer
// (or the controller filter, which sends it) first and into the incoming
// ring after it. A recall item built from the model in between lacks the
// message's value; sent after the message it leaves the older value on the
// synthesizer, while the model, once it decodes the message, holds the
// host's. What a decode's pass sends (a soft knob's destination, a value
// sent again) is held back by the same rule, with the pass's values for the
// item (CRemoteDevice::processIncomingEvents).
//
// The rule: the recall sends an item built from the model only when every
// message that reached the synthesizer before the item is in the model the
// item was built from. After decoding what waits in the ring, the recall
// asks `clear`: with a host message between the synthesizer and the ring,
// or any message still in the ring (written after the decode, or reserved
// and not yet written), the item waits for the next idle step. A host
// message that sets out after `clear` may still reach the synthesizer
// before the item does: when one did (`overtaken`), the item is sent again
// from the next idle step, built anew from the model that then holds it.
// RecallFenceTest plays every interleaving of two host messages with one
// item.
//
// Host side (any thread): `setOut` before the message goes towards the
// synthesizer, `arrived` once its entry in the ring is written (or the ring
// refused it), each exactly once per message. Recall side: one thread.
// Lock-free; nothing allocates or waits.
#include <atomic>
#include <cstdint>
#include <optional>

class CRecallFence {
public:
    void setOut() { mSetOut.fetch_add(1, std::memory_order_seq_cst); }
    void arrived() { mArrived.fetch_add(1, std::memory_order_seq_cst); }

    // After the decode: the moment to build the item at, or none when it
    // must wait. `ringPending()` answers whether the ring holds an entry not
    // yet taken; it is asked after the counts are read, so that a message
    // that arrived before that reading is seen in the ring.
    template <class RingPending>
    std::optional<uint64_t> clear(const RingPending& ringPending) const
    {
        // Equal counts: none was on its way (one that sets out meanwhile is
        // `overtaken`'s).
        const uint64_t arrived = mArrived.load(std::memory_order_seq_cst);
        const uint64_t setOut = mSetOut.load(std::memory_order_seq_cst);
        if (arrived != setOut || ringPending())
            return std::nullopt;
        return setOut;
    }

    // After the item went out: whether a host message set out since
    // `moment` (it may have reached the synthesizer before the item).
    bool overtaken(uint64_t moment) const { return mSetOut.load(std::memory_order_seq_cst) != moment; }

private:
    std::atomic<uint64_t> mSetOut {0};
    std::atomic<uint64_t> mArrived {0};
};
