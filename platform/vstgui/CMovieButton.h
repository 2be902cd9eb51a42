#pragma once
// An on/off button drawn from a strip of two pictures (off above on); a
// press toggles the value between the minimum and the maximum, inside one
// edit gesture that the release ends. The value at the press is the entry
// state: dragged off the button, the value goes back to it.
#include "platform/vstgui/CControl.h"

class CMovieButton : public CControl {
public:
    CMovieButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                 const CPoint& offset = CPoint());
    CMovieButton(const CRect& size, CControlListener* listener, long tag, CCoord heightOfOneImage,
                 CBitmap* background, const CPoint& offset = CPoint());

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;

    float getEntryState() const { return mEntryState; }

protected:
    void setEntryState(float state) { mEntryState = state; }

    CPoint mOffset;
    CCoord mHeightOfOneImage;
    float mButtonState = 0.f;

private:
    float mEntryState = 0.f;
};
