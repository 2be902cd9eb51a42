/*
 * Shows the strip frame for the bound parameter: BeforeDraw pulls the value into the control,
 * CMovieBitmap paints it if visible, and AfterDraw marks the view clean even when hidden.
 */
#include "controlcenter/gui/Animation.h"

namespace Morvex::GUI {

Animation::Animation(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener,
                     long tag, int frameCount, CCoord frameHeight, CBitmap* bitmap)
    : CMovieBitmap(size, listener, tag, frameCount, frameHeight, bitmap, CPoint()), ControlEx(parameter)
{
}

Animation::~Animation() = default;

void Animation::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible)
        CMovieBitmap::draw(context);
    AfterDraw(context);
}

} // namespace Morvex::GUI
