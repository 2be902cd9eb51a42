/*
 * Draws film-strip knobs and sliders and turns presses, drags and arrow keys into values. KKnob
 * picks the frame for mValue and leaves the drag itself to CAnimKnob, adding the press handling
 * and the masked hit test. KLinearKnob replaces that drag: onMouseDown sets the range, opens the
 * edit and anchors mDrag, onMouseMoved turns positions into values, and onMouseUp goes back
 * through KKnob. Moves count only while an edit is open, so the press must come first.
 */
#include "plugin/editor/KKnob.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KControlSteps.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CFrame.h"

#include <cstring>

// The class template only declares kClassName and its isTypeOf reads it, so a new combination of
// slider, axis and inversion needs its own definition here to link.
template <>
const char* const KVerticalKnob::kClassName = "KVerticalKnob";
template <>
const char* const KHorizontalKnob::kClassName = "KHorizontalKnob";
template <>
const char* const KInverseVerticalKnob::kClassName = "KInverseVerticalKnob";
template <>
const char* const KInverseHorizontalKnob::kClassName = "KInverseHorizontalKnob";
template <>
const char* const KVerticalSlider::kClassName = "KVerticalSlider";
template <>
const char* const KHorizontalSlider::kClassName = "KHorizontalSlider";

namespace {

// Counts the whole frames in the strip: a background 640 high under a view 64 high gives 10. No
// background, a view without height or a strip shorter than the view counts as 1, so the result is
// never zero.
int StripFrames(const CBitmap* background, CCoord viewHeight)
{
    if (!background || viewHeight <= 0)
        return 1;
    const int frames = static_cast<int>(background->getHeight() / viewHeight);
    return frames > 0 ? frames : 1;
}

} // namespace

KKnob::KKnob(const CRect& size, CControlListener* listener, long tag, int frames, CCoord frameHeight,
             CBitmap* background)
    : CAnimKnob(size, listener, tag, frames, frameHeight, background)
{
}

KKnob::KKnob(const KKnob& source)
    : CAnimKnob(source.getViewSize(), source.getListener(), source.getTag(), source.getNumSubPixmaps(),
                source.getHeightOfOneImage(), source.getBackground()),
      KControlEx(source), mMasked(source.mMasked)
{
    copyControlState(source);
    // The constructor arguments do not carry these two; without them a copy would lose its inverse
    // setting and its Shift zoom.
    setInverseBitmap(source.getInverseBitmap());
    setZoomFactor(source.getZoomFactor());
}

bool KKnob::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KKnob") == 0) || CAnimKnob::isTypeOf(type);
}

CBaseObject* KKnob::newCopy() const
{
    return new KKnob(*this);
}

int KKnob::frameIndex() const
{
    const float value = mValue;
    const int count = mSubPixmaps > 0 ? mSubPixmaps : 1;
    if (value < 0)
        return 0;
    const float place = getInverseBitmap() ? 1.f - value : value;
    const int frame = static_cast<int>(static_cast<float>(count) * place);
    return frame < 0 ? 0 : frame > count - 1 ? count - 1 : frame;
}

void KKnob::draw(CDrawContext* context)
{
    if (!KControlEx::isVisible())
        return;
    updateBackground();
    if (mBackground) {
        const CPoint offset(0, frameIndex() * mHeightOfOneImage);
        DrawBitmapAt(*mBackground, context, mSize, offset, getBackgroundAlpha());
    }
    continueFade();
    setDirty(false);
}

CMouseEventResult KKnob::onMouseDown(CPoint& where, const long& buttons)
{
    // Only a left press is taken (the kit's): another button gets no
    // release, so it must not leave the knob shown pressed.
    if (!KControlEx::isVisible() || !(buttons & kLButton))
        return kMouseEventNotHandled;
    beginPress();
    return CAnimKnob::onMouseDown(where, buttons);
}

CMouseEventResult KKnob::onMouseUp(CPoint& where, const long& buttons)
{
    endPress();
    return CAnimKnob::onMouseUp(where, buttons);
}

CMouseEventResult KKnob::onMouseCancel()
{
    cancelPress();
    return CAnimKnob::onMouseCancel();
}

bool KKnob::hitTest(const CPoint& where, const long&)
{
    if (where.x < mSize.left || where.x > mSize.right || where.y < mSize.top || where.y > mSize.bottom)
        return false;
    // Without a background there is no picture to test, so a masked knob then takes its whole
    // area.
    if (!mMasked || !mBackground)
        return true;
    const KBitmap picture(*mBackground);
    // No frame offset is added, so the clickable shape does not change with the value.
    const CColor pixel = picture.getPixel(CPoint(where.x - mSize.left, where.y - mSize.top));
    debug("rgba: %d %d %d %d\n", pixel.red, pixel.green, pixel.blue, pixel.alpha);
    // Opaque pure green counts as empty, like pixels with an alpha of 7 or less.
    const bool green = pixel.red == 0 && pixel.green == 255 && pixel.blue == 0 && pixel.alpha == 255;
    return !green && pixel.alpha > 7;
}

int32_t KKnob::onKeyDown(CKeyCode& key)
{
    return StepByArrowKey(*this, mValue, key, 0.1f);
}

void KKnob::setViewSize(const CRect& size, bool invalidate)
{
    mSize = size;
    mHeightOfOneImage = static_cast<CCoord>(static_cast<int>(size.height()));
    mSubPixmaps = StripFrames(mBackground, size.height());
    if (invalidate)
        setDirty(true);
}

KLinearKnob::KLinearKnob(const CRect& size, CControlListener* listener, long tag, int frames, CCoord frameHeight,
                         CBitmap* background, bool sliderMode, int orientation)
    : KKnob(size, listener, tag, frames, frameHeight, background), mSliderMode(sliderMode),
      mOrientation(orientation)
{
}

bool KLinearKnob::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KLinearKnob") == 0) || KKnob::isTypeOf(type);
}

CBaseObject* KLinearKnob::newCopy() const
{
    return new KLinearKnob(*this);
}

CMouseEventResult KLinearKnob::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible() || !(buttons & kLButton))
        return kMouseEventNotHandled;
    beginPress();
    // A knob takes two pixels per mWheelInc: an increment of 0.01 gives 200 pixels, and without an
    // increment kDragRange applies.
    float pixels;
    if (mSliderMode)
        pixels = static_cast<float>(mOrientation == kHorizontal ? mSize.width() : mSize.height());
    else
        pixels = mWheelInc > 0 ? 2.f / mWheelInc : static_cast<float>(kDragRange);
    mDrag.setRange(pixels, mZoomFactor, buttons);
    // The kit's gesture start, with the straight drag of this class. The
    // host's gesture begins before any value: a slider's jump to the click
    // is the drag's first value, on the part the drag is bound to.
    if (!BeginStraightDrag(*this, mDrag, where, buttons, mValue))
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    if (mSliderMode && pixels > 0 && SlidersJumpToClicks(*this)) {
        // A vertical slider measures upwards from its bottom edge: on one 200 high, a click 50
        // above the bottom gives 0.25.
        const CCoord d = mOrientation == kHorizontal ? where.x - mSize.left : mSize.bottom - where.y;
        mValue = static_cast<float>(d) / pixels;
        bounceValue();
        changedByUser();
        // Anchors the drag again at the value just set; otherwise later moves would count from the
        // value before the jump.
        mDrag.start(where, mValue, buttons);
    }
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult KLinearKnob::onMouseMoved(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton) || !isEditing())
        return kMouseEventHandled;
    float value = mValue;
    // The drag works on the held mValue, not on getValue(), so an inverse variant drags like the
    // others and only its reported value is mirrored.
    if (!mDrag.move(where, buttons, mValue, mOrientation == kHorizontal, mZoomFactor, value))
        return kMouseEventHandled;
    mValue = value;
    // The drag's value may lie outside the range, so it is bounded before the change is reported.
    bounceValue();
    changedByUser();
    return kMouseEventHandled;
}

CMouseEventResult KLinearKnob::onMouseUp(CPoint& where, const long& buttons)
{
    return KKnob::onMouseUp(where, buttons);
}
