#pragma once
// A container view of the window, shown or hidden by an engine expression.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CView.h"

namespace Morvex::GUI {

class Container : public CViewContainer, public ControlEx {
public:
    Container(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CFrame* frame, CBitmap* background);
    ~Container() override;

    // Background and children only while shown.
    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    // A hidden container has nothing to redraw.
    bool isDirty() const override;
};

} // namespace Morvex::GUI
