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
//
// Shared: the device and each of its request blocks hold a reference, so a
// completion can enter the gate of a device that has gone. The device's end
// orphans its blocks inside the gate, so a completion that finds its block
// not orphaned there has its device until it leaves (`Completion`).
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

    // A gate on the heap with one reference; null when out of memory.
    [[nodiscard]] static StreamGate* create();
    void retain();
    // The last release deletes a gate made by `create`.
    void release();

    void enter();
    void exit();
    bool heldHere() const;
    // Sleeps with the gate opened when this thread holds it.
    void sleep(uint32_t ms);

    // The device's end, inside the gate, after orphaning its blocks: waits
    // (the gate opened) until no completion that found its block live is
    // still in the device's code (one may have opened the gate for a wait).
    void waitForCompletions();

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

    // A transfer completion's passage: keeps its block's gate alive and held
    // for its lifetime (the block may go, with its reference, meanwhile).
    // Once the block is found not orphaned, `reachesDevice` counts the
    // passage until it ends, which the device's end waits for.
    class Completion {
    public:
        explicit Completion(StreamGate* gate);
        ~Completion();
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;
        void reachesDevice();

    private:
        StreamGate* mGate;
        bool mCounted = false;
    };

    // A counted reference on a gate (none while null), as a request block
    // keeps its device's gate.
    class Reference {
    public:
        Reference() = default;
        ~Reference() { set(nullptr); }
        Reference(const Reference&) = delete;
        Reference& operator=(const Reference&) = delete;
        void set(StreamGate* gate)
        {
            if (gate == mGate)
                return;
            if (gate)
                gate->retain();
            if (mGate)
                mGate->release();
            mGate = gate;
        }
        StreamGate* get() const { return mGate; }

    private:
        StreamGate* mGate = nullptr;
    };

    // Whether another thread holds the gate now (tests: a thread about to
    // enter it will wait).
    bool heldElsewhere() const
    {
        const std::thread::id owner = mOwner.load(std::memory_order_acquire);
        return owner != std::thread::id() && owner != std::this_thread::get_id();
    }

    // Test builds: called when a thread is about to enter the gate it does
    // not hold (before it waits for it) and right after a holder opened it.
    enum class Event { Entering, Opened };
    using TestHook = void (*)(StreamGate& gate, Event event, void* context);
    static void setTestHook(TestHook hook, void* context);

private:
    void notify(Event event);

    IOLock* mLock = nullptr;
    std::atomic<std::thread::id> mOwner{};
    uint32_t mDepth = 0; // written by the holder only
    std::atomic<int32_t> mReferences{1};
    std::atomic<int32_t> mCompletionsInDevice{0};
    bool mOnHeap = false;
};

TALVO_KERNEL_END
