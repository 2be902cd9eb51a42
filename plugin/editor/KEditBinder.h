#pragma once
// The editor's side of the rule beside KControlEx: an edit that spans time
// is bound at its start to its parameter, parts and host slots, its changes
// land there or nowhere, and its host gestures begin and end on those
// slots. The binder keeps nothing itself: each control holds its edits
// (KControlEx::boundEdits); the editor it serves answers where a control
// stands now, talks to the host and refreshes the control.
#include "plugin/editor/KBoundEdits.h"

#include <vector>

class CParameter;
class KControlEx;

class KEditBinder {
public:
    // What the binder asks of its editor.
    class Editor {
    public:
        virtual ~Editor() = default;
        // The part the control stands for now (its own, or the panel part).
        virtual int partOf(const KControlEx& control) const = 0;
        virtual void beginHostEdit(int slot) = 0;
        virtual void endHostEdit(int slot) = 0;
        // The control's values as its part holds them now.
        virtual void showItsPart(KControlEx& control) = 0;
    };

    explicit KEditBinder(Editor& editor) : mEditor(editor) {}

    // The targets of an edit of the parameter begun on the control now:
    // its part, or every part for a control that moves them all.
    std::vector<KEditTarget> targetsNow(const KControlEx& control, CParameter* parameter) const;
    // The control begins an edit of the parameter: a field's typing bound
    // when the field opened, or an edit bound now. The host's gestures
    // begin on its slots unless its target went away. The edit.
    KBoundEdit& begin(KControlEx& control, CParameter* parameter);
    // The control ends its edit of the parameter (a control of one
    // parameter: its edit, whatever it edits now). The last end unbinds it,
    // and a control that missed refreshes meanwhile shows its part.
    void end(KControlEx& control, CParameter* parameter, bool severalParameters);
    // Where a change of the parameter lands: true with the part of the open
    // edit, or of the control now for a change made at once; false when
    // the change is dropped (its edit's target went away; logged).
    bool landing(KControlEx& control, CParameter* parameter, bool severalParameters, int& part);
    // The control leaves its editor: every edit open on it ends (the host's
    // gestures on their slots).
    void endAll(KControlEx& control);

private:
    // True while the edit's targets stand: the control still edits its
    // parameter, and each part's instance has the slot it began on.
    // Otherwise the edit is dropped (logged once).
    bool stands(KBoundEdit& edit, const KControlEx& control, const char* door);
    void beginHostGestures(KBoundEdit& edit);
    void endHostGestures(KBoundEdit& edit);

    Editor& mEditor;
};
