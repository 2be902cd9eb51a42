#pragma once
// A picture from a strip of frames stacked downwards, the frame chosen by
// the value; it takes no mouse input.
#include "platform/vstgui/CControl.h"

class CMovieBitmap : public CControl {
public:
    CMovieBitmap(const CRect& size, CControlListener* listener, long tag, int subPixmaps, CCoord heightOfOneImage,
                 CBitmap* background, const CPoint& offset = CPoint());

    void draw(CDrawContext* context) override;

protected:
    int mSubPixmaps;
    CCoord mHeightOfOneImage;
    CPoint mOffset;
};
