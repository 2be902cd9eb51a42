#pragma once
// An on/off button bound to a parameter: it shows state 1 of its two-state
// picture while the value is not 0, greyed while the parameter instance is
// disabled; a click toggles the parameter between its minimum and maximum.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CMovieButton.h"

namespace Morvex::GUI {

class Button : public CMovieButton, public ControlEx {
public:
    Button(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
           CBitmap* bitmap);
    ~Button() override;

    void draw(CDrawContext* context) override;
    // A press starts from the parameter's value (the program may have set
    // it since the last drawing).
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;

protected:
    // A button whose two states are heightOfOneImage pixels tall.
    Button(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
           CCoord heightOfOneImage, CBitmap* bitmap);
    // Draws state 0 or 1 of the strip with the greying opacity.
    void drawState(CDrawContext* context, bool on);
    // The button's picture for its value.
    void drawButton(CDrawContext* context);
};

} // namespace Morvex::GUI
