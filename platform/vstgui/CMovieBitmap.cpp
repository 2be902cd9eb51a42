/*
 * Passes the frame count, frame height and offset kept from construction to drawStrip, then clears
 * the dirty flag because the value is now drawn.
 */
#include "platform/vstgui/CMovieBitmap.h"

CMovieBitmap::CMovieBitmap(const CRect& size, CControlListener* listener, long tag, int subPixmaps,
                           CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), mSubPixmaps(subPixmaps), mHeightOfOneImage(heightOfOneImage),
      mOffset(offset)
{
}

void CMovieBitmap::draw(CDrawContext* context)
{
    drawStrip(context, mSubPixmaps, mHeightOfOneImage, mOffset);
    setDirty(false);
}
