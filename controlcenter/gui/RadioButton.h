#pragma once
// One button of a group bound to one parameter: it shows state 1 while the
// parameter holds its value, and pressing it sets that value.
#include "controlcenter/gui/Button.h"

namespace Morvex::GUI {

class RadioButton : public Button {
public:
    // The second bitmap is accepted for the description's sake and not used.
    RadioButton(Morvex::LogicEngine::Parameter* parameter, int value, const CRect& size, CControlListener* listener,
                long tag, CBitmap* bitmap, CBitmap* secondBitmap);

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;

    int GetRadioValue() const { return mRadioValue; }

private:
    int mRadioValue;
};

} // namespace Morvex::GUI
