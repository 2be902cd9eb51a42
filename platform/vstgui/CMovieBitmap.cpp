#include "platform/vstgui/CMovieBitmap.h"

#include "platform/vstgui/CBitmap.h"

CMovieBitmap::CMovieBitmap(const CRect& size, CControlListener* listener, long tag, int subPixmaps,
                           CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), mSubPixmaps(subPixmaps), mHeightOfOneImage(heightOfOneImage),
      mOffset(offset)
{
}

void CMovieBitmap::draw(CDrawContext* context)
{
    if (mBackground) {
        const CPoint where(mOffset.x, mOffset.y + frameForValue(mSubPixmaps) * mHeightOfOneImage);
        mBackground->drawTransparent(context, mSize, where);
    }
    setDirty(false);
}
