/*
 * Draws an envelope or filter curve as a chain of stages and lets the mouse drag the stage points,
 * reporting each move to the parameter bound to that axis. layoutStages turns stage values into
 * points, first in stage units and then in pixels from the bottom left, and leaves them in mStages
 * beside the scale. drawImage and hitTestStages both run it before they read a point, and a drag
 * divides mouse travel by that scale. Stage 0 only gives the curve its starting point. A press
 * keeps pointers into mStages until release; setStageCount, which may move the table, drops them.
 */
#include "plugin/editor/KEnvelope.h"

#include "plugin/editor/KBitmap.h"
#include "platform/vstgui/CDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Side in pixels of the square handle used when no handle picture is set. Layout margins, drawing
// and hit testing share it, so the box that is drawn is also the box that is hit.
constexpr int kDefaultHandle = 4;
// Curve points far outside any view are held there: the walk converts them
// to pixels.
constexpr double kFarAway = 1e6;

// The clamp has to come before the cast: converting a double that does not fit the target type is
// undefined.
CCoord Trunc(double value)
{
    return static_cast<CCoord>(std::clamp(value, -kFarAway, kFarAway));
}

CColor Scaled(const CColor& colour, int numerator, int shift)
{
    // Multiplies first and shifts afterwards, so 3 and 2 turn a channel of 100 into 300 >> 2 = 75.
    // The factor must not exceed one, or the cast to a byte would wrap. Alpha passes through
    // unscaled.
    return CColor{static_cast<uint8_t>((numerator * colour.red) >> shift),
                  static_cast<uint8_t>((numerator * colour.green) >> shift),
                  static_cast<uint8_t>((numerator * colour.blue) >> shift), colour.alpha};
}

} // namespace

// One stage as a table row. Mode 0 adds offset and range * value to the previous point, mode 1
// counts them from the axis's zero, mode 2 does the same but pulls the previous point along, and
// mode 3 works like 0 but stays inside the previous stage's range. Offsets and ranges are in stage
// units, which layoutStages scales to the view.
struct KEnvelope::Row {
    bool editableX, editableY, editableZ;
    int modeX, modeY;
    double offsetX, offsetY;
    int rangeX, rangeY;
    float x, y, z;
};

KEnvelope* KEnvelope::build(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                            const std::vector<Row>& rows)
{
    auto* envelope = new KEnvelope(size, listener, tag, background);
    // The stages must exist before the loop, because the setters silently skip an index outside
    // the table. Each row's values also become the defaults that a Ctrl click restores.
    envelope->setStageCount(static_cast<unsigned>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const int index = static_cast<int>(i);
        envelope->setStageEditable(index, r.editableX, r.editableY, r.editableZ);
        envelope->setStageModes(index, r.modeX, r.modeY);
        envelope->setStageOffsets(index, r.offsetX, r.offsetY);
        envelope->setStageRanges(index, r.rangeX, r.rangeY);
        envelope->setStageValues(index, r.x, r.y, r.z);
        envelope->setStageDefaults(index, r.x, r.y, r.z);
    }
    return envelope;
}

KEnvelope* KEnvelope::createADSTREnvelope(const CRect& size, CControlListener* listener, long tag,
                                          CBitmap* background)
{
    KEnvelope* envelope = build(size, listener, tag, background,
                                {
                                    {false, false, false, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                                    {true, false, false, 0, 1, 3, 127, 127, 0, 0.5f, 0, 0},       // attack
                                    {true, false, false, 0, 1, 2, 0, 127, 0, 0.5f, 0, -0.5f},     // decay
                                    {false, true, false, 1, 2, 260, 0, 0, 127, 0, 0.5f, 0},       // sustain
                                    {false, true, false, 0, 3, 63, -31, 0, 63, 0, 0.5f, 0},       // sustain time
                                    {true, false, false, 0, 1, 2, 0, 127, 0, 0.5f, 0, -0.5f},     // release
                                });
    // A vertical line at 323 units marks where the release begins, over the full height of the
    // extent.
    envelope->setStageGuides(4, false, true);
    return envelope;
}

// The X mode 2 of the third row moves the corner as a whole: at 0.5 the flat part ends at 63.5,
// the peak stands at 73.5 and the slope reaches zero at 93.5. The Y value lifts the peak from 70
// to at most 127.
KEnvelope* KEnvelope::createLP4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
{
    return build(size, listener, tag, background,
                 {
                     {false, false, false, 0, 1, 0, 70, 0, 0, 0, 0, 0},
                     {false, false, false, 0, 1, 0, 70, 0, 0, 0, 0, 0},
                     {true, true, false, 2, 0, 10, 0, 127, 57, 0.5f, 0, 0},
                     {false, false, false, 0, 1, 20, 0, 0, 0, 0, 0, 0},
                 });
}

// Mirror of the low pass: the foot, which is stage 0's end, is pulled along 20 units before the
// peak. The last row is fixed at 157 = 20 + 127 + 10, so the flat part reaches the right edge
// whatever the X value.
KEnvelope* KEnvelope::createHP4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
{
    return build(size, listener, tag, background,
                 {
                     {false, false, false, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                     {true, true, false, 2, 0, 20, 70, 127, 57, 0.5f, 0, 0},
                     {false, false, false, 0, 1, 10, 70, 0, 0, 0, 0, 0},
                     {false, false, false, 1, 1, 157, 70, 0, 0, 0, 0, 0},
                 });
}

// Foot, peak and foot move together, each 20 units apart. At 0.5 they stand at 63.5, 83.5 and
// 103.5, and the peak's height runs from 70 to 127.
KEnvelope* KEnvelope::createBP4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
{
    return build(size, listener, tag, background,
                 {
                     {false, false, false, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                     {true, true, false, 2, 1, 20, 70, 127, 57, 0.5f, 0, 0},
                     {false, false, false, 0, 1, 20, 0, 0, 0, 0, 0, 0},
                 });
}

// Stage 0's Y range of 64 never shows, as its value is 0, but it stretches the extent to 128, so
// the flat line at 64 runs at half height. The notch falls to 0 between two corners 10 units away
// from it.
KEnvelope* KEnvelope::createBS4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
{
    return build(size, listener, tag, background,
                 {
                     {false, false, false, 0, 1, 0, 64, 0, 64, 0, 0, 0},
                     {false, false, false, 0, 1, 0, 64, 0, 0, 0, 0, 0},
                     {true, false, false, 2, 1, 10, 0, 127, 0, 0.5f, 0, 0},
                     {false, false, false, 0, 1, 10, 64, 0, 0, 0, 0, 0},
                     {false, false, false, 1, 1, 147, 64, 0, 0, 0, 0, 0},
                 });
}

KEnvelope::KEnvelope(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : KDrawnControl(size, listener, tag, background)
{
    // Only a starting value: computeExtent overwrites it in stage units at each layout.
    mExtent = {static_cast<double>(size.left), static_cast<double>(size.top), static_cast<double>(size.right),
               static_cast<double>(size.bottom)};
}

// The copied stages keep their parameter pointers, so the copy is bound to the same parameters.
// The drag and last-changed pointers are not copied, since they point into the source's own table.
KEnvelope::KEnvelope(const KEnvelope& source)
    : KDrawnControl(source), mStages(source.mStages), mLineColor(source.mLineColor),
      mFillTopColor(source.mFillTopColor), mFillBottomColor(source.mFillBottomColor),
      mGuideColor(source.mGuideColor), mBackColor(source.mBackColor), mExtent(source.mExtent)
{
}

bool KEnvelope::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KEnvelope") == 0) || KMultiControl::isTypeOf(type);
}

// Null for an index outside the table, which is how the setters below ignore a bad index. The
// pointer holds only until setStageCount resizes the table.
KEnvelopeStage* KEnvelope::stageAt(int index)
{
    return index >= 0 && index < getStageCount() ? &mStages[static_cast<size_t>(index)] : nullptr;
}

const KEnvelopeStage* KEnvelope::getStage(int index) const
{
    // The cast is harmless because stageAt changes nothing, and the result is const again.
    return const_cast<KEnvelope*>(this)->stageAt(index);
}

void KEnvelope::setStageCount(unsigned count)
{
    mLastChangedStage = nullptr; // the table may move
    std::fill(std::begin(mDragStage), std::end(mDragStage), nullptr);
    mStages.resize(count);
    mDirty = true;
}

void KEnvelope::setFillColors(const CColor& top, const CColor& bottom)
{
    mFillTopColor = top;
    mFillBottomColor = bottom;
}

void KEnvelope::setStageEditable(int index, bool x, bool y, bool z)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->editable[kX] = x;
        stage->editable[kY] = y;
        stage->editable[kZ] = z;
    }
}

void KEnvelope::setStageModes(int index, int modeX, int modeY)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->modeX = modeX;
        stage->modeY = modeY;
    }
}

void KEnvelope::setStageGuides(int index, bool horizontal, bool vertical)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->horizontalGuide = horizontal;
        stage->verticalGuide = vertical;
    }
}

void KEnvelope::setStageOffsets(int index, double x, double y)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->offsetX = x;
        stage->offsetY = y;
    }
}

void KEnvelope::setStageRanges(int index, int x, int y)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->rangeX = x;
        stage->rangeY = y;
    }
}

void KEnvelope::setStageValues(int index, float x, float y, float z)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->value[kX] = x;
        stage->value[kY] = y;
        stage->value[kZ] = z;
    }
}

void KEnvelope::setStageDefaults(int index, float x, float y, float z)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->defaults[kX] = x;
        stage->defaults[kY] = y;
        stage->defaults[kZ] = z;
    }
}

void KEnvelope::setStageParameters(int index, CParameter* x, CParameter* y, CParameter* z)
{
    if (KEnvelopeStage* stage = stageAt(index)) {
        stage->parameter[kX] = x;
        stage->parameter[kY] = y;
        stage->parameter[kZ] = z;
    }
}

// For an index outside the table the three references are left as they were, so the caller should
// initialise them.
void KEnvelope::getStageParameters(int index, CParameter*& x, CParameter*& y, CParameter*& z) const
{
    if (const KEnvelopeStage* stage = getStage(index)) {
        x = stage->parameter[kX];
        y = stage->parameter[kY];
        z = stage->parameter[kZ];
    }
}

void KEnvelope::setParameterValue(CParameter* parameter, float value)
{
    setBound(mStages, parameter, &KEnvelopeStage::parameter, &KEnvelopeStage::value, value);
}

// Disabling a parameter in the middle of a drag also ends its edit, so later mouse moves find no
// stage on that axis. A null parameter stops early, because axes without a parameter hold null and
// would match it.
void KEnvelope::setParameterEnabled(CParameter* parameter, bool enabled)
{
    setBound(mStages, parameter, &KEnvelopeStage::parameter, &KEnvelopeStage::enabled, enabled);
    if (enabled || !parameter)
        return;
    for (int axis = kX; axis <= kZ; ++axis)
        if (mDragStage[axis] && mDragStage[axis]->parameter[axis] == parameter) {
            // Cleared before the edit ends, so endDrag cannot end the same edit a second time on
            // release.
            mDragStage[axis] = nullptr;
            endParameterEdit(parameter);
        }
}

float KEnvelope::getValue() const
{
    CParameter* parameter = getCurrentParameter();
    if (!parameter)
        return 0.f;
    // The stage changed last is asked first: a parameter may be bound to more than one stage, and
    // the others could still hold an older value. If no stage carries the parameter, the result is
    // 0.
    if (mLastChangedStage)
        for (int axis = kX; axis <= kZ; ++axis)
            if (mLastChangedStage->parameter[axis] == parameter)
                return mLastChangedStage->value[axis];
    for (const KEnvelopeStage& stage : mStages)
        for (int axis = kX; axis <= kZ; ++axis)
            if (stage.parameter[axis] == parameter)
                return stage.value[axis];
    return 0.f;
}

// Finds the span the stage points can cover on each axis, in stage units. start follows the point
// with the values at 0 and end with the values at 1. For the ADSTR table the X run reaches 259
// after decay, restarts at 260 and ends at 452, so the X extent is 0 to 452. It rests on offsets
// and ranges alone, so dragging a value never rescales the picture.
void KEnvelope::computeExtent()
{
    auto axis = [&](bool horizontal, double& low, double& high) {
        // Starting from zero keeps the axis's zero inside the extent even when the offsets lie far
        // from it.
        int start = 0, end = 0, maxEnd = 0, minStart = 0;
        for (const KEnvelopeStage& stage : mStages) {
            const int mode = horizontal ? stage.modeX : stage.modeY;
            const double offset = horizontal ? stage.offsetX : stage.offsetY;
            const double range = horizontal ? stage.rangeX : stage.rangeY;
            if (mode == 1) {
                // A mode 1 stage leaves the running sum, so the run so far is recorded before
                // start and end are set afresh.
                maxEnd = std::max(maxEnd, end);
                minStart = std::min(minStart, start);
                start = static_cast<int>(offset);
                end = static_cast<int>(offset + range);
            } else if (mode != 3) {
                // Mode 3 is left out because layoutStages clamps such a point into the previous
                // stage's range, which is already counted.
                start = static_cast<int>(start + offset);
                end = static_cast<int>(end + offset);
                end = static_cast<int>(end + range);
            }
        }
        maxEnd = std::max(maxEnd, end);
        minStart = std::min(minStart, start);
        low = std::min(minStart, maxEnd);
        high = std::max(minStart, maxEnd);
    };
    axis(true, mExtent.left, mExtent.right);
    axis(false, mExtent.top, mExtent.bottom);
}

// Places the stages in order, each from the end of the one before, then converts the points to
// pixels. Y is negative upwards from the bottom, so callers add rect.bottom. Only the width and
// height of rect matter, so drawing and hit testing at the same size get the same points.
bool KEnvelope::layoutStages(const CRect& rect)
{
    computeExtent();
    for (size_t i = 0; i < mStages.size(); ++i) {
        KEnvelopeStage& stage = mStages[i];
        double endX = static_cast<float>(stage.rangeX) * stage.value[kX];
        double endY = -(static_cast<float>(stage.rangeY) * stage.value[kY]);
        if (i == 0) {
            stage.startPoint = KEnvelopePoint{};
        } else {
            stage.startPoint = mStages[i - 1].endPoint;
            if (stage.modeX == 1 || stage.modeX == 2) {
                endX -= mExtent.left;
                // Mode 2 fixes this point and moves its predecessors. The loop walks back over
                // consecutive mode 2 stages, setting each start and the end before it to the point
                // less its offset. It stops at index 1, so stage 0's end can still be moved.
                for (size_t k = i; k >= 1 && mStages[k].modeX == 2; --k) {
                    const double v = k == i ? endX : mStages[k].endPoint.x - mStages[k].offsetX;
                    mStages[k].startPoint.x = v;
                    mStages[k - 1].endPoint.x = v;
                }
            } else {
                endX += stage.startPoint.x;
            }
            if (stage.modeY == 1 || stage.modeY == 2) {
                endY += mExtent.top;
                for (size_t k = i; k >= 1 && mStages[k].modeY == 2; --k) {
                    const double v = k == i ? endY : mStages[k].endPoint.y + mStages[k].offsetY;
                    mStages[k].startPoint.y = v;
                    mStages[k - 1].endPoint.y = v;
                }
            } else {
                endY += stage.startPoint.y;
            }
        }
        // The offset comes after the walk back, so a pulled predecessor stays exactly one offset
        // behind. In the low pass table, 63.5 goes to the predecessor and 73.5 to this stage.
        endX += stage.offsetX;
        endY -= stage.offsetY;
        // The limits are the previous stage's lowest and highest positions. std::clamp needs them
        // in order, so that stage's range must not be negative.
        if (i > 0 && stage.modeX == 3) {
            const KEnvelopeStage& p = mStages[i - 1];
            endX = std::clamp(endX, p.offsetX - mExtent.left, p.offsetX - mExtent.left + p.rangeX);
        }
        if (i > 0 && stage.modeY == 3) {
            const KEnvelopeStage& p = mStages[i - 1];
            endY = std::clamp(endY, mExtent.top - p.offsetY - p.rangeY, mExtent.top - p.offsetY);
        }
        stage.endPoint = KEnvelopePoint{endX, endY};
    }
    // The margins come from the normal handle even when a stage shows another picture. A full
    // handle is taken off each span, leaving half a handle free at either edge.
    KBitmap* handle = getRoleBitmap(kRoleNormalHandle);
    const int w = handle ? handle->getWidth() : kDefaultHandle;
    const int h = handle ? handle->getHeight() : kDefaultHandle;
    const double spanX = mExtent.right - mExtent.left;
    const double spanY = mExtent.bottom - mExtent.top;
    // A view too small for its handles, or an extent without span, places
    // nothing: the display then draws its background only.
    mPlaced = rect.width() > w && rect.height() > h && spanX > 0 && spanY > 0;
    if (!mPlaced) {
        // A zero scale also makes a drag's divisor zero, so mouse moves change nothing while the
        // view is not placed.
        mScaleX = mScaleY = 0;
        return false;
    }
    mScaleX = static_cast<float>(rect.width() - w) / static_cast<float>(spanX);
    mScaleY = static_cast<float>(rect.height() - h) / static_cast<float>(spanY);
    const int halfW = w >> 1;
    // The odd pixel goes to the bottom margin: a height of 5 gives 3, where a width of 5 gives 2.
    const int halfH = (h >> 1) + (h & 1);
    auto toPixels = [&](KEnvelopePoint& p) { p = KEnvelopePoint{p.x * mScaleX + halfW, p.y * mScaleY - halfH}; };
    for (KEnvelopeStage& stage : mStages) {
        toPixels(stage.startPoint);
        toPixels(stage.endPoint);
    }
    mPixelExtent = {mExtent.left * mScaleX + halfW, -mExtent.top * mScaleY - halfH, mExtent.right * mScaleX + halfW,
                    -halfH - mExtent.bottom * mScaleY};
    // Pixel row of the lowest level, counted from the bottom; the fill under the curve ends here.
    mBaseLine = static_cast<int64_t>(-mExtent.top * mScaleY - halfH);
    return true;
}

// When both axes are editable, X alone decides. A stage with no editable axis, such as a
// connecting slope, counts as enabled as long as some editable stage is.
bool KEnvelope::stageEnabled(const KEnvelopeStage& stage, bool anyEnabled) const
{
    if (stage.editable[kX])
        return stage.enabled[kX];
    if (stage.editable[kY])
        return stage.enabled[kY];
    return anyEnabled;
}

void KEnvelope::drawCurve(CDrawContext* context, const CRect& rect)
{
    if (mStages.empty())
        return;
    KBitmap* fore = getRoleBitmap(kRoleNormalFore);
    COffscreenContext* gradient = nullptr;
    if (!fore) {
        // Without a fore picture the guide and fill colours are derived from the line colour on
        // each draw, replacing what the setters stored. drawHandles uses them too, so the curve
        // has to be drawn first.
        mGuideColor = mLineColor;
        mFillTopColor = Scaled(mLineColor, 3, 2);
        mFillBottomColor = Scaled(mLineColor, 3, 4);
        const CCoord height = rect.height();
        // One column is enough, as the fill copies it at each x. It has height + 1 rows because
        // the loop includes both ends, the last row being the bottom colour.
        gradient = new COffscreenContext(1, height + 1, kTransparentCColor);
        const double divisor = height > 0 ? height : 1;
        const double stepR = (mFillTopColor.red - mFillBottomColor.red) / divisor;
        const double stepG = (mFillTopColor.green - mFillBottomColor.green) / divisor;
        const double stepB = (mFillTopColor.blue - mFillBottomColor.blue) / divisor;
        for (CCoord y = 0; y <= height; ++y)
            gradient->drawPoint(CPoint(0, y), CColor{static_cast<uint8_t>(mFillTopColor.red - stepR * y),
                                                     static_cast<uint8_t>(mFillTopColor.green - stepG * y),
                                                     static_cast<uint8_t>(mFillTopColor.blue - stepB * y),
                                                     mFillTopColor.alpha});
    }
    const KEnvelopePoint& origin = mStages[0].endPoint;
    context->moveTo(CPoint(Trunc(rect.left + origin.x), Trunc(rect.bottom + origin.y)));
    bool anyEnabled = false;
    for (size_t k = 1; k < mStages.size(); ++k) {
        const KEnvelopeStage& s = mStages[k];
        anyEnabled |= (s.editable[kX] && s.enabled[kX]) || (s.editable[kY] && s.enabled[kY]);
    }
    const CCoord base = Trunc(rect.bottom + static_cast<double>(mBaseLine));
    for (size_t k = 1; k < mStages.size(); ++k) {
        KEnvelopeStage& stage = mStages[k];
        CColor colour = mLineColor;
        if (!stageEnabled(stage, anyEnabled))
            colour.alpha = static_cast<uint8_t>(colour.alpha * kDisabledAlpha);
        float dx = static_cast<float>(stage.endPoint.x - stage.startPoint.x);
        // Avoids dividing by zero below for a vertical stage.
        if (dx == 0)
            dx = 0.1f;
        const float dy = static_cast<float>(stage.endPoint.y - stage.startPoint.y);
        const float p = stage.value[kZ];
        // Near zero the curve is a straight line: t drops by 1 / dx a pixel. It needs its own
        // branch because p = 0 gives a = 1, and 1 - a below would be zero.
        if (p > -0.001f && p < 0.001f) {
            stage.curveFactor = 1;
            stage.curveStep = -1 / dx;
        } else {
            // With these two numbers t runs from 1 to 0 over dx pixels along an exponential,
            // without a pow call at each pixel. For p = -0.5, a is about 0.032 and t is about 0.15
            // halfway, so some 85 percent of the height change is already done.
            const float a = std::pow(1000.f, p);
            stage.curveFactor = std::pow(1000.f, p / dx);
            stage.curveStep = (stage.curveFactor - 1) * a / (1 - a);
        }
        const int direction = dx >= 0 ? 1 : -1;
        double t = 1;
        bool haveStep = false;
        double previousX = 0, previousY = 0, stepX = 0, stepY = 0;
        for (CCoord c = Trunc(stage.startPoint.x);; c += direction) {
            // Equals startPoint.y + (1 - t) * dy: the start height at t = 1 and the end height at
            // t = 0.
            const double y = stage.startPoint.y - (t * dy - dy) + rect.bottom;
            const double x = c + rect.left;
            if (!getTransparency()) {
                // min and max keep the column upright if the curve dips below the base line. The
                // source row is taken from the height within the view, so the shading stays in
                // place while the curve moves over it.
                const CCoord top = std::min(Trunc(y), base);
                const CCoord bottom = std::max(Trunc(y), base);
                const CRect column(Trunc(x), top, Trunc(x) + 1, bottom);
                if (gradient)
                    gradient->copyFrom(context, column, CPoint(0, top - rect.top));
                else
                    DrawBitmapAt(*fore, context, column, CPoint(c, top - rect.top), 1.f);
            }
            const double nowStepX = previousX - x;
            const double nowStepY = previousY - y;
            // A line is drawn only when the step from the last pixel changes. A level stage takes
            // lines at its first two pixels, and the line after the loop covers the rest.
            if (!haveStep || nowStepX != stepX || nowStepY != stepY) {
                context->setFrameColor(colour);
                context->lineTo(CPoint(Trunc(x), Trunc(y)));
            }
            haveStep = true;
            stepX = nowStepX;
            stepY = nowStepY;
            previousX = x;
            previousY = y;
            t = t * stage.curveFactor + stage.curveStep;
            if ((direction > 0 && c > stage.endPoint.x) || (direction < 0 && c < stage.endPoint.x))
                break;
        }
        context->setFrameColor(colour);
        // Ends exactly on the stage's point, whatever pixel the walk stopped at, so that the next
        // stage continues from there.
        context->lineTo(CPoint(Trunc(rect.left + stage.endPoint.x), Trunc(rect.bottom + stage.endPoint.y)));
    }
    if (gradient)
        gradient->forget();
}

// A stage movable on one axis gets that axis's picture if there is one. The result may be null,
// and callers then use the kDefaultHandle square.
KBitmap* KEnvelope::handleBitmap(const KEnvelopeStage& stage) const
{
    const bool x = stage.editable[kX];
    const bool y = stage.editable[kY];
    KBitmap* normal = getRoleBitmap(kRoleNormalHandle);
    if (x && !y)
        if (KBitmap* horizontal = getRoleBitmap(kRoleHorizontalHandle))
            return horizontal;
    if (y && !x)
        if (KBitmap* vertical = getRoleBitmap(kRoleVerticalHandle))
            return vertical;
    return normal;
}

void KEnvelope::drawHandles(CDrawContext* context, const CRect& rect)
{
    bool anyEnabled = false;
    for (size_t k = 1; k < mStages.size(); ++k) {
        const KEnvelopeStage& s = mStages[k];
        anyEnabled |= (s.editable[kX] && s.enabled[kX]) || (s.editable[kY] && s.enabled[kY]);
    }
    for (size_t k = 1; k < mStages.size(); ++k) {
        const KEnvelopeStage& stage = mStages[k];
        const double px = rect.left + stage.endPoint.x;
        const double py = rect.bottom + stage.endPoint.y;
        // Guides are drawn before the enabled test, so they stay visible when the stage's handle
        // is hidden.
        if (stage.horizontalGuide) {
            context->setFrameColor(mGuideColor);
            context->drawLine(CPoint(Trunc(rect.left + mPixelExtent.left), Trunc(py)),
                              CPoint(Trunc(rect.left + mPixelExtent.right), Trunc(py)));
        }
        if (stage.verticalGuide) {
            context->setFrameColor(mGuideColor);
            context->drawLine(CPoint(Trunc(px), Trunc(rect.bottom + mPixelExtent.top)),
                              CPoint(Trunc(px), Trunc(rect.bottom + mPixelExtent.bottom)));
        }
        if (!(stage.editable[kX] || stage.editable[kY]) || !stageEnabled(stage, anyEnabled))
            continue;
        KBitmap* bitmap = handleBitmap(stage);
        const double w = bitmap ? bitmap->getWidth() : kDefaultHandle;
        const double h = bitmap ? bitmap->getHeight() : kDefaultHandle;
        // Half a pixel is added before truncating, so edges round to the nearest pixel: a centre
        // at 10.3 with width 4 gives 8 to 12.
        const CRect box(Trunc(px - w / 2 + 0.5), Trunc(py - h / 2 + 0.5), Trunc(px + w / 2 + 0.5),
                        Trunc(py + h / 2 + 0.5));
        if (bitmap) {
            DrawBitmapAt(*bitmap, context, box, CPoint(), 1.f);
            continue;
        }
        context->setFillColor(mFillTopColor);
        context->setFrameColor(mLineColor);
        context->drawRect(box, kDrawFilledAndStroked);
    }
}

// Finds the stage under the mouse, then the stage that moves on each axis. Disabled or fixed
// stages are reported too; onMouseDown filters them.
bool KEnvelope::hitTestStages(const CPoint& where, int& stageX, int& stageY, int& stageZ)
{
    stageX = stageY = stageZ = -1;
    // Besides the points, this refreshes mScaleX and mScaleY, which the drag after the press
    // divides by.
    if (!layoutStages(CRect(0, 0, mSize.width(), mSize.height())))
        return false;
    const double wx = where.x - mSize.left;
    const double wy = where.y - mSize.top;
    const double bottom = mSize.height();
    int hit = -1;
    // Runs backwards because drawHandles draws later stages on top: where two handles overlap, the
    // visible one wins.
    for (int k = getStageCount() - 1; k >= 1 && hit < 0; --k) {
        const KEnvelopeStage& stage = mStages[static_cast<size_t>(k)];
        KBitmap* bitmap = handleBitmap(stage);
        const double w = bitmap ? bitmap->getWidth() : kDefaultHandle;
        const double h = bitmap ? bitmap->getHeight() : kDefaultHandle;
        const double px = stage.endPoint.x;
        const double py = bottom + stage.endPoint.y;
        if (wx >= px - w / 2 && wx <= px + w / 2 && wy >= py - h / 2 && wy <= py + h / 2)
            hit = k;
    }
    // Only when no handle is hit do the boxes around the segments count. A level or upright
    // segment is widened by 2 pixels on each side so that it can still be grabbed.
    for (int k = getStageCount() - 1; k >= 1 && hit < 0; --k) {
        const KEnvelopeStage& stage = mStages[static_cast<size_t>(k)];
        double left = std::min(stage.startPoint.x, stage.endPoint.x);
        double right = std::max(stage.startPoint.x, stage.endPoint.x);
        double top = bottom + std::min(stage.startPoint.y, stage.endPoint.y);
        double low = bottom + std::max(stage.startPoint.y, stage.endPoint.y);
        if (right - left < 4) {
            left -= 2;
            right += 2;
        }
        if (low - top < 4) {
            top -= 2;
            low += 2;
        }
        if (wx >= left && wx <= right && wy >= top && wy <= low)
            hit = k;
    }
    if (hit < 0)
        return false;
    stageZ = hit;
    stageX = hit;
    // A mode 2 stage owns the position of the point before it, so the walk goes on to the last one
    // in the chain. Grabbing the decay point of the ADSTR table thus moves stage 2 in X and stage
    // 3, the sustain level, in Y.
    while (stageX + 1 < getStageCount() && mStages[static_cast<size_t>(stageX + 1)].modeX == 2)
        ++stageX;
    stageY = hit;
    while (stageY + 1 < getStageCount() && mStages[static_cast<size_t>(stageY + 1)].modeY == 2)
        ++stageY;
    return true;
}

CMouseEventResult KEnvelope::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    std::fill(std::begin(mDragStage), std::end(mDragStage), nullptr);
    int stages[3] = {-1, -1, -1};
    if (!hitTestStages(where, stages[kX], stages[kY], stages[kZ]))
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    beginPress();
    // Exactly left button plus Ctrl; with a further modifier the press is an ordinary drag.
    const bool reset = buttons == (kLButton | kControl);
    for (int axis = kX; axis <= kZ; ++axis) {
        KEnvelopeStage* stage = stageAt(stages[axis]);
        if (!stage || !stage->editable[axis] || !stage->enabled[axis])
            continue;
        mDragStage[axis] = stage;
        mStartValue[axis] = stage->value[axis];
        beginParameterEdit(stage->parameter[axis]);
        if (reset) {
            stage->value[axis] = stage->defaults[axis];
            mLastChangedStage = stage;
            reportParameterValue(stage->parameter[axis]);
            endParameterEdit(stage->parameter[axis]);
            mDragStage[axis] = nullptr; // a reset is no drag
        }
    }
    if (reset) {
        changed();
        endPress();
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    }
    // No real position yet, so the call below treats both axes as moved. The anchor buttons must
    // be set first, or that call would take this placeholder as its anchor.
    mLastPoint = KEnvelopePoint{-1, -1};
    mAnchorButtons = static_cast<int32_t>(buttons);
    mAnchorPoint = KEnvelopePoint{static_cast<double>(where.x), static_cast<double>(where.y)};
    return onMouseMoved(where, buttons);
}

CMouseEventResult KEnvelope::onMouseMoved(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventHandled;
    const float speed = (buttons & kShift) ? 4.f : 1.f;
    // When a button or modifier changes during a drag, the drag restarts from the last point and
    // the present values. Otherwise Shift would rescale the whole travel: 40 pixels over a range
    // of 127 at scale 1 would fall from 0.31 to 0.08.
    if (static_cast<int32_t>(buttons) != mAnchorButtons) {
        mAnchorPoint = mLastPoint;
        mAnchorButtons = static_cast<int32_t>(buttons);
        for (int axis = kX; axis <= kZ; ++axis)
            if (mDragStage[axis])
                mStartValue[axis] = mDragStage[axis]->value[axis];
    }
    // Sorted because std::clamp needs its lower limit first, even if the control's minimum lies
    // above its maximum.
    const float low = std::min(getMin(), getMax());
    const float high = std::max(getMin(), getMax());
    auto drag = [&](int axis, double moved, double scale, double range) {
        KEnvelopeStage* stage = mDragStage[axis];
        // Pixels for the full value range, four times as many with Shift. The value is worked out
        // from the anchor rather than the last move, so after running past a limit it returns at
        // the same mouse position.
        const double divisor = speed * scale * range;
        if (!stage || divisor == 0)
            return;
        const float v = std::clamp(static_cast<float>(moved / divisor) + mStartValue[axis], low, high);
        stage->value[axis] = v;
        mLastChangedStage = stage;
        reportParameterValue(stage->parameter[axis]);
        changed();
    };
    if (where.x != mLastPoint.x && mDragStage[kX])
        drag(kX, where.x - mAnchorPoint.x, mScaleX, mDragStage[kX]->rangeX);
    if (where.y != mLastPoint.y && mDragStage[kY])
        drag(kY, mAnchorPoint.y - where.y, mScaleY, mDragStage[kY]->rangeY);
    mLastPoint = KEnvelopePoint{static_cast<double>(where.x), static_cast<double>(where.y)};
    return kMouseEventHandled;
}

CMouseEventResult KEnvelope::onMouseUp(CPoint&, const long&)
{
    endDrag();
    endPress();
    return kMouseEventHandled;
}

CMouseEventResult KEnvelope::onMouseCancel()
{
    endDrag();
    cancelPress();
    return kMouseEventHandled;
}

void KEnvelope::endDrag()
{
    // Each slot is emptied before its edit ends, so an edit is ended once even if this runs again.
    for (int axis = kX; axis <= kZ; ++axis)
        if (KEnvelopeStage* stage = std::exchange(mDragStage[axis], nullptr))
            endParameterEdit(stage->parameter[axis]);
}

void KEnvelope::drawImage(COffscreenContext* image, const CRect& rect)
{
    image->erase(kTransparentCColor);
    if (mBackground) {
        mBackground->draw(image, rect, CPoint());
    } else if (!getTransparency()) {
        image->setFillColor(mBackColor);
        image->drawRect(rect, kDrawFilled);
    }
    // The layout must come first, as both draw calls read its points. Handles follow the curve so
    // that they lie on top of it.
    if (layoutStages(rect)) {
        drawCurve(image, rect);
        drawHandles(image, rect);
    }
}
