#include "platform/vstgui/CAnimKnob.h"

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, long tag, int subPixmaps,
                     CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), mSubPixmaps(subPixmaps), mHeightOfOneImage(heightOfOneImage),
      mOffset(offset)
{
}

void CAnimKnob::draw(CDrawContext* context)
{
    drawStrip(context, mSubPixmaps, mHeightOfOneImage, mOffset);
    setDirty(false);
}

CMouseEventResult CAnimKnob::onMouseDown(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    mStart = where;
    mStartValue = mValue;
    return kMouseEventHandled;
}

CMouseEventResult CAnimKnob::onMouseMoved(CPoint& where, const long& buttons)
{
    if (buttons & kLButton) {
        mValue = mStartValue + static_cast<float>(mStart.y - where.y) * (mMax - mMin) / kDragRange;
        bounceValue();
        changedByUser();
    }
    return kMouseEventHandled;
}

CMouseEventResult CAnimKnob::onMouseUp(CPoint&, const long&)
{
    return kMouseEventHandled;
}
