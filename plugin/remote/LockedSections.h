#pragma once
// The parts' locked sections as a patch for an edit buffer is merged with
// them while another thread is inside the model's gate: per part whether
// any section is locked, and for each single-dump form (the short and the
// long dump) the bytes the locked sections write, as a bit mask and the
// values under it.
//
// Whoever may have changed the model inside the gate publishes a state
// built from it: a hold at its entry and before it leaves, a visit that
// changed the model before it leaves (the remote device's drainer), so that
// a reader meets the lock state as the model has it, or as it was before
// the change under way, never half of one. Four states are allocated with
// the object; the newest is published by swapping one index. A reader pins
// the state it reads (a count per state, checked against the index again
// after pinning), and the builder never writes a published or pinned state:
// a reader never waits, allocates or locks. The builder is whichever thread
// is inside the gate (the gate makes builders one at a time), the audio
// thread too: building allocates nothing, and a builder that may not wait
// leaves the publication due when no state is free.
#include "plugin/repository/PatchTemplates.h"

#include <atomic>
#include <memory>
#include <vector>

class CMidiMessage;
class CParameter;
class CSectionParameter;
class mmReads;

class CLockedSections {
public:
    static constexpr int kParts = 16;

    CLockedSections();
    ~CLockedSections();
    CLockedSections(const CLockedSections&) = delete;
    CLockedSections& operator=(const CLockedSections&) = delete;

    // The part's locked sections write into a single dump of the message's
    // template (null: nothing written); whether any section is locked.
    // `reads` (may be null) is told every model value the walk reads: the
    // sections' locks and what the locked children's bytes read.
    [[nodiscard]] static bool write(const std::vector<CSectionParameter*>& sections, int part, unsigned char* dump,
                      CMidiMessage* message, mmReads* reads = nullptr);

    // What states are built from: the sections, the short and the long dump
    // template (a missing one leaves its form unlocked) and the first
    // `parts` parts. Gives the record of each part's inputs its room and
    // publishes the first state. At set-up, before another thread enters
    // the gate.
    void prepare(const std::vector<CSectionParameter*>& sections, CMidiMessage* shortDump, CMidiMessage* longDump,
                 int parts);
    // Inside the model's gate: rebuilds the parts whose inputs (the model
    // values their last build read) changed and publishes the state; builds
    // nothing when none changed. `mayWait` false (a visit): when no state is
    // free it publishes nothing and the publication stays due.
    void publish(bool mayWait);
    // A publication found no free state and waits for the gate's next entry
    // (any thread).
    bool due() const { return mDue.load(std::memory_order_relaxed); }
    // Any thread: the part's locked bytes laid over the single dump `bytes`
    // (267 or 524 bytes) as the newest published state has them; false (the
    // dump untouched) when the part has no locked section. The checksum is
    // the caller's.
    bool overlay(int part, unsigned char* bytes, unsigned long length) const;

private:
    // Readers are the threads that merge a patch while another is inside:
    // of the host's audio thread, the main thread and the device link's
    // MIDI thread at most the two that are not the builder. Each pins one
    // state at a time, so besides the published one and two pinned a
    // fourth is free.
    static constexpr int kStates = 4;
    static constexpr int kForms = 2; // short, long
    struct State;
    struct Input {
        const CParameter* parameter;
        int part;
        int value;
        bool enabledToo; // the enabled state was read too
        bool enabled;
    };
    class Recorder;

    // A state neither published nor pinned; -1 when none is and the
    // builder may not wait.
    int freeState(bool mayWait) const;
    bool inputsChanged(int part) const;
    // Builds the part into `state`, recording its inputs.
    void buildPart(State& state, int part);

    std::vector<CSectionParameter*> mSections;
    CMidiMessage* mMessages[kForms] = {};
    int mParts = 0;
    // Per part the model values its last build read; a part whose record
    // did not fit its room (or that was never built) is built every time.
    std::vector<Input> mInputs[kParts];
    bool mKnown[kParts] = {};
    std::atomic<bool> mDue {false};

    std::unique_ptr<State[]> mStates;
    std::atomic<int> mPublished {0};
    mutable std::atomic<int> mPins[kStates] = {};
};
