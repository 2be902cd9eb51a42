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
//
// "Before" is the order in which the link hands messages to the synthesizer,
// and `overtaken` is asked once the item is handed to the link, which from
// then on keeps it ahead of the host's later messages: the item waits in
// the link's deferred buffer for the next drain, and the host's thread,
// though it holds the MIDI role, sends nothing at once while a message
// waits there; its message goes behind the item (TalvoDeviceObject::
// SendMidiEvent). A host message `overtaken` does not see set out after the
// item was handed over; the fence's counts, the deferred buffer's
// reservation and the link's question whether something waits there are
// sequentially consistent, so the link then sees the item waiting
// (plugin/devicelink/DeferredMidiBuffer.h). RecallFenceTest plays every
// interleaving of two host messages with one item and the drain that hands
// the item to the synthesizer.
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

    // After the item was handed to the link: whether a host message set out
    // since `moment` (it may have reached the synthesizer before the item).
    bool overtaken(uint64_t moment) const { return mSetOut.load(std::memory_order_seq_cst) != moment; }

private:
    std::atomic<uint64_t> mSetOut {0};
    std::atomic<uint64_t> mArrived {0};
};
