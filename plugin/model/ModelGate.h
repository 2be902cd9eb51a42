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
// The rule of the doors: the change that reached the model last wins, in
// the model, in what the host reads, in a saved state and on the
// synthesizer. What each door's arrival carries to tell it is newer, and
// what wins when two meet:
//
// | door (thread)                 | its arrival carries                   | when two meet              | tests                  |
// |-------------------------------|---------------------------------------|----------------------------|------------------------|
// | a host value through a slot,  | a number drawn as it is applied, in a | the higher number in every | ArrivalOrder.TheChange-|
// | the gate free (any of the     | visit; the host's copy of a report,   | value the change sets; a   | ThatArrivedLastWins-   |
// | host's threads)               | while its format can hand it back:    | decode leaves a newer value| Everywhere,            |
// |                               | the report's number (CReportCopies)   | alone (sent again when the | GeneratedOrder.*       |
// |                               |                                       | synthesizer holds the older|                        |
// |                               |                                       | message's)                 |                        |
// | a host value, the gate taken  | waits (CDeferredHostValues): of the   | the value stored last of   | VSTAutomationTest.Two- |
// | (any of the host's threads,   | values its threads set, the one       | those waiting; then as     | HostThreadsSetting...; |
// | two at once)                  | stored last; numbered when the gate's | above                      | GeneratedOrder.* (two  |
// |                               | next holder applies it                |                            | host threads)          |
// | the host's MIDI (the audio    | a number drawn as its entry goes into | among messages the ring's  | ArrivalOrder.*,        |
// | thread): parameter messages,  | the incoming ring, after the message  | order; else the higher     | GeneratedOrder.* (held |
// | patches, controllers, program | went to the synthesizer (counted on   | number; the recall and a   | MIDI, host block)      |
// | changes                       | its way by CRecallFence)              | pass wait while it is on   |                        |
// |                               |                                       | its way                    |                        |
// | the synthesizer's panel (the  | a number drawn as its entry goes into | as above; a message cut on | RemoteDeviceRigTest.A- |
// | thread delivering its MIDI):  | the ring; whole messages only (one    | the wire never arrives; a  | SysExCutOnTheWire...,  |
// | parameter messages, program   | cut on the wire is dropped by the     | value outside its range is | ArrivalOrder.AValue-   |
// | changes, dumps                | device link's receiver; a dump is     | sent back as the model took| FromTheSynthesizer-    |
// |                               | decoded only whole)                   | it                         | Outside..., Generated- |
// |                               |                                       |                            | Order.* (cut)          |
// | the bank cache's patch, the   | just below the number of the part's   | every change after the bank| RemoteDeviceRigTest.A- |
// | answer to a part's edit-buffer| newest bank or program change         | or program change keeps its| ChangeJustAfterAProgram|
// | request (the idle step)       | (CEditBufferAnswers, plugin/remote)   | value; the synthesizer gets| Change..., Generated-  |
// |                               |                                       | the part's patch as the    | Order.* (cached)       |
// |                               |                                       | model then holds it        |                        |
// | the synthesizer's reply to    | the same (the first edit-buffer dump  | the same                   | ArrivalOrder.AChange-  |
// | that request (the delivering  | of the part after the request)        |                            | AfterTheSynthesizer-   |
// | thread)                       |                                       |                            | BuiltItsEditBuffer...  |
// | a load (setChunk, the starting| one number for all it sets, drawn     | the higher number          | ArrivalOrder.*,        |
// | state; the host's calling     | after the ring's entries              |                            | GeneratedOrder.*       |
// | thread)                       |                                       |                            |                        |
// | the recall to a connected     | sets nothing: sends what the model    | a part's patch a later bank| ArrivalOrder.TheRecall-|
// | synthesizer (the idle step)   | holds then, once what arrived is      | or program change replaced | Sends..., ArrivalOrder.|
// |                               | decoded and nothing is on its way     | is left out                | AProgramChangeIsNot-   |
// |                               |                                       |                            | Undone...              |
// | an edit in the editor (the    | a number per value, drawn as it is    | the higher number          | ArrivalOrder.AnEditIn- |
// | main thread, KModelEdit)      | set and sent                          |                            | TheEditor...           |
// | the plug-in's own settings,   | OwnChange: the open change's number,  | the higher number          | ArrivalOrder.Values-   |
// | reactions run late, the edit  | else one per value; a late reaction:  |                            | ThePlugInSetsAre-      |
// | buffer's controller reset     | its cause's; the reset: the bank or   |                            | Newer..., RestoreWhile-|
// |                               | program change's                      |                            | PlayingTest.*          |
// | what a decode's pass sends (a | no number of its own: sent at the     | a newer message of the pass| ArrivalOrder.WhatA-    |
// | soft knob's destination, a    | pass's end as the model then holds it,| wins; a value of a part's  | DecodeSends...,        |
// | value sent again)             | behind the recall's fence             | patch a newer bank or      | ArrivalOrder.AProgram- |
// |                               |                                       | program change replaced is | ChangeIsNotUndone...   |
// |                               |                                       | not sent                   |                        |
//
// The seam lets a test stop a thread at a named point (defaults to none).
#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

class CModelGate {
public:
    // Points a test may stop a thread at.
    enum class Point {
        kHolderWaits,      // a hold found the gate taken and waits for it
        kHostValueInside,  // a host value holds the gate, its slot's instance taken, not yet applied
        kHostReadInside,   // a host read holds the gate, its slot's instance not yet read
        kHostValueWaits,   // a host value found the gate taken: stored for the next holder, not yet marked
        kSlotsEmptied,     // a restored automation block emptied every slot, none filled yet
        kLocksReset,       // a restore unlocked every section, its items not read yet
        kMergingLocks,     // a patch for an edit buffer is merged with the part's locked sections
        kEditBufferRequest, // the idle step asks for a part's edit buffer (inside the gate)
        kIdleStep,         // the model's idle step did its work, still inside the gate
        kIncomingReserved, // a message has its entry in the incoming ring, not yet written (outside the gate)
        kSentToSynthesizer, // a host message went to the synthesizer, not yet into the incoming ring (outside the gate)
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

    // The change being applied on this thread, for its scope, to the model
    // of one gate: every value it sets (the door's own parameter, and what
    // reactions, soft knobs, meta parameters and listeners set from it)
    // takes the change's arrival number (`CParameterInstance::setValue`),
    // and a value a newer change set stays. Each door opens one: a decoded
    // message with the number it reached the model at, a load with one
    // number for its state, a host value with the number it takes when
    // applied (the host's copy of a report: the report's), a reaction the
    // idle step runs late with the number of the change it reacts to. A
    // local edit (the editor's) gives each value it sets a number of its
    // own, drawn when the value is set and sent, so that nothing that
    // arrived before the send is newer. A value takes the innermost scope
    // of its own model's gate only: a plug-in object written inside
    // another's change (the same thread, another model) takes none of that
    // change's numbers, which count on another gate. 0 (or no scope) is no
    // order; test builds report a value of a live model a door changed
    // outside any scope of its gate (`reportUnordered`).
    class Change {
    public:
        Change(CModelGate& gate, uint64_t order) : Change(gate, order, Kind::kNumbered) {}
        explicit Change(CModelGate& local) : Change(local, 0, Kind::kLocal) {}
        ~Change() { tInnermost = mOuter; }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        // The number a value of the gate's model set now on this thread
        // takes (a local edit's next one); 0 outside any change of it. A
        // value of no gate's model takes the innermost scope of any.
        static uint64_t order(const CModelGate* gate)
        {
            const Change* scope = find(gate);
            if (!scope)
                return 0;
            return scope->mKind == Kind::kLocal ? scope->mGate->nextArrival() : scope->mOrder;
        }
        // Whether a scope of the gate (a change, a refresh) is open here.
        [[nodiscard]] static bool open(const CModelGate* gate) { return find(gate) != nullptr; }

    protected:
        enum class Kind { kNumbered, kLocal, kRefresh };
        Change(CModelGate& gate, uint64_t order, Kind kind)
            : mGate(&gate), mOrder(order), mKind(kind), mOuter(tInnermost)
        {
            // The scope is a local object; the destructor puts the outer
            // one back before it goes, so the thread never keeps a pointer
            // to a gone scope (the optimiser's dangling-pointer warning
            // cannot see the destructor).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
            tInnermost = this;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        }

    private:
        static const Change* find(const CModelGate* gate)
        {
            for (const Change* scope = tInnermost; scope; scope = scope->mOuter)
                if (!gate || scope->mGate == gate)
                    return scope;
            return nullptr;
        }
        CModelGate* mGate;
        uint64_t mOrder;
        Kind mKind;
        const Change* mOuter;
        static inline thread_local const Change* tInnermost = nullptr;
    };

    // The plug-in's own change made now (a setting it sends, an action it
    // takes), for its scope: inside the scope open on this thread when
    // there is one (a reaction inside the change it reacts to, an action
    // inside the editor's edit), else a local change of its own, each value
    // numbered when it is set and sent.
    class OwnChange {
    public:
        explicit OwnChange(CModelGate& gate)
        {
            if (!Change::open(&gate))
                mChange.emplace(gate);
        }
        OwnChange(const OwnChange&) = delete;
        OwnChange& operator=(const OwnChange&) = delete;

    private:
        std::optional<Change> mChange;
    };

    // Writes that only refresh, for their scope: a value no message from
    // the host or the synthesizer sets (a progress, a status shown), or a
    // starting value before anything reached the model. They take no order
    // and are no forgotten change; each use says why beside it.
    class Refresh : public Change {
    public:
        explicit Refresh(CModelGate& gate) : Change(gate, 0, Kind::kRefresh) {}
    };

    // Test builds (TALVO_ORDER_CHECKS): a value of a live model (an instance
    // bound to this gate) that a door changes inside the gate (every door
    // holds or visits it) outside any change or refresh of the gate reports
    // itself, so that a door that forgot its change's scope cannot slip past
    // the rule. The report prints what changed and aborts, unless a test set
    // its own (null restores that).
    using UnorderedReport = void (*)(const char* what);
    static void setUnorderedReport(UnorderedReport report);
    static void reportUnordered(const char* what);
    // Whether this build reports them.
    static bool checksOrders();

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

    [[nodiscard]] bool tryEnter();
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
