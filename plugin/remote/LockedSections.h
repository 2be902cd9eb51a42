#pragma once
// The parts' locked sections as the host's audio thread merges them into a
// patch for an edit buffer while another thread holds the model's gate: per
// part whether any section is locked, and for each single-dump form (the
// short and the long dump) the bytes the locked sections write, as a bit
// mask and the values under it.
//
// The gate's holder builds a whole state from the model and publishes it at
// its entry and before it leaves (the remote device's drainer), so that a
// reader meets the lock state as it was before or after the holder's
// change, never half of it. Three states are allocated with the object; the
// newest is published by swapping one index. A reader pins the state it
// reads (a count per state, checked against the index again after pinning),
// and the builder never writes a published or pinned state: a reader never
// waits, allocates or locks. One builder at a time (inside the gate).
#include "plugin/repository/PatchTemplates.h"

#include <atomic>
#include <memory>
#include <vector>

class CMidiMessage;
class CSectionParameter;

class CLockedSections {
public:
    static constexpr int kParts = 16;

    CLockedSections();
    ~CLockedSections();
    CLockedSections(const CLockedSections&) = delete;
    CLockedSections& operator=(const CLockedSections&) = delete;

    // Builds the lock state of the first `parts` parts from the sections,
    // writing through the short and the long dump template (a missing one
    // leaves its form unlocked), and publishes it; nothing when what it is
    // built from (the locks, the locked children's values and enabled
    // states, the templates) is as at the last publication. Inside the
    // model's gate.
    void publish(const std::vector<CSectionParameter*>& sections, CMidiMessage* shortDump, CMidiMessage* longDump,
                 int parts);
    // Any thread: the part's locked bytes laid over the single dump `bytes`
    // (267 or 524 bytes) as the newest published state has them; false (the
    // dump untouched) when the part has no locked section. The checksum is
    // the caller's.
    bool overlay(int part, unsigned char* bytes, unsigned long length) const;

private:
    static constexpr int kStates = 3;
    static constexpr int kForms = 2; // short, long
    struct State;
    // A state neither published nor pinned (the builder's, inside the gate).
    int freeState() const;
    static void buildForm(const std::vector<CSectionParameter*>& sections, CMidiMessage* message, int part,
                          unsigned long length, unsigned char* mask, unsigned char* values);

    // What a state is built from: its own, gathered at each publication to
    // tell whether anything changed (main thread; the vectors keep their
    // room).
    void gatherInputs(const std::vector<CSectionParameter*>& sections, int parts);
    std::vector<int> mInputs;
    std::vector<int> mPublishedInputs;
    const CMidiMessage* mPublishedMessages[2] = {};
    bool mEverPublished = false;

    std::unique_ptr<State[]> mStates;
    std::atomic<int> mPublished {0};
    mutable std::atomic<int> mPins[kStates] = {};
};
