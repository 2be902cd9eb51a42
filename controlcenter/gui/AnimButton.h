#pragma once
// A button that can animate: its expression's result 0 hides it, 1 shows
// the still button, 2 or more runs an animation strip back and forth while
// the button's parameter is 0. A 50 ms timer asks for redraws; each redraw
// advances one frame.
#include "controlcenter/gui/Button.h"
#include "framework/threading/WindowThread.h"

namespace Morvex::GUI {

class AnimButton : public Button, public Morvex::Threading::WindowThread {
public:
    AnimButton(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
               int frameCount, CCoord frameHeight, CBitmap* buttonBitmap, CBitmap* animationBitmap,
               Morvex::LogicEngine::Expression* expression);
    ~AnimButton() override;

    void draw(CDrawContext* context) override;
    void BeforeDraw(CDrawContext* context) override;
    void OnExpressionChanged(Morvex::LogicEngine::Expression* expression, int instance, int flags, int cookie,
                             void* userData) override;
    [[nodiscard]] int Run() override { return 0; }
    void OnTimer(int id) override;

    bool IsAnimating() const { return mAnimating; }
    int GetFrame() const { return mFrame; }
    static constexpr int kPeriodMs = 50;

private:
    Morvex::LogicEngine::Expression* mExpression;
    CBitmap* mAnimationBitmap;
    CPoint mAnimationOffset;
    int mFrame = 0;
    int mDirection = 1;
    bool mAnimating = false;
    int mFrameCount;
    CCoord mFrameHeight;
};

} // namespace Morvex::GUI
