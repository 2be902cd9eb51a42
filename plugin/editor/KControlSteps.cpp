/*
 * Moves a control's held value by one step and reports the change. StepByArrowKey turns the key
 * into a direction, turns it down for controls that cannot take it, scales the step and passes it
 * to StepControlValue, which bounds, reports and redraws. The value is a reference and is written
 * before the listener is called, so the listener finds the new one.
 */
#include "plugin/editor/KControlSteps.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KControlEx.h"

#include <algorithm>

int ArrowKeyDirection(const CKeyCode& key)
{
    switch (key.virt) {
    case kVKeyLeft:
    case kVKeyDown:
        return -1;
    case kVKeyUp:
    case kVKeyRight:
        return 1;
    default:
        return 0;
    }
}

bool StepControlValue(CControl& control, float& value, float delta)
{
    const float before = value;
    value += delta;
    if (value > control.getMax())
        value = control.getMax();
    else if (value < control.getMin())
        value = control.getMin();
    // Compared after bounding, so a step up from the maximum changes nothing and opens no edit
    // gesture.
    if (value == before)
        return false;
    if (CControlListener* listener = control.getListener()) {
        control.beginEdit();
        listener->valueChanged(&control);
        control.endEdit();
    }
    control.invalid();
    return true;
}

int32_t StepByArrowKey(CControl& control, float& value, const CKeyCode& key, float shiftFactor)
{
    const int direction = ArrowKeyDirection(key);
    if (direction == 0)
        return -1;
    const auto* bound = dynamic_cast<const KControlEx*>(&control);
    // The focus stays with a control hidden or disabled after it took it;
    // such a control takes no key (the key is not taken).
    if (!control.getMouseEnabled() || !control.isVisible() || (bound && !bound->isVisible()))
        return -1;
    float factor = (key.modifier & kModifierShift) ? shiftFactor : 1.f;
    // With a shiftFactor of 0.25 and a wheel increment of 0.1, Shift steps an unbound control by
    // 0.025 but a bound one by the full 0.1.
    if (bound && bound->getParameter())
        factor = std::max(factor, 1.f);
    debugIfFailed(StepControlValue(control, value, static_cast<float>(direction) * factor * control.getWheelInc()), "StepControlValue");
    // The key counts as taken even when the value was already at its end and did not move.
    return 1;
}
