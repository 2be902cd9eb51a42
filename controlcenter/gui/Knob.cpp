/*
 * Shows a parameter as one frame of a bitmap strip and takes its value afresh before a mouse press
 * reaches the kit's knob.
 */
#include "controlcenter/gui/Knob.h"

#include "platform/vstgui/CBitmap.h"

namespace Morvex::GUI {

namespace {

// A bitmap 40 wide and 400 high gives 10 frames; rows short of a full square are not counted.
int SquareFrames(const CBitmap* bitmap)
{
    // A picture that did not load has one (empty) frame.
    return bitmap && bitmap->getWidth() > 0 ? bitmap->getHeight() / bitmap->getWidth() : 1;
}

} // namespace

Knob::Knob(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
           CBitmap* bitmap)
    : CAnimKnob(size, listener, tag, SquareFrames(bitmap), bitmap ? bitmap->getWidth() : 0, bitmap, CPoint()),
      ControlEx(parameter)
{
}

Knob::~Knob() = default;

void Knob::draw(CDrawContext* context)
{
    BeforeDraw(context);
    // A hidden knob still runs BeforeDraw and AfterDraw as a pair.
    if (mVisible)
        CAnimKnob::draw(context);
    AfterDraw(context);
}

CMouseEventResult Knob::onMouseDown(CPoint& where, const long& buttons)
{
    TakeValue();
    return CAnimKnob::onMouseDown(where, buttons);
}

} // namespace Morvex::GUI
