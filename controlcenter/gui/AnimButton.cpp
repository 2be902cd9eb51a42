#include "controlcenter/gui/AnimButton.h"

#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "platform/vstgui/CBitmap.h"

namespace Morvex::GUI {

AnimButton::AnimButton(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener,
                       long tag, int frameCount, CCoord frameHeight, CBitmap* buttonBitmap, CBitmap* animationBitmap,
                       Morvex::LogicEngine::Expression* expression)
    : Button(parameter, size, listener, tag, frameHeight, buttonBitmap), mExpression(expression),
      mAnimationBitmap(animationBitmap), mFrameCount(frameCount), mFrameHeight(frameHeight)
{
    InitWindowThread();
    if (mAnimationBitmap)
        mAnimationBitmap->remember();
}

AnimButton::~AnimButton()
{
    StopTimer(1);
    if (mAnimationBitmap)
        mAnimationBitmap->forget();
}

void AnimButton::BeforeDraw(CDrawContext* context)
{
    ControlEx::BeforeDraw(context);
    if (!mExpression)
        return;
    const bool animate =
        mExpression->GetLastResult(mInstance) >= 2 && ControlEx::mParameter && ControlEx::mParameter->GetValue(0) == 0;
    if (animate && !mAnimating)
        StartTimer(1, kPeriodMs);
    else if (!animate && mAnimating)
        StopTimer(1);
    mAnimating = animate;
    // Back and forth over the frames; a strip of one frame stays still.
    if (mAnimating && mFrameCount >= 2) {
        if (mFrame >= mFrameCount - 1)
            mDirection = -1;
        else if (mFrame <= 0)
            mDirection = 1;
        mFrame += mDirection;
        mAnimationOffset = CPoint(0, mFrame * mFrameHeight);
    }
}

// The timer only asks for redraws, so it runs only while the window shows
// the button: on a page hidden, or in a window closed, it stops, and the
// animation starts again at the next drawing that finds it due (a drawing
// comes only while the button is shown).
void AnimButton::OnTimer(int)
{
    if (!IsShown()) {
        StopTimer(1);
        mAnimating = false;
        return;
    }
    setDirty(true);
}

void AnimButton::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible) {
        if (mAnimating) {
            if (mAnimationBitmap)
                mAnimationBitmap->draw(context, mSize, mAnimationOffset);
        } else {
            drawButton(context);
        }
    }
    AfterDraw(context);
}

void AnimButton::OnExpressionChanged(Morvex::LogicEngine::Expression* expression, int instance, int flags,
                                     int cookie, void* userData)
{
    if (!ControlEx::mParameter)
        return;
    ControlEx::OnExpressionChanged(expression, instance, flags, cookie, userData);
}

} // namespace Morvex::GUI
