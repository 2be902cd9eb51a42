#pragma once
// The gate between the host's audio thread and the threads that rewrite the
// model: a restored state, the decoding of a patch into the parameters, an
// automation slot's assignment, a saved state read whole, a slot's texts.
//
// A thread that may wait holds the gate (`Hold`): it waits until the thread
// inside has left. The audio thread never waits: it only tries the gate
// (`Visit`) and, when the gate is taken, leaves its work deferred. Deferred
// work is done by the drainer, which the gate calls on the thread that
// enters it next (after that thread's entry) and once more before a hold
// ends, or a visit that changed the model (`wrote`) ends; the audio
// thread's next block enters for it at the latest.
//
// Entries nest on one thread (a hold inside a visit or the reverse); the
// outermost one decides. Trying allocates nothing and never waits.
//
// A hold made inside one of the host's calls (a state it hands over or asks
// for, on whichever thread it calls from) rewrites the model at once, but
// what the rewrite owes the main thread (the editor's views, the reactions
// that may call the host or ask the user) waits for the main thread's next
// idle, as it does for a visit and for the deferred work the drainer does
// (host values, whose entry may be any of the host's calls).
//
// The gate also numbers the changes in the order they reach the model
// (`nextArrival`), and a change's scope (`Change`) gives that number to
// every value the change sets, so that an older change (a message decoded
// late, a reaction run late) leaves a value alone that a newer one set.
//
// The seam lets a test stop a thread at a named point (defaults to none).
#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <thread>

class CModelGate {
public:
    // Points a test may stop a thread at.
    enum class Point {
        kHolderWaits,      // a hold found the gate taken and waits for it
        kHostValueInside,  // a host value holds the gate, its slot's instance taken, not yet applied
        kHostReadInside,   // a host read holds the gate, its slot's instance not yet read
        kSlotsEmptied,     // a restored automation block emptied every slot, none filled yet
        kLocksReset,       // a restore unlocked every section, its items not read yet
        kMergingLocks,     // a patch for an edit buffer is merged with the part's locked sections
        kEditBufferRequest, // the idle step asks for a part's edit buffer (inside the gate)
        kIdleStep,         // the model's idle step did its work, still inside the gate
        kIncomingReserved, // a message has its entry in the incoming ring, not yet written (outside the gate)
    };
    using Seam = void (*)(void* context, Point point);
    using Drainer = void (*)(void* context);

    CModelGate() = default;
    CModelGate(const CModelGate&) = delete;
    CModelGate& operator=(const CModelGate&) = delete;

    enum class HoldKind {
        kRewrite,        // the main thread's own rewrite
        kInsideHostCall, // a rewrite inside a host's call: casts defer the main thread's work
    };

    // Waits for the gate (any thread but the audio thread).
    class Hold {
    public:
        explicit Hold(CModelGate& gate, HoldKind kind = HoldKind::kRewrite) : mGate(gate)
        {
            mGate.enter(kind == HoldKind::kInsideHostCall);
        }
        ~Hold() { mGate.leave(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CModelGate& mGate;
    };

    // The change being applied on this thread, for its scope, inside the
    // gate: every value it sets (the door's own parameter, and what
    // reactions, soft knobs, meta parameters and listeners set from it)
    // takes the change's arrival number (`CParameterInstance::setValue`),
    // and a value a newer change set stays. Each door opens one: a decoded
    // message with the number it reached the model at, a load with one
    // number for its state, a host value with the number it takes when
    // applied (the host's copy of a report: the report's), a reaction the
    // idle step runs late with the number of the change it reacts to. A
    // local edit (the editor's) gives each value it sets a number of its
    // own, drawn when the value is set and sent, so that nothing that
    // arrived before the send is newer. The innermost scope counts; 0 (or
    // none) is no order.
    class Change {
    public:
        explicit Change(uint64_t order) : mOuter(tCurrent) { tCurrent = Scope {order, nullptr}; }
        explicit Change(CModelGate& local) : mOuter(tCurrent) { tCurrent = Scope {0, &local}; }
        ~Change() { tCurrent = mOuter; }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        // The number a value set now on this thread takes (a local edit's
        // next one); 0 outside any change.
        static uint64_t order()
        {
            const Scope scope = tCurrent;
            return scope.local ? scope.local->nextArrival() : scope.order;
        }

    private:
        struct Scope {
            uint64_t order;
            CModelGate* local;
        };
        Scope mOuter;
        static inline thread_local Scope tCurrent {0, nullptr};
    };

    // Tries the gate once; true when inside.
    class Visit {
    public:
        explicit Visit(CModelGate& gate) : mGate(gate), mInside(gate.tryEnter()) {}
        ~Visit()
        {
            if (mInside)
                mGate.leave();
        }
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;
        explicit operator bool() const { return mInside; }

    private:
        CModelGate& mGate;
        bool mInside;
    };

    bool tryEnter();
    void enter(bool insideHostCall = false);
    void leave();
    bool heldHere() const { return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Inside by a visit on this thread (the outermost entry tried the gate):
    // the audio thread's casts, which must neither wait nor do the main
    // thread's work.
    bool visitingHere() const { return heldHere() && !mOuterHold; }
    // Inside by a visit, or by a hold made inside a host's call, or running
    // the drainer (the host values that waited, applied by whichever entry
    // comes next, also inside another of the host's calls), on this thread:
    // a cast here leaves the main thread's work (the editor's views, the
    // reactions) for its next idle.
    bool deferringHere() const { return heldHere() && (!mOuterHold || mOuterInsideHostCall || mDraining); }
    // Inside: this entry changes the model. A visit's writers say so (a
    // hold may always change it), so that the visit's end runs the drainer
    // like a hold's end; a visit that only reads leaves without it.
    void wrote()
    {
        if (heldHere())
            mWrote = true;
    }
    // Inside by a hold, or by a visit that changed the model: what readers
    // outside the gate see of the model is due again.
    bool changingHere() const { return heldHere() && (mOuterHold || mWrote); }

    // The deferred work's owner; set once, before any thread enters.
    void setDrainer(Drainer drainer, void* context)
    {
        mDrainerContext = context;
        mDrainer = drainer;
    }
    // The order changes reach the model in (any thread, never waits): each
    // message put into the incoming ring and each value the host sets takes
    // the next number when it reaches the model. A decode leaves a value
    // alone that a newer change set (the numbers start at 1).
    uint64_t nextArrival() { return mArrivals.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Tests only; null removes it.
    void setSeam(Seam seam, void* context)
    {
        mSeamContext.store(context, std::memory_order_relaxed);
        mSeam.store(seam, std::memory_order_release);
    }
    void pass(Point point) const
    {
        if (Seam seam = mSeam.load(std::memory_order_acquire))
            seam(mSeamContext.load(std::memory_order_relaxed), point);
    }

private:
    void own(bool hold, bool insideHostCall);
    void drain();

    // 1 while a thread is inside.
    std::atomic<int> mBusy {0};
    std::atomic<std::thread::id> mOwner {};
    // The owner's own: nesting depth, whether the outermost entry is a hold
    // (and one inside a host's call), whether the entry changed the model,
    // and whether the drainer runs now.
    int mDepth = 0;
    bool mOuterHold = false;
    bool mOuterInsideHostCall = false;
    bool mWrote = false;
    bool mDraining = false;
    // Holders queue here on the host clock, one at a time at the gate.
    platform::Mutex mHolders;
    Drainer mDrainer = nullptr;
    void* mDrainerContext = nullptr;
    std::atomic<uint64_t> mArrivals {0};
    std::atomic<Seam> mSeam {nullptr};
    std::atomic<void*> mSeamContext {nullptr};
};
