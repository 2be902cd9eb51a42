/*
 * Turns pointer positions into values along one axis, measured from an anchor point instead of
 * step by step; start must set that anchor before move is called.
 */
#include "plugin/editor/KLinearDrag.h"

#include "platform/vstgui/CAnimKnob.h"
#include "platform/vstgui/CFrame.h"

void KLinearDrag::setRange(float pixels, float zoomFactor, long buttons)
{
    pixelRange = pixels;
    dragRange = pixels * ((buttons & kShift) ? zoomFactor : 1.f);
}

void KLinearDrag::start(const CPoint& where, float value, long buttons)
{
    firstPoint = where;
    lastPoint = where;
    startValue = value;
    dragButtons = buttons;
    moved = 0.f;
    mMovedBefore = 0.f;
}

bool KLinearDrag::move(const CPoint& where, long buttons, float current, bool horizontal, float zoomFactor,
                       float& value)
{
    // Right and up count as positive: with a range of 200, 20 pixels give 0.1.
    auto stretch = [&](const CPoint& to) {
        const CCoord d = horizontal ? to.x - firstPoint.x : firstPoint.y - to.y;
        return dragRange > 0 ? static_cast<float>(d) / dragRange : 0.f;
    };
    if (buttons != dragButtons) {
        // The distance so far is added up at the old range, so this must come before setRange
        // changes it.
        mMovedBefore += stretch(lastPoint);
        setRange(pixelRange, zoomFactor, buttons);
        startValue = current;
        firstPoint = lastPoint;
        dragButtons = buttons;
    }
    if (where == lastPoint)
        return false;
    lastPoint = where;
    moved = mMovedBefore + stretch(where);
    // Counting from the anchor keeps overshoot: from 0.9 at range 200, 40 pixels give 1.1, and
    // coming back 20 still gives 1.0.
    value = dragRange > 0 ? startValue + stretch(where) : current;
    return true;
}

bool SlidersJumpToClicks(const CView& view)
{
    const CFrame* frame = view.getFrame();
    const VSTGUIEditorInterface* editor = frame ? frame->getEditor() : nullptr;
    return editor && editor->getKnobMode() == CKnob::kCircularMode;
}

bool BeginStraightDrag(CControl& control, KLinearDrag& drag, const CPoint& where, long buttons, float value)
{
    control.beginEdit();
    if (control.checkDefaultValue(buttons)) {
        control.endEdit();
        return false;
    }
    drag.start(where, value, buttons);
    return true;
}
