/*
 * Draws a two-state button from its bound parameter and brings the value up to date before a
 * press. Drawing runs BeforeDraw, then drawButton if visible, then AfterDraw; drawButton is
 * separate so that a derived class can paint the button inside its own draw sequence.
 */
#include "controlcenter/gui/Button.h"

#include "platform/vstgui/CBitmap.h"

namespace Morvex::GUI {

Button::Button(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
               CBitmap* bitmap)
    : CMovieButton(size, listener, tag, bitmap, CPoint()), ControlEx(parameter)
{
    // Transparency sends drawState down the blended path, the only one that applies the greying
    // opacity.
    setTransparency(true);
}

Button::Button(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
               CCoord heightOfOneImage, CBitmap* bitmap)
    : CMovieButton(size, listener, tag, heightOfOneImage, bitmap, CPoint()), ControlEx(parameter)
{
    setTransparency(true);
}

Button::~Button() = default;

void Button::drawState(CDrawContext* context, bool on)
{
    const CPoint source(0, on ? mHeightOfOneImage : 0);
    if (mBackground) {
        if (getTransparency())
            mBackground->drawAlphaBlend(context, mSize, source, GreyingAlpha());
        else
            mBackground->draw(context, mSize, source);
    }
}

void Button::drawButton(CDrawContext* context)
{
    bounceValue();
    drawState(context, mValue != 0.f);
    mButtonState = mValue;
}

void Button::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible)
        drawButton(context);
    AfterDraw(context);
}

CMouseEventResult Button::onMouseDown(CPoint& where, const long& buttons)
{
    // This has to precede the base handler, which works from the value the control holds.
    TakeValue();
    return CMovieButton::onMouseDown(where, buttons);
}

} // namespace Morvex::GUI
