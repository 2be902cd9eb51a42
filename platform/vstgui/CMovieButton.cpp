/*
 * Toggles a two-state value during a mouse drag and draws the matching picture of a strip. The
 * press saves the value as entry state and opens an edit, moves with the left button held derive
 * the value from that saved state, and the release closes the edit. Since moves do not start from
 * the current value, dragging in and out repeatedly cannot flip it twice.
 */
#include "platform/vstgui/CMovieButton.h"

#include "platform/vstgui/CBitmap.h"

CMovieButton::CMovieButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                           const CPoint& offset)
    : CMovieButton(size, listener, tag, size.height(), background, offset)
{
}

CMovieButton::CMovieButton(const CRect& size, CControlListener* listener, long tag, CCoord heightOfOneImage,
                           CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), mOffset(offset), mHeightOfOneImage(heightOfOneImage)
{
}

void CMovieButton::draw(CDrawContext* context)
{
    bounceValue();
    CPoint where(mOffset.x, mOffset.y);
    // Any value but the minimum shows the lower picture: with pictures 20 high and a zero offset,
    // reading starts at y = 20.
    if (mValue != mMin)
        where.y += mHeightOfOneImage;
    if (mBackground) {
        if (getTransparency())
            mBackground->drawTransparent(context, mSize, where);
        else
            mBackground->draw(context, mSize, where);
    }
    mButtonState = mValue;
    setDirty(false);
}

CMouseEventResult CMovieButton::onMouseDown(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    mEntryState = mValue;
    beginEdit();
    // Running the move logic at once makes the press itself toggle the value and tell the
    // listener.
    return onMouseMoved(where, buttons);
}

CMouseEventResult CMovieButton::onMouseMoved(CPoint& where, const long& buttons)
{
    if (buttons & kLButton) {
        // Inside the button the value is the toggled one, outside the one
        // it had when pressed.
        const float before = mValue;
        if (mSize.pointInside(where))
            mValue = mEntryState == mMax ? mMin : mMax;
        else
            mValue = mEntryState;
        if (mValue != before) {
            if (mListener)
                mListener->valueChanged(this);
            invalid();
        }
    }
    return kMouseEventHandled;
}

CMouseEventResult CMovieButton::onMouseUp(CPoint&, const long&)
{
    endEdit();
    return kMouseEventHandled;
}
