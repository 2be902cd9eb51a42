#pragma once
// The one MIDI client attached to a MIDI block: attaching resets the block's
// output queues, input rings and output counter; the parsers and read
// completions wake the client when input is stored. The vendor port and the
// raw-MIDI transport each keep one.
//
// Rule: the link's one word is the attached client, none, or "busy" while
// an attach or a detach is under way; each takes the word in one step
// (compare-and-swap) before it does its work and publishes the end state
// after. So of two attaches one is refused, whichever comes first; a detach
// meeting an attach under way finds nothing to detach (as if it came
// first); of two detaches (or a detach and a close) one releases the client.
// Completions read the word without a lock and see "busy" as no client.
//
// A wake-up holds the link while it uses the client: it counts itself in
// before it reads the word and out once the client is signalled. A detach
// (or `take`) that took the word waits until no wake-up is counted before
// it releases the client, so a completion never signals a client (or its
// semaphore) that a close meanwhile freed. The count and the word are
// sequentially consistent: a wake-up either reads "busy" (and touches
// nothing) or is counted when the detach looks.
#include "drivers/kernel/driver/MidiSharedBlock.h"

#include <atomic>
#include <cstdint>

class MidiUserClientTalvo;

TALVO_KERNEL_BEGIN

class MidiClientLink {
public:
    enum class Attach { Attached, NoBlock, Busy };

    // Retains and remembers the client (a null client attaches nothing).
    Attach attach(MidiSM* block, MidiUserClientTalvo* client);
    // Only the attached client detaches; the rings are closed.
    void detach(MidiSM* block, MidiUserClientTalvo* client);
    // Takes the client whatever it is, for the caller to release (the end
    // of the block's owner, when no request runs).
    MidiUserClientTalvo* take();
    // Signals the attached client, if any, holding the link meanwhile.
    void wake();
    // The attached client, for a look only: nothing may be called on it
    // (it may be released at any moment); `wake` is the way to reach it.
    MidiUserClientTalvo* client() const;

private:
    static MidiUserClientTalvo* busy() { return reinterpret_cast<MidiUserClientTalvo*>(uintptr_t(1)); }
    // After the word was taken: no wake-up still holds the old client.
    void waitForWakes() const;

    std::atomic<MidiUserClientTalvo*> mClient{nullptr};
    std::atomic<uint32_t> mWakes{0};
};

TALVO_KERNEL_END
