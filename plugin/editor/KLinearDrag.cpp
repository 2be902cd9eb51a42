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
}

bool KLinearDrag::move(const CPoint& where, long buttons, float current, bool horizontal, float zoomFactor,
                       float& value)
{
    if (buttons != dragButtons) {
        setRange(pixelRange, zoomFactor, buttons);
        startValue = current;
        firstPoint = lastPoint;
        dragButtons = buttons;
    }
    if (where == lastPoint)
        return false;
    lastPoint = where;
    const CCoord d = horizontal ? where.x - firstPoint.x : firstPoint.y - where.y;
    value = dragRange > 0 ? startValue + static_cast<float>(d) / dragRange : current;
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
