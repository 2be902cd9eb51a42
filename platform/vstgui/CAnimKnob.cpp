/*
 * Turns mouse drags and wheel steps into values, and draws the value as a strip frame. A press
 * opens an edit and fixes the drag mode, start point and start value; moves compute the value from
 * these, bound it and report it; the release closes the edit. Moves outside an open edit change
 * nothing.
 */
#include "platform/vstgui/CAnimKnob.h"

#include "platform/vstgui/CFrame.h"

#include <cmath>
#include <cstring>

CKnob::CKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CControl(size, listener, tag, background)
{
}

bool CKnob::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CKnob") == 0) || CControl::isTypeOf(type);
}

CMouseEventResult CKnob::onMouseDown(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    beginEdit();
    if (checkDefaultValue(buttons)) {
        // The reset opens and closes its own nested edit, so this call closes the outer one and
        // the listener hears one begin and one end.
        endEdit();
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    }
    const CFrame* frame = getFrame();
    const VSTGUIEditorInterface* editor = frame ? frame->getEditor() : nullptr;
    const int32_t mode = editor ? editor->getKnobMode() : kLinearMode;
    mLinear = mode == kLinearMode;
    if (buttons & kAlt)
        mLinear = !mLinear;
    mFirstPoint = where;
    mLastPoint = where;
    mStartValue = mValue;
    mDragButtons = buttons;
    mDragRange = static_cast<float>(kDragRange) * ((buttons & kShift) ? mZoomFactor : 1.f);
    // In a circular mode the value jumps to the pressed angle at once; a linear drag changes
    // nothing until the mouse moves.
    if (!mLinear)
        onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CKnob::onMouseMoved(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton) || !isEditing())
        return kMouseEventHandled;
    if (mLinear) {
        if ((buttons & kShift) != (mDragButtons & kShift)) {
            // Shift changed mid-drag: continue from where the value is.
            mDragRange = static_cast<float>(kDragRange) * ((buttons & kShift) ? mZoomFactor : 1.f);
            mStartValue = mValue;
            // Restarting from the last point applies the new range only to later travel, so the
            // value does not jump.
            mFirstPoint = mLastPoint;
            mDragButtons = buttons;
        }
        const CCoord travel = (mFirstPoint.y - where.y) + (where.x - mFirstPoint.x);
        // With a range of 0 to 1, 50 pixels up add 50 / 200 = 0.25, or 50 / 300 with Shift at the
        // default zoom factor of 1.5.
        mValue = mStartValue + static_cast<float>(travel) / mDragRange * (mMax - mMin);
    } else {
        mValue = valueFromPoint(where);
    }
    mLastPoint = where;
    bounceValue();
    changedByUser();
    return kMouseEventHandled;
}

CMouseEventResult CKnob::onMouseUp(CPoint&, const long&)
{
    endEdit();
    return kMouseEventHandled;
}

bool CKnob::onWheel(const CPoint&, float distance, const long&)
{
    const float before = mValue;
    mValue += distance * mWheelInc * (mMax - mMin);
    bounceValue();
    // Compared after bounding, so a wheel step against a limit opens no edit.
    if (mValue != before) {
        beginEdit();
        changedByUser();
        endEdit();
    }
    return true;
}

float CKnob::valueFromPoint(const CPoint& where) const
{
    constexpr double kPi = 3.14159265358979323846;
    const double cx = (mSize.left + mSize.right) / 2.0;
    const double cy = (mSize.top + mSize.bottom) / 2.0;
    // 0 at the top, growing clockwise; -135..135 degrees is the range.
    const double angle = std::atan2(where.x - cx, cy - static_cast<double>(where.y));
    double place = (angle + kPi * 0.75) / (kPi * 1.5);
    place = place < 0 ? 0 : place > 1 ? 1 : place;
    return mMin + static_cast<float>(place) * (mMax - mMin);
}

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, long tag, int subPixmaps,
                     CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CKnob(size, listener, tag, background), mSubPixmaps(subPixmaps), mHeightOfOneImage(heightOfOneImage),
      mOffset(offset)
{
}

bool CAnimKnob::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CAnimKnob") == 0) || CKnob::isTypeOf(type);
}

void CAnimKnob::draw(CDrawContext* context)
{
    drawStrip(context, mSubPixmaps, mHeightOfOneImage, mOffset);
    // Also records the drawn value, so the control stays clean until the value changes again.
    setDirty(false);
}
