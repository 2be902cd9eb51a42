#pragma once
// Stepping a control's value from the keyboard or the wheel, shared by the
// knobs and the spin buttons.
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CKeyCode.h"

// -1 for the left and down arrows, +1 for up and right, 0 for other keys.
int ArrowKeyDirection(const CKeyCode& key);

// Adds delta to the control's held value (a reference to it), bounded to
// its range; a change is reported inside one edit gesture and redrawn.
// True when the value changed.
[[nodiscard]] bool StepControlValue(CControl& control, float& value, float delta);

// The arrow keys step the held value by the wheel increment, times
// shiftFactor with Shift: 1 when the key was an arrow, -1 (not taken)
// otherwise. A control bound to a parameter steps by at least its wheel
// increment, one whole value of the parameter: the model's parameters hold
// whole values, and a finer step would round back to the value it left.
// A control hidden or disabled (it may keep the focus from before) takes no
// key: -1.
int32_t StepByArrowKey(CControl& control, float& value, const CKeyCode& key, float shiftFactor);
