#pragma once
// A straight drag of a value, shared by the linear knobs, the sliders and
// the VU slider: pixelRange pixels cover the whole range (zoomFactor times
// as many while Shift is held). Pressing or releasing Shift mid-drag starts
// the drag again from where the value is, so the value never jumps.
#include "platform/vstgui/CGeometry.h"

#include <cstdint>

class CControl;
class CView;

struct KLinearDrag {
    CPoint firstPoint;
    CPoint lastPoint;
    float startValue = 0.f;
    long dragButtons = 0;
    float pixelRange = 0.f;
    float dragRange = 0.f;
    // What the mouse moved since the gesture's start, in values (each
    // stretch at the range it was dragged with), however the moves were
    // split and whatever bounds the value met.
    float moved = 0.f;

    // At the press: the range for these buttons.
    void setRange(float pixels, float zoomFactor, long buttons);
    // The gesture's start at the press position.
    void start(const CPoint& where, float value, long buttons);
    // A move to `where`: false when the position is the last one seen (no
    // change); otherwise the new value, unbounded, in `value`. `current` is
    // the value now (the start of a restarted drag).
    [[nodiscard]] bool move(const CPoint& where, long buttons, float current, bool horizontal, float zoomFactor, float& value);

private:
    // The stretches dragged before the last change of the buttons.
    float mMovedBefore = 0.f;
};

// True when the frame's editor gives the circular knob mode, in which
// sliders jump to the click.
bool SlidersJumpToClicks(const CView& view);

// The gesture's start at a press: begins the edit; a default-value click
// resets the value and ends it (false: the press wants no moves);
// otherwise the drag starts at the press (true).
[[nodiscard]] bool BeginStraightDrag(CControl& control, KLinearDrag& drag, const CPoint& where, long buttons, float value);
