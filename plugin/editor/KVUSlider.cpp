/*
 * Draws a horizontal slider with a level meter behind its handle and turns mouse drags into
 * values. Two parameters feed it: one places the handle and receives the user's changes, the other
 * picks the meter's frame. A press records the starting values, opens the edit and may jump to the
 * click; moves then send values until release or cancel goes through endDrag. With Alt held, a
 * shared shift is kept, from which allPartsValue works out each part's value.
 */
#include "plugin/editor/KVUSlider.h"

#include "plugin/editor/KBitmap.h"
#include "platform/vstgui/CFrame.h"

#include <algorithm>
#include <cstring>


// At least one frame is kept, so the upper limit in meterFrame can't fall below 0.
KVUSlider::KVUSlider(const CRect& size, CControlListener* listener, long tag, int frames, CCoord frameHeight,
                     CBitmap* background)
    : KMultiControl(size, listener, tag, background), mFrameCount(frames > 0 ? frames : 1), mFrameHeight(frameHeight)
{
}

KVUSlider::KVUSlider(const KVUSlider& source)
    : KMultiControl(source), mDrag(source.mDrag), mFrameCount(source.mFrameCount), mFrameHeight(source.mFrameHeight), mInverseMeter(source.mInverseMeter),
      mZoomFactor(source.mZoomFactor), mValueParameter(source.mValueParameter),
      mLevelParameter(source.mLevelParameter), mLevelValue(source.mLevelValue)
{
}

bool KVUSlider::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KVUSlider") == 0) || KMultiControl::isTypeOf(type);
}

void KVUSlider::setValueParameter(CParameter* parameter)
{
    mValueParameter = parameter;
    setParameter(parameter);
    setCurrentParameter(parameter);
}

float KVUSlider::getValue() const
{
    // Without the null test, a slider with neither a level parameter nor a current one would
    // compare null with null and report the level.
    return mLevelParameter && getCurrentParameter() == mLevelParameter ? mLevelValue : mValue;
}

void KVUSlider::setParameterValue(CParameter* parameter, float value)
{
    if (!parameter)
        return;
    // The value parameter is tested first and wins if both are the same; an unrelated parameter
    // changes nothing and causes no redraw.
    if (parameter == mValueParameter)
        mValue = value;
    else if (parameter == mLevelParameter)
        mLevelValue = value;
    else
        return;
    setDirty(true);
}

void KVUSlider::setParameterEnabled(CParameter* parameter, bool enabled)
{
    // The level parameter has no say here: the meter is display only, so its state doesn't touch
    // the mouse.
    if (!parameter || parameter != mValueParameter)
        return;
    setMouseEnabled(enabled);
    setDirty(true);
}

int KVUSlider::meterFrame() const
{
    if (mLevelValue < 0)
        return 0;
    const float place = mInverseMeter ? 1.f - mLevelValue : mLevelValue;
    // With 10 frames a level of 0.45 gives frame 4, or 5 when inverted (0.55). A full level would
    // give 10 and is held at 9, the last frame.
    const int frame = static_cast<int>(static_cast<float>(mFrameCount) * place);
    return frame < 0 ? 0 : frame > mFrameCount - 1 ? mFrameCount - 1 : frame;
}

void KVUSlider::draw(CDrawContext* context)
{
    if (!KControlEx::isVisible()) {
        setDirty(false);
        return;
    }
    updateBackground();
    KBitmap* meter = getRoleBitmap(kRoleNormalBack);
    float alpha = 1.f;
    if (!getMouseEnabled()) {
        // A disabled slider without a bitmap of its own shows the normal one faded to about 37
        // percent.
        if (KBitmap* disabled = getRoleBitmap(kRoleDisabledBack))
            meter = disabled;
        else
            alpha = 95.f / 255.f;
    }
    // Frames lie below one another in the bitmap: frame 4 at a height of 12 starts at y 48. A
    // negative level draws no meter.
    if (meter && mLevelValue >= 0)
        meter->draw(context, mSize, CPoint(0, meterFrame() * mFrameHeight), alpha);

    if (KBitmap* handle = getRoleBitmap(kRoleNormalHandle)) {
        const CRect inset = handle->getTileInsetRect();
        // The insets let the handle's margins hang over the ends. For width 100, handle 20 and
        // insets of 3, x0 is -3 and travel 83, so the handle's left offset runs from -3 at value 0
        // through 40 at 0.5 to 83 at 1.
        const CCoord x0 = -inset.left;
        const CCoord travel = mSize.width() - handle->getWidth() + inset.right;
        const CCoord left = mSize.left + static_cast<CCoord>(mValue * static_cast<float>(travel - x0)) + x0;
        const CCoord top = mSize.top - inset.top;
        DrawBitmapAt(*handle, context, CRect(left, top, left + handle->getWidth(), top + handle->getHeight()), CPoint(),
               1.f);
    }
    continueFade();
    setDirty(false);
}

CMouseEventResult KVUSlider::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible() || !(buttons & kLButton))
        return kMouseEventNotHandled;
    beginPress();
    // Makes getValue answer with the handle's value during the drag, even if the level was current
    // before.
    setCurrentParameter(mValueParameter);
    mAllParts = (buttons & kAlt) != 0;
    mAllPartsDelta = 0.f;
    mJump = 0.f;
    // Taken before any value goes out, since every later shift is added to these starts.
    if (mAllParts && mValueParameter)
        for (int part = 0; part < CParameter::kParts; ++part)
            mPartStarts[static_cast<size_t>(part)] = mValueParameter->getNormalizedValue(part);
    mDrag.setRange(static_cast<float>(mSize.width()), mZoomFactor, buttons);
    // The host's gesture begins before any value: the jump to the click
    // (circular knob mode) is the drag's first value; with Alt every part
    // moves by what the handle jumped, as by what the drag moves after.
    if (!BeginStraightDrag(*this, mDrag, where, buttons, mValue)) {
        endDrag();
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    }
    if (mDrag.pixelRange > 0 && SlidersJumpToClicks(*this)) {
        const float before = mValue;
        // A click 30 pixels in, over a range of 120, gives 0.25; coming from 0.6, the jump is
        // -0.35.
        mValue = static_cast<float>(where.x - mSize.left) / mDrag.pixelRange;
        bounceValue();
        mJump = mValue - before;
        if (mAllParts)
            mAllPartsDelta = mJump;
        changedByUser();
        // Restarts the drag at the new value, so later moves count from the click and the jump is
        // added separately in onMouseMoved.
        mDrag.start(where, mValue, buttons);
    }
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult KVUSlider::onMouseMoved(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton) || !isEditing())
        return kMouseEventHandled;
    float value = mValue;
    if (!mDrag.move(where, buttons, mValue, true, mZoomFactor, value))
        return kMouseEventHandled;
    // Set before changedByUser, so allPartsValue already reflects this move when the change is
    // told.
    if (mAllParts)
        mAllPartsDelta = mJump + mDrag.moved;
    mValue = value;
    bounceValue();
    changedByUser();
    return kMouseEventHandled;
}

CMouseEventResult KVUSlider::onMouseUp(CPoint&, const long&)
{
    endPress();
    endDrag();
    return kMouseEventHandled;
}

CMouseEventResult KVUSlider::onMouseCancel()
{
    cancelPress();
    endDrag();
    return kMouseEventHandled;
}

void KVUSlider::endDrag()
{
    // The edit ends on every part it began on (Alt) before the mode goes.
    if (isEditing())
        (void)CControl::onMouseCancel();
    mAllParts = false;
    mAllPartsDelta = 0.f;
    mJump = 0.f;
}

float KVUSlider::allPartsValue(int part) const
{
    if (part < 0 || part >= CParameter::kParts)
        return 0.f;
    // The host takes values of 0..1.
    return std::clamp(mPartStarts[static_cast<size_t>(part)] + mAllPartsDelta, 0.f, 1.f);
}
