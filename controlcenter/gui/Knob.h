#pragma once
// A knob bound to a parameter, drawn from a strip of square frames.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CAnimKnob.h"

namespace Morvex::GUI {

class Knob : public CAnimKnob, public ControlEx {
public:
    // Frames as tall as the bitmap is wide, as many as fit its height.
    Knob(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
         CBitmap* bitmap);
    ~Knob() override;

    void draw(CDrawContext* context) override;
    // A press starts from the parameter's value (the program may have set
    // it since the last drawing).
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
};

} // namespace Morvex::GUI
