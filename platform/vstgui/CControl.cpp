/*
 * Keeps a control's value, its edit nesting and its change reports. User input opens an edit, sets
 * and bounds the value, reports it through changedByUser and closes the edit. Whether a change is
 * reported depends on the dirty state, which compares the value with the one last recorded.
 */
#include "platform/vstgui/CControl.h"

#include "platform/vstgui/CBitmap.h"

#include <cstring>

CControl::CControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CView(size), mListener(listener), mTag(tag)
{
    setWantsFocus(true);
    setBackground(background);
}

CControl::~CControl() = default;

void CControl::bounceValue()
{
    if (mValue > mMax)
        mValue = mMax;
    else if (mValue < mMin)
        mValue = mMin;
}

bool CControl::checkDefaultValue(long buttons)
{
    // An exact match: any further button or modifier bit prevents the reset.
    if (buttons != kDefaultValueModifier)
        return false;
    beginEdit();
    mValue = mDefaultValue;
    bounceValue();
    changedByUser();
    endEdit();
    return true;
}

bool CControl::isDirty() const
{
    return CView::isDirty() || mValue != mOldValue;
}

void CControl::setDirty(bool dirty)
{
    CView::setDirty(dirty);
    // Recording a value one lower makes the comparison in isDirty fail to match; clearing records
    // the current value.
    mOldValue = dirty ? mValue - 1.f : mValue;
}

bool CControl::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CControl") == 0) || CView::isTypeOf(type);
}

void CControl::changedByUser()
{
    if (!isDirty())
        return;
    if (mListener)
        mListener->valueChanged(this);
    invalid();
}

int CControl::frameForValue(int count) const
{
    // Also keeps an empty range from causing a division by zero below.
    if (count < 2 || mMax <= mMin)
        return 0;
    const float normalised = (mValue - mMin) / (mMax - mMin);
    // With 5 frames and a value of 0.3 in 0 to 1, 0.3 * 4 + 0.5 = 1.7 gives frame 1.
    const int frame = static_cast<int>(normalised * static_cast<float>(count - 1) + 0.5f);
    return frame < 0 ? 0 : frame >= count ? count - 1 : frame;
}

void CControl::drawStrip(CDrawContext* context, int count, CCoord frameHeight, const CPoint& offset)
{
    if (mBackground)
        mBackground->drawTransparent(context, mSize, CPoint(offset.x, offset.y + frameForValue(count) * frameHeight));
}

void CControl::beginEdit()
{
    // Only the outermost begin reaches the listener, and only the matching last end does.
    if (mEditing++ == 0 && mListener)
        mListener->controlBeginEdit(this);
}

void CControl::endEdit()
{
    // An end without a begin is ignored, so the count never goes negative.
    if (mEditing == 0)
        return;
    if (--mEditing == 0 && mListener)
        mListener->controlEndEdit(this);
}

CMouseEventResult CControl::onMouseCancel()
{
    if (mEditing == 0)
        return kMouseEventNotHandled;
    // A press begins one edit; keys and the wheel inside it nest and end
    // their own.
    mEditing = 1;
    endEdit();
    return kMouseEventHandled;
}

void CControl::copyControlState(const CControl& source)
{
    // Copied directly, without the setters, so no override runs and nothing is reported.
    mValue = source.mValue;
    mMin = source.mMin;
    mMax = source.mMax;
    mDefaultValue = source.mDefaultValue;
    mWheelInc = source.mWheelInc;
    setMouseableArea(source.getMouseableArea());
    setMouseEnabled(source.getMouseEnabled());
    setTransparency(source.getTransparency());
}
