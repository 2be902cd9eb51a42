#pragma once
// A bar that shows a parameter's place in its range: the background, then
// the bar from the left edge, each a picture or, without one, a colour.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CControl.h"

namespace Morvex::GUI {

class ProgressBar : public CControl, public ControlEx {
public:
    ProgressBar(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
                CBitmap* barBitmap, CBitmap* backBitmap, const CColor& barColor, const CColor& backColor);
    ~ProgressBar() override;

    void draw(CDrawContext* context) override;

private:
    void fill(CDrawContext* context, const CRect& rect, CBitmap* bitmap, const CColor& color);

    CColor mBarColor;
    CColor mBackColor;
    CBitmap* mBarBitmap;
    CBitmap* mBackBitmap;
};

} // namespace Morvex::GUI
