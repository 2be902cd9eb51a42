#pragma once
// Scripted user input for a frame: presses, drags and releases of the
// mouse in window coordinates, as the window would deliver them.
#include "platform/vstgui/CGeometry.h"

class CFrame;

namespace platform::vstgui {

// Press and release at one point.
CMouseEventResult Click(CFrame* frame, const CPoint& where, long buttons = kLButton);
// Press at from, move in steps to to, release there.
CMouseEventResult Drag(CFrame* frame, const CPoint& from, const CPoint& to, int steps = 4,
                       long buttons = kLButton);

} // namespace platform::vstgui
