#pragma once
// The edits of one control that span time (a typed text, a drag), each
// bound when it began to the parameter, the parts and the host's slots it
// began on (the rule and its table are beside KControlEx). The control
// holds them; the editor binds, begins, ends and drops them.
#include <list>
#include <vector>

class CParameter;

// One part an edit lands on: the part and the host's automation slot of
// the parameter's instance of that part when the edit began (-1: none).
struct KEditTarget {
    int part = 0;
    int slot = -1;
    bool operator==(const KEditTarget& other) const { return part == other.part && slot == other.slot; }
};

struct KBoundEdit {
    CParameter* parameter = nullptr;
    // One part; every part for a drag that moves them all.
    std::vector<KEditTarget> targets;
    // Begun and not yet ended (0: bound, not yet begun: a field's typing).
    int depth = 0;
    // The host's gestures begun on the targets' slots and not yet ended.
    int hostGestures = 0;
    // Its target went away: nothing more lands (logged once).
    bool dropped = false;

    // The part its values land on (the first target's).
    int part() const { return targets.empty() ? 0 : targets.front().part; }
};

class KBoundEdits {
public:
    // A new edit of the parameter on the targets, not yet begun.
    KBoundEdit& bind(CParameter* parameter, std::vector<KEditTarget> targets);
    // The newest edit of the parameter, or null.
    KBoundEdit* newest(CParameter* parameter);
    // The newest edit of any parameter, or null.
    KBoundEdit* newest() { return mEdits.empty() ? nullptr : &mEdits.back(); }
    const KBoundEdit* newest(CParameter* parameter) const;
    // The newest edit of the parameter bound but not begun, or null.
    KBoundEdit* unbegun(CParameter* parameter);
    void remove(const KBoundEdit& edit);
    // Takes every edit out (the control leaves its editor).
    std::list<KBoundEdit> takeAll();
    bool empty() const { return mEdits.empty(); }
    // The part an edit of the parameter lands on, or `otherwise` when none
    // is open.
    int partOf(CParameter* parameter, int otherwise) const;
    // The part the newest edit of any parameter lands on, or `otherwise`.
    int part(int otherwise) const { return mEdits.empty() ? otherwise : mEdits.back().part(); }
    // The editor left the control's values alone while an edit was open
    // (they would move under the drag); the last edit's end shows them.
    void missRefresh() { mMissedRefresh = true; }
    [[nodiscard]] bool takeMissedRefresh();

private:
    std::list<KBoundEdit> mEdits;
    bool mMissedRefresh = false;
};
