/*
 * Binds each edit a control starts to the parameter, parts and host slots it had at that moment,
 * and keeps later changes on them. The edits live in the control's own list: begin takes or adds
 * one and opens host gestures, landing tests it again before a change may pass, and end closes one
 * gesture and removes the edit at its last level. All tests go through stands, whose verdict is
 * final: a dropped edit stays dropped, yet gestures already open on it are still closed.
 */
#include "plugin/editor/KEditBinder.h"

#include "plugin/editor/KControlEx.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/util/DebugLog.h"

std::vector<KEditTarget> KEditBinder::targetsNow(const KControlEx& control, CParameter* parameter) const
{
    std::vector<KEditTarget> targets;
    auto add = [&](int part) {
        CParameterInstance* instance = parameter->getInstance(part);
        // A part without an instance stays in the list with slot -1, which both gesture loops
        // skip.
        targets.push_back({part, instance ? instance->getAutomationIndex() : -1});
    };
    if (control.editsEveryPart())
        for (int part = 0; part < CParameter::kParts; ++part)
            add(part);
    else
        add(mEditor.partOf(control));
    return targets;
}

bool KEditBinder::stands(KBoundEdit& edit, const KControlEx& control, const char* door)
{
    if (edit.dropped)
        return false;
    const char* gone = nullptr;
    if (control.getParameter() != edit.parameter)
        gone = "the control edits another parameter now";
    for (const KEditTarget& target : edit.targets) {
        CParameterInstance* instance = gone ? nullptr : edit.parameter->getInstance(target.part);
        if (!gone && (!instance || instance->getAutomationIndex() != target.slot))
            gone = "its host slot moved";
    }
    if (!gone)
        return true;
    edit.dropped = true;
    debug("The edit of '%s' for part %d is dropped at its %s: %s\n", edit.parameter->getPath().c_str(),
          edit.part() + 1, door, gone);
    return false;
}

void KEditBinder::beginHostGestures(KBoundEdit& edit)
{
    ++edit.hostGestures;
    for (const KEditTarget& target : edit.targets)
        if (target.slot >= 0)
            mEditor.beginHostEdit(target.slot);
}

void KEditBinder::endHostGestures(KBoundEdit& edit)
{
    // An edit dropped at its begin opened no gesture, so its end must send none to the host.
    if (edit.hostGestures == 0)
        return;
    --edit.hostGestures;
    // On the slots they began on, wherever the instances are now.
    for (const KEditTarget& target : edit.targets)
        if (target.slot >= 0)
            mEditor.endHostEdit(target.slot);
}

KBoundEdit& KEditBinder::begin(KControlEx& control, CParameter* parameter)
{
    KBoundEdits& edits = control.boundEdits();
    KBoundEdit* edit = edits.unbegun(parameter);
    if (!edit)
        edit = &edits.bind(parameter, targetsNow(control, parameter));
    // Counted even when the edit is dropped below, so that the matching end still finds its level.
    ++edit->depth;
    if (stands(*edit, control, "begin"))
        beginHostGestures(*edit);
    return *edit;
}

void KEditBinder::end(KControlEx& control, CParameter* parameter, bool severalParameters)
{
    KBoundEdits& edits = control.boundEdits();
    KBoundEdit* edit = parameter ? edits.newest(parameter) : nullptr;
    if (!edit && !severalParameters)
        edit = edits.newest();
    if (!edit)
        return;
    endHostGestures(*edit);
    // Two begins make depth 2: the first end leaves 1 and returns, the second reaches 0 and
    // removes the edit. An edit bound but never begun has depth 0 and goes at once.
    if (edit->depth > 0 && --edit->depth > 0)
        return;
    edits.remove(*edit);
    if (edits.empty() && edits.takeMissedRefresh())
        mEditor.showItsPart(control);
}

bool KEditBinder::landing(KControlEx& control, CParameter* parameter, bool severalParameters, int& part)
{
    KBoundEdits& edits = control.boundEdits();
    KBoundEdit* open = edits.newest(parameter);
    if (!open && !edits.empty() && !severalParameters) {
        debug("A change of '%s' is dropped: the control's edit began on another parameter\n",
              parameter->getPath().c_str());
        return false;
    }
    if (open && !stands(*open, control, "change"))
        return false;
    part = open ? open->part() : mEditor.partOf(control);
    return true;
}

void KEditBinder::endAll(KControlEx& control)
{
    for (KBoundEdit& edit : control.boundEdits().takeAll()) {
        if (!edit.dropped)
            debug("The edit of '%s' for part %d ends with its control\n", edit.parameter->getPath().c_str(),
                  edit.part() + 1);
        // Nested begins opened one gesture each, so each round closes one level.
        while (edit.hostGestures > 0)
            endHostGestures(edit);
    }
}
