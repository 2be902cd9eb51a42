#pragma once
// The one MIDI client attached to a MIDI block: attaching resets the block's
// output queues, input rings and output counter; the parsers and read
// completions wake the client when input is stored. The vendor port and the
// raw-MIDI transport each keep one.
#include "drivers/kernel/driver/MidiSharedBlock.h"

#include <atomic>

class MidiUserClientTalvo;

TALVO_KERNEL_BEGIN

class MidiClientLink {
public:
    enum class Attach { Attached, NoBlock, Busy };

    // Retains and remembers the client (a null client attaches nothing).
    Attach attach(MidiSM* block, MidiUserClientTalvo* client);
    // Only the attached client detaches; the rings are closed.
    void detach(MidiSM* block, MidiUserClientTalvo* client);
    // Releases the client whatever it is (the end of the block's owner).
    MidiUserClientTalvo* take();
    void wake() const;
    MidiUserClientTalvo* client() const { return mClient.load(std::memory_order_acquire); }

private:
    // Set by the client's requests, read by completions.
    std::atomic<MidiUserClientTalvo*> mClient{nullptr};
};

TALVO_KERNEL_END
