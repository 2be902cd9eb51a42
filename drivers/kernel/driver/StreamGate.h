#pragma once
// The device's stream gate: stream control (start, stop, suspend, resume,
// the settings a configuration writes, the pipes termination forgets) and
// every transfer completion that touches stream state run inside it, one at
// a time, as a kext's work-loop gate serialises them.
//
// Recursive: a completion that finds the stream broken stops it inside the
// gate it holds. A holder that waits for the bus (a sleep while aborted
// transfers come back, a synchronous request) opens the gate for the wait
// (`sleep`, `Opened`), as a gate's command sleep does: the completions it
// waits for are delivered on the bus's thread and need the gate. Entering
// allocates nothing and logs nothing; a blocked entrant waits on the host
// clock (IOLock), so a holder may sleep.
#include "drivers/kernel/support/KernelNamespace.h"
#include "platform/iokit/kernel/IOLib.h"

#include <atomic>
#include <cstdint>
#include <thread>

TALVO_KERNEL_BEGIN

class StreamGate {
public:
    StreamGate();
    ~StreamGate();
    StreamGate(const StreamGate&) = delete;
    StreamGate& operator=(const StreamGate&) = delete;

    void enter();
    void exit();
    bool heldHere() const;
    // Sleeps with the gate opened when this thread holds it.
    void sleep(uint32_t ms);

    // Holds the gate for its lifetime (none for a completion without device).
    class Held {
    public:
        explicit Held(StreamGate& gate) : Held(&gate) {}
        explicit Held(StreamGate* gate) : mGate(gate)
        {
            if (mGate)
                mGate->enter();
        }
        ~Held()
        {
            if (mGate)
                mGate->exit();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        StreamGate* mGate;
    };

    // Opens the gate for its lifetime when this thread holds it (at any
    // depth) and enters it again at the same depth afterwards.
    class Opened {
    public:
        explicit Opened(StreamGate& gate);
        ~Opened();
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;

    private:
        StreamGate& mGate;
        uint32_t mDepth = 0;
    };

private:
    IOLock* mLock = nullptr;
    std::atomic<std::thread::id> mOwner{};
    uint32_t mDepth = 0; // written by the holder only
};

TALVO_KERNEL_END
