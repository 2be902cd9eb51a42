#pragma once
// A knob drawn from a strip of frames stacked downwards, one per position.
// Dragging up raises the value, down lowers it: kDragRange pixels of travel
// cover the whole range.
#include "platform/vstgui/CControl.h"

class CAnimKnob : public CControl {
public:
    CAnimKnob(const CRect& size, CControlListener* listener, long tag, int subPixmaps, CCoord heightOfOneImage,
              CBitmap* background, const CPoint& offset = CPoint());

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;

    int getNumSubPixmaps() const { return mSubPixmaps; }
    static constexpr CCoord kDragRange = 100;

protected:
    int mSubPixmaps;
    CCoord mHeightOfOneImage;
    CPoint mOffset;

private:
    CPoint mStart;
    float mStartValue = 0.f;
};
