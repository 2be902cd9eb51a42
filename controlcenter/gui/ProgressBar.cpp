/*
 * Paints two layers at each draw, a background over the whole control and a bar whose width
 * follows the parameter's float value. Both go through one helper, which blends a picture if there
 * is one and fills with a colour otherwise. Without a parameter the bar has no width.
 */
#include "controlcenter/gui/ProgressBar.h"

#include "controlcenter/engine/Parameter.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"

namespace Morvex::GUI {

ProgressBar::ProgressBar(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener,
                         long tag, CBitmap* barBitmap, CBitmap* backBitmap, const CColor& barColor,
                         const CColor& backColor)
    : CControl(size, listener, tag, nullptr), ControlEx(parameter), mBarColor(barColor), mBackColor(backColor),
      mBarBitmap(barBitmap), mBackBitmap(backBitmap)
{
    // Either picture may be null. One that is given is held by a reference which the destructor
    // gives back, so the caller may drop its own.
    for (CBitmap* bitmap : {mBarBitmap, mBackBitmap})
        if (bitmap)
            bitmap->remember();
}

ProgressBar::~ProgressBar()
{
    for (CBitmap* bitmap : {mBarBitmap, mBackBitmap})
        if (bitmap)
            bitmap->forget();
}

void ProgressBar::fill(CDrawContext* context, const CRect& rect, CBitmap* bitmap, const CColor& color)
{
    if (bitmap) {
        bitmap->drawAlphaBlend(context, rect, CPoint(), GreyingAlpha());
        return;
    }
    context->setFillColor(color);
    context->drawRect(rect, kDrawFilled);
}

void ProgressBar::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible) {
        const float f = mParameter ? mParameter->GetValueAsFloat(0) : 0.f;
        CRect bar = mSize;
        // The value is used as a share of the width: 0 leaves the bar empty, 1 makes it as wide as
        // the control, and 0.5 of a width of 101 is 50.5 before the cast.
        bar.right = bar.left + static_cast<CCoord>(f * static_cast<float>(mSize.width()));
        // The background goes first, as it covers the whole control and would otherwise hide the
        // bar.
        fill(context, mSize, mBackBitmap, mBackColor);
        fill(context, bar, mBarBitmap, mBarColor);
    }
    AfterDraw(context);
}

} // namespace Morvex::GUI
