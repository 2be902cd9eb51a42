/*
 * Implements a control whose horizontal and vertical drags edit two parameters, and two oscillator
 * displays drawn from the same pair of values. A press begins an edit on each enabled axis, moves
 * report values inside those edits, and release, cancel or disabling an axis ends them; the drag
 * flags record which edits are still open. Values arriving through setParameterValue are stored
 * without being reported back. The displays replace only the drawing and, for the wave display,
 * add a third parameter that selects a wave and is not dragged.
 */
#include "plugin/editor/KXYControl.h"

#include "plugin/editor/ClassicWaveDisplay.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The saw table, the level array and the reads from the wave table all use this length. The
// literal 64 and 32 in the wave code belong to it too and have to change with it.
constexpr int kWavePoints = 64;
// Without a parameter's range the drag moves a hundredth per pixel.
constexpr float kDefaultStep = 1.f / 100;

} // namespace

// ------------------------------------------------------------------ KXYControl

KXYControl::KXYControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : KDrawnControl(size, listener, tag, background)
{
    // The wheel increment doubles as the drag's step per pixel in onMouseMoved.
    setWheelInc(kDefaultStep);
}

// The list leaves out the drag flags, anchor and start values: edits opened by a drag on the
// source are for the source to end.
KXYControl::KXYControl(const KXYControl& source)
    : KDrawnControl(source), mParameterX(source.mParameterX), mParameterY(source.mParameterY),
      mEnabledX(source.mEnabledX), mEnabledY(source.mEnabledY), mValueX(source.mValueX),
      mValueY(source.mValueY), mDefaultX(source.mDefaultX), mDefaultY(source.mDefaultY),
      mFineDivisor(source.mFineDivisor), mForeColor(source.mForeColor), mBackColor(source.mBackColor)
{
}

bool KXYControl::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KXYControl") == 0) || KMultiControl::isTypeOf(type);
}

void KXYControl::setParameterValue(CParameter* parameter, float value)
{
    if (!parameter)
        return;
    // The two tests are independent, so a parameter assigned to both axes updates both values.
    if (parameter == mParameterX) {
        mValueX = value;
        changed();
    }
    if (parameter == mParameterY) {
        mValueY = value;
        changed();
    }
}

void KXYControl::setParameterEnabled(CParameter* parameter, bool enabled)
{
    if (!parameter)
        return;
    if (parameter == mParameterX)
        mEnabledX = enabled;
    if (parameter == mParameterY)
        mEnabledY = enabled;
    // An axis disabled in a drag leaves it: its edit ends now. One enabled
    // in a drag stays out of it until the next press (its gesture did not
    // begin with the drag's).
    if (!enabled && parameter == mParameterX && std::exchange(mDragX, false))
        endParameterEdit(mParameterX);
    if (!enabled && parameter == mParameterY && std::exchange(mDragY, false))
        endParameterEdit(mParameterY);
}

// The control holds two values, so the answer depends on the current parameter. X wins if both
// axes share it, and without a match the result is 0.
float KXYControl::getValue() const
{
    CParameter* current = getCurrentParameter();
    if (current && current == mParameterX)
        return mValueX;
    if (current && current == mParameterY)
        return mValueY;
    return 0.f;
}

void KXYControl::setForeColor(const CColor& colour)
{
    if (colour == mForeColor)
        return;
    mForeColor = colour;
    changed();
}

void KXYControl::setBackColor(const CColor& colour)
{
    if (colour == mBackColor)
        return;
    mBackColor = colour;
    changed();
}

// Fades the colour only when both axes are disabled; one enabled axis is enough for full strength.
CColor KXYControl::shownColour(const CColor& colour) const
{
    CColor shown = colour;
    if (!mEnabledX && !mEnabledY)
        shown.alpha = static_cast<uint8_t>(shown.alpha * kDisabledAlpha);
    return shown;
}

void KXYControl::drawContents(CDrawContext* context, const CRect& rect)
{
    if (mBackground)
        mBackground->draw(context, rect, CPoint());
}

void KXYControl::drawImage(COffscreenContext* image, const CRect& rect)
{
    // Clears what an earlier drawing left in the image, which would otherwise show through
    // wherever the new contents do not paint.
    image->erase(kTransparentCColor);
    drawContents(image, rect);
}

CMouseEventResult KXYControl::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible() || (!mEnabledX && !mEnabledY))
        return kMouseEventNotHandled;
    beginPress();
    // The axes enabled at the press are the drag's: each begins its edit.
    mDragX = mEnabledX;
    mDragY = mEnabledY;
    if (mDragX)
        beginParameterEdit(mParameterX);
    if (mDragY)
        beginParameterEdit(mParameterY);
    // The comparison is exact, so a further modifier held with Control starts a normal drag
    // instead. The reset reports each default inside the edit just begun, then closes edit and
    // press here, because the result returned asks for no move or up events.
    if (buttons == (kLButton | kControl)) {
        if (std::exchange(mDragX, false)) {
            mValueX = mDefaultX;
            reportParameterValue(mParameterX);
            endParameterEdit(mParameterX);
        }
        if (std::exchange(mDragY, false)) {
            mValueY = mDefaultY;
            reportParameterValue(mParameterY);
            endParameterEdit(mParameterY);
        }
        endPress();
        changed();
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    }
    mAnchorPoint = where;
    // A point unlike the press position makes the onMouseMoved call below treat both coordinates
    // as new, so the dragged axes report their starting values at once.
    mLastPoint = CPoint(-1, -1);
    mStartValueX = mValueX;
    mStartValueY = mValueY;
    // Has to be set before that call: a mismatch there would move the anchor to the placeholder
    // point (-1, -1).
    mAnchorButtons = static_cast<int32_t>(buttons);
    return onMouseMoved(where, buttons);
}

CMouseEventResult KXYControl::onMouseMoved(CPoint& where, const long& buttons)
{
    // Values go out only on the axes in the drag, inside their edits.
    if (!(buttons & kLButton) || (!mDragX && !mDragY))
        return kMouseEventHandled;
    // A button or modifier change in mid-drag starts a new stretch from the last point and the
    // current values. Without this, pressing Shift after 50 pixels would apply the fine step to
    // all 50 and make the value jump.
    if (static_cast<int32_t>(buttons) != mAnchorButtons) {
        mAnchorPoint = mLastPoint;
        mStartValueX = mValueX;
        mStartValueY = mValueY;
        mAnchorButtons = static_cast<int32_t>(buttons);
    }
    if (where == mLastPoint)
        return kMouseEventHandled;
    const float step = (buttons & kShift) ? getWheelInc() / mFineDivisor : getWheelInc();
    // The range may be given in reverse, and std::clamp requires its lower bound not to exceed the
    // upper.
    const float low = std::min(getMin(), getMax());
    const float high = std::max(getMin(), getMax());
    if (where.x != mLastPoint.x && mDragX) {
        // Computed from the anchor rather than added up move by move, so rounding does not
        // accumulate. With a start of 0.5, a step of 0.01 and a range of 0 to 1, 20 pixels to the
        // right give 0.7.
        mValueX = std::clamp(mStartValueX + step * static_cast<float>(where.x - mAnchorPoint.x), low, high);
        reportParameterValue(mParameterX);
        changed();
    }
    if (where.y != mLastPoint.y && mDragY) {
        // Screen y grows downwards, so the difference is reversed to make an upward drag raise the
        // value.
        mValueY = std::clamp(mStartValueY + step * static_cast<float>(mAnchorPoint.y - where.y), low, high);
        reportParameterValue(mParameterY);
        changed();
    }
    mLastPoint = where;
    return kMouseEventHandled;
}

CMouseEventResult KXYControl::onMouseUp(CPoint&, const long&)
{
    endDrag();
    endPress();
    return kMouseEventHandled;
}

CMouseEventResult KXYControl::onMouseCancel()
{
    // The open edits are ended, but the values reached are not put back to the starting ones here.
    endDrag();
    cancelPress();
    return kMouseEventHandled;
}

void KXYControl::endDrag()
{
    // Each flag is cleared before its edit ends, so a repeated call, or an axis already ended by
    // setParameterEnabled, does not end an edit twice.
    if (std::exchange(mDragX, false))
        endParameterEdit(mParameterX);
    if (std::exchange(mDragY, false))
        endParameterEdit(mParameterY);
}

// ------------------------------------------------------------ KOscClassicShape

KOscClassicShape::KOscClassicShape(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : KXYControl(size, listener, tag, background), mSawTable(new float[kWavePoints])
{
    // Falls in a straight line from 1 at point 0 through 0 at point 32 to -0.96875 at point 63.
    for (int i = 0; i < kWavePoints; ++i)
        mSawTable[i] = 1.f - static_cast<float>(i) / 32.f;
}

KOscClassicShape::KOscClassicShape(const KOscClassicShape& source)
    : KXYControl(source), mWaveParameter(source.mWaveParameter), mWaveIndex(source.mWaveIndex),
      mSawTable(new float[kWavePoints]), mDrawFill(source.mDrawFill), mDrawOutline(source.mDrawOutline)
{
    // The copy fills a table of its own, because each object deletes its table in the destructor.
    std::copy(source.mSawTable, source.mSawTable + kWavePoints, mSawTable);
}

KOscClassicShape::~KOscClassicShape()
{
    delete[] mSawTable;
}

bool KOscClassicShape::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KOscClassicShape") == 0) || KXYControl::isTypeOf(type);
}

void KOscClassicShape::setParameterValue(CParameter* parameter, float value)
{
    if (parameter && parameter == mWaveParameter) {
        // A value outside 0..1 would read outside the wave table.
        const float scaled = std::clamp(63.f * value + 0.5f, 0.f, 63.f);
        // Adding 0.5 before the cut rounds to the nearest wave: 0.5 gives 31.5 + 0.5 = 32, and 1
        // gives 63.5, limited to 63.
        mWaveIndex = std::min(static_cast<int>(scaled), 63);
        changed();
    }
    KXYControl::setParameterValue(parameter, value);
}

// Y blends from the selected wave at 0 through the saw at 0.5 to a pulse at 1, with weights that
// add up to 1: 0.25 is half wave and half saw, 0.75 half saw and half pulse. X sets how many
// points of the pulse are high, 32 at 0, 48 at 0.5 and all 64 at 1, and so has no effect while Y
// is 0.5 or less.
void KOscClassicShape::computeLevels(float levels[64]) const
{
    const float t = mValueY;
    const float u = mValueX;
    const float sawWeight = t < 0.5f ? 2 * t : 2 - 2 * t;
    const float waveWeight = t < 0.5f ? 1 - 2 * t : 0.f;
    const float pulseWeight = t > 0.5f ? 2 * t - 1 : 0.f;
    const int highCount = static_cast<int>((0.5f * u + 0.5f) * 64);
    const float* wave = kClassicWaveDisplay[mWaveIndex];
    for (int i = 0; i < kWavePoints; ++i)
        levels[i] = std::clamp(wave[i] * waveWeight + mSawTable[i] * sawWeight +
                                   (i < highCount ? pulseWeight : -pulseWeight),
                               -1.f, 1.f);
}

void KOscClassicShape::drawContents(CDrawContext* context, const CRect& rect)
{
    KXYControl::drawContents(context, rect);
    const CCoord halfHeight = static_cast<CCoord>((rect.bottom - rect.top) * 0.5);
    const CCoord centre = halfHeight + rect.top;
    float levels[kWavePoints];
    computeLevels(levels);
    // The two extra points lie on the centre line at either end, so the filled polygon closes
    // along the middle. In a rectangle 40 high from 0, the centre is 20 and a level of 0.5 is
    // drawn at 10.
    CPoint points[kWavePoints + 2];
    points[0] = CPoint(rect.left, centre);
    for (int i = 0; i < kWavePoints; ++i)
        points[i + 1] = CPoint(rect.left + i * (rect.right - rect.left) / kWavePoints,
                               centre - static_cast<CCoord>(levels[i] * static_cast<float>(halfHeight)));
    points[kWavePoints + 1] = CPoint(rect.right - 1, centre);
    context->setFrameColor(shownColour(mForeColor));
    context->setFillColor(shownColour(mBackColor));
    if (mDrawFill)
        context->drawPolygon(points, kWavePoints + 2, kDrawFilled);
    if (mDrawOutline)
        context->drawPolygon(points, kWavePoints + 2, kDrawStroked);
}

// ----------------------------------------------------------- KOscHypersawShape

KOscHypersawShape::KOscHypersawShape(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : KXYControl(size, listener, tag, background)
{
    // Precomputes, per density step, the number of voices and the height of the newest one. Steps
    // 0 to 31 show 2 voices while the second grows from 0 by 1/32 a step, reaching half height at
    // step 16; step 32 then brings in a third at height 0.
    const int breakpoints[] = {32, 64, 80, 96, 104, 112, 120, 128};
    const int counts[] = {2, 3, 4, 5, 6, 7, 8, 9};
    int previous = 0;
    for (int j = 0; j < 8; ++j) {
        const float increment = 1.f / static_cast<float>(breakpoints[j] - previous);
        float height = 0;
        for (int k = previous; k < breakpoints[j]; ++k) {
            mVoiceCount[k] = counts[j];
            mLastVoiceHeight[k] = height;
            height += increment;
        }
        previous = breakpoints[j];
    }
    // The loop would leave step 127 at 7/8 height, so full density is set to a complete ninth
    // line. Step 128 lies beyond the loop and is reached when the density exceeds 1.
    mLastVoiceHeight[127] = mLastVoiceHeight[128] = 1.f;
    mVoiceCount[128] = mVoiceCount[127];
}

bool KOscHypersawShape::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KOscHypersawShape") == 0) || KXYControl::isTypeOf(type);
}

void KOscHypersawShape::drawContents(CDrawContext* context, const CRect& rect)
{
    KXYControl::drawContents(context, rect);
    // A density outside 0..1 would read outside the tables.
    const int step = static_cast<int>(std::clamp(mValueY * 127.f + 0.5f, 0.f, 128.f));
    // A density of 0.5 gives step 64, which means 4 voices with the fourth still at height 0.
    const int voices = mVoiceCount[step];
    const float last = mLastVoiceHeight[step];
    const CCoord width = rect.right - rect.left;
    // Runs from 2 pixels at X = 0 to a ninth of the width at X = 1. At a width of 180 that is 20,
    // so the outermost of 9 lines stands 80 from the centre, inside the half width of 90.
    const float spacing = (static_cast<float>(width) / 9 - 2) * mValueX + 2;
    const auto centre = static_cast<float>(rect.left + width * 0.5);
    const float height = static_cast<float>(rect.bottom - rect.top);
    context->setFrameColor(shownColour(mForeColor));
    for (int i = 0; i < voices; ++i) {
        // Voice 0 stands at the centre, and later ones alternate right and left: 1 and 2 at one
        // spacing, 3 and 4 at two.
        const auto x = static_cast<CCoord>(static_cast<float>((i + 1) >> 1) * (i % 2 ? spacing : -spacing) + centre);
        const float length = i == voices - 1 ? last * height : height;
        context->drawLine(CPoint(x, rect.bottom), CPoint(x, static_cast<CCoord>(rect.bottom - length)));
    }
}
