#pragma once
// An on/off button drawn from a strip of two pictures (off above on); a
// press toggles the value between the minimum and the maximum.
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

protected:
    CPoint mOffset;
    CCoord mHeightOfOneImage;
    float mButtonState = 0.f;

private:
    float mEntryState = 0.f;
};
