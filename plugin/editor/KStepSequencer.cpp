/*
 * Lays a row of steps out as bars, finds the handles under the mouse and turns drags into edits of
 * the parameters bound to them. Values come in through setParameterValue, which matches parameters
 * by pointer; they go out through report, while getValue answers from the fields of the current
 * step. Drawing and hit testing share layoutSteps, which overwrites the area and bar of the steps,
 * so both run it before they read them. mCurrentStep points into mSteps and mEditParts names its
 * handles: a press opens their edits, and endDrag or setParameterEnabled closes them.
 */
#include "plugin/editor/KStepSequencer.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/model/Parameter.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// A step's gate bound to a bit field (a range of 2^n - 1, "Step n Bitfield"
// of 0..15) is the field's top bit, the one a value of 0.5 or more has:
// switching the gate switches that bit and keeps the others. Any other
// range switches between its ends.
float GateValue(const CParameter& parameter, float shown, bool on)
{
    const int range = static_cast<int>(parameter.getRange() + 0.5f);
    // A number of the form 2^n - 1 shares no bit with its successor: 15 & 16 is 0, but 10 & 11 is
    // 10, so a range of 10 gets the plain ends.
    if (range < 1 || (range & (range + 1)) != 0)
        return on ? 1.f : 0.f;
    const int top = (range + 1) / 2;
    // With a range of 15 the top bit is 8. A shown 0.2 is 3; switched on it becomes 11, sent as
    // 11/15, and switched off again 3/15. The clamp keeps a shown value outside 0..1 within the
    // field.
    const int bits = std::clamp(static_cast<int>(shown * static_cast<float>(range) + 0.5f), 0, range);
    return static_cast<float>(on ? (bits | top) : (bits & ~top)) / static_cast<float>(range);
}

// How many pixels into the bar, measured from its edge, a handle can still be taken.
constexpr double kHandleReach = 8;
const CColor kBarFrame{192, 192, 192, 255};
const CColor kMarkColour{255, 164, 52, 255};
const CColor kMarkShade{0, 0, 0, 128};

CColor WithAlpha(const CColor& colour, int alpha)
{
    return CColor{colour.red, colour.green, colour.blue, static_cast<uint8_t>(alpha)};
}

// The bar with its top above its bottom, in whole pixels.
CRect PixelRect(const KStepRect& r, const CPoint& origin)
{
    // layoutSteps puts the bar's base in top and its velocity edge in bottom, so top is often the
    // larger y.
    const double top = std::min(r.top, r.bottom);
    const double bottom = std::max(r.top, r.bottom);
    return CRect(origin.x + static_cast<CCoord>(std::lround(r.left)), origin.y + static_cast<CCoord>(std::lround(top)),
                 origin.x + static_cast<CCoord>(std::lround(r.right)),
                 origin.y + static_cast<CCoord>(std::lround(bottom)));
}

// A solid image of the size, painted line by line.
COffscreenContext* SolidImage(CCoord width, CCoord height, const CColor& colour)
{
    // The caller owns the returned image and gives it back with forget().
    auto* image = new COffscreenContext(width, height, kTransparentCColor);
    image->setFrameColor(colour);
    for (CCoord y = 0; y < height; ++y)
        image->drawLine(CPoint(0, y), CPoint(width - 1, y));
    return image;
}

} // namespace

KStepSequencer* KStepSequencer::create(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
{
    auto* sequencer = new KStepSequencer(size, listener, tag, background);
    sequencer->setStepCount(kDefaultSteps);
    // Odd steps play and even ones are silent; length rises from 0 to 31/32 while velocity falls
    // from 1 to 1/32. The offset handles stay hidden.
    for (int i = 0; i < kDefaultSteps; ++i) {
        sequencer->setStepVisibility(i, true, true, true, false);
        const float share = static_cast<float>(i) / kDefaultSteps;
        sequencer->setStepValues(i, i % 2 ? 1.f : 0.f, share, 1.f - share, 0.f);
    }
    return sequencer;
}

KStepSequencer::KStepSequencer(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : KDrawnControl(size, listener, tag, background), mSteps(kDefaultSteps)
{
}

// The current step and the drag state start empty instead of being copied: the source's
// mCurrentStep points into the source's own vector.
KStepSequencer::KStepSequencer(const KStepSequencer& source)
    : KDrawnControl(source), mSteps(source.mSteps), mHighlightColour(source.mHighlightColour),
      mBarColour(source.mBarColour), mBackgroundColour(source.mBackgroundColour),
      mBarBottomMargin(source.mBarBottomMargin)
{
}

KStepSequencer::~KStepSequencer()
{
    releaseImages();
}

void KStepSequencer::releaseImages()
{
    // Nulled after release, so a second call does nothing and prepareBarImages sees that it has to
    // paint again.
    for (COffscreenContext** image : {&mOffscreen, &mBarImage, &mHighlightImage, &mDisabledImage}) {
        if (*image)
            (*image)->forget();
        *image = nullptr;
    }
}

bool KStepSequencer::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KStepSequencer") == 0) || KMultiControl::isTypeOf(type);
}

void KStepSequencer::setBarColour(const CColor& colour)
{
    // The alpha of the given colour is ignored; its red, green and blue alone are used.
    mHighlightColour = WithAlpha(colour, 96);
    mBarColour = WithAlpha(colour, 150);
    // The bar images are painted anew in the new colours.
    for (COffscreenContext** image : {&mBarImage, &mHighlightImage, &mDisabledImage}) {
        if (*image)
            (*image)->forget();
        *image = nullptr;
    }
    changed();
}

void KStepSequencer::setBackgroundColour(const CColor& colour)
{
    mBackgroundColour = colour;
    changed();
}

void KStepSequencer::setStepCount(int count)
{
    mCurrentStep = nullptr; // the steps may move
    mEditParts = 0;
    // New steps start with KStep's defaults, playing at full length and velocity. Shrinking drops
    // the last steps with their bindings, and a negative count leaves none.
    mSteps.resize(static_cast<size_t>(std::max(count, 0)));
    mDirty = true;
}

const KStep* KStepSequencer::getStep(int index) const
{
    // Also the range check of the per-step setters, which test for null before they index mSteps.
    return index >= 0 && index < getStepCount() ? &mSteps[static_cast<size_t>(index)] : nullptr;
}

void KStepSequencer::setStepParameters(int index, CParameter* gate, CParameter* length, CParameter* velocity,
                                       CParameter* offset)
{
    if (!getStep(index))
        return;
    // Just the pointers are kept. One parameter may fill several slots: getValue has a case for a
    // gate and velocity that share one.
    KStep& step = mSteps[static_cast<size_t>(index)];
    step.parameters[KStep::kGate] = gate;
    step.parameters[KStep::kLength] = length;
    step.parameters[KStep::kVelocity] = velocity;
    step.parameters[KStep::kOffset] = offset;
}

bool KStepSequencer::getStepParameters(int index, CParameter*& gate, CParameter*& length, CParameter*& velocity,
                                       CParameter*& offset) const
{
    const KStep* step = getStep(index);
    // The caller's four pointers stay untouched when there is no such step.
    if (!step)
        return false;
    gate = step->parameters[KStep::kGate];
    length = step->parameters[KStep::kLength];
    velocity = step->parameters[KStep::kVelocity];
    offset = step->parameters[KStep::kOffset];
    return true;
}

void KStepSequencer::setStepVisibility(int index, bool gate, bool length, bool velocity, bool offset)
{
    if (!getStep(index))
        return;
    KStep& step = mSteps[static_cast<size_t>(index)];
    step.visible[KStep::kGate] = gate;
    step.visible[KStep::kLength] = length;
    step.visible[KStep::kVelocity] = velocity;
    step.visible[KStep::kOffset] = offset;
}

void KStepSequencer::setStepValues(int index, float gate, float length, float velocity, float offset)
{
    if (!getStep(index))
        return;
    KStep& step = mSteps[static_cast<size_t>(index)];
    // The raw value is kept beside the on/off state because GateValue needs its lower bits when
    // the gate is switched.
    step.gate = gate >= 0.5f;
    step.gateValue = gate;
    step.length = length;
    step.velocity = velocity;
    step.offset = offset;
}

void KStepSequencer::layoutSteps(const CRect& rect)
{
    const int count = getStepCount();
    mStepWidth = count > 0 ? static_cast<double>(rect.width()) / count : 0;
    mStepHeight = rect.height();
    // Runs from the last step to the first, so that silent steps add their width to the playing
    // step before them. With four steps 10 wide and only 0 and 3 playing, step 3 spans 10, steps 2
    // and 1 raise the span to 30, and step 0 gets the area 0 to 30. Silent steps ahead of the
    // first playing one belong to none.
    double span = mStepWidth;
    for (int j = count - 1; j >= 0; --j) {
        KStep& step = mSteps[static_cast<size_t>(j)];
        if (!step.gate || mStepWidth <= 0) {
            step.area = KStepRect{};
            step.bar = KStepRect{};
            span += mStepWidth;
            continue;
        }
        const double left = rect.left + j * mStepWidth;
        step.area = KStepRect{left, static_cast<double>(rect.top), left + span, static_cast<double>(rect.bottom)};
        step.bar.left = left + step.offset * mStepWidth;
        // The offset cancels out, so it moves the left edge and leaves the right one in place.
        // With left 0, step width 10, span 30 and length 0.5 the right edge is 16, whether the
        // offset is 0 or 0.2. At length 0 the edge lies 2 pixels from the step's left, at 1 at the
        // end of the span.
        step.bar.right = step.bar.left + 2 + (span - 2) * step.length - step.offset * mStepWidth;
        step.bar.top = rect.bottom - mBarBottomMargin;
        // In a height of 100 a velocity of 0.75 puts this edge at y 25, above the base held in
        // top.
        step.bar.bottom = rect.bottom - step.velocity * mStepHeight;
        span = mStepWidth;
    }
}

bool KStepSequencer::hitTest(const CPoint& where, long buttons, KStep*& step, int& parts)
{
    step = nullptr;
    parts = 0;
    // Laid out from the view's size with its corner at 0,0, so the result does not depend on the
    // last drawing; the point is moved to the same origin below.
    layoutSteps(CRect(0, 0, mSize.width(), mSize.height()));
    // Without steps (or width) there is nothing to take.
    if (mStepWidth <= 0)
        return false;
    const double x = where.x - mSize.left;
    const double y = where.y - mSize.top;
    auto usable = [](const KStep& s, int handle) { return s.visible[handle] && s.enabled[handle]; };
    // With alt the whole column counts and silent steps are included, as this is how they are
    // switched on. On the border of two columns the left one wins if its gate is usable.
    if (buttons & kAlt) {
        for (int j = 0; j < getStepCount(); ++j) {
            KStep& candidate = mSteps[static_cast<size_t>(j)];
            if (x >= j * mStepWidth && x <= (j + 1) * mStepWidth && y >= 0 && y <= mSize.height() &&
                usable(candidate, KStep::kGate)) {
                step = &candidate;
                parts = kPartGate;
                return true;
            }
        }
        return false;
    }
    for (KStep& candidate : mSteps) {
        // Silent steps are passed over; a click on one lands in the area of the playing step that
        // owns it.
        if (!candidate.gate || !candidate.area.contains(x, y))
            continue;
        step = &candidate;
        const KStepRect& area = candidate.area;
        const KStepRect& bar = candidate.bar;
        const double barTop = std::min(bar.top, bar.bottom);
        // The zones may overlap, so one press can take several handles: the bar's upper right
        // corner gives length and velocity together. Each zone runs from the outer edge of the
        // area to 8 pixels inside the bar.
        if (usable(candidate, KStep::kOffset) && x >= area.left && x <= bar.left + kHandleReach)
            parts |= kPartOffset;
        if (usable(candidate, KStep::kLength) && x >= bar.right - kHandleReach && x <= area.right)
            parts |= kPartLength;
        if (usable(candidate, KStep::kVelocity) && y >= area.top && y <= barTop + kHandleReach)
            parts |= kPartVelocity;
        // Away from the handles the step still counts as hit, but kPartInside opens no edit.
        if (!parts && usable(candidate, KStep::kVelocity))
            parts = kPartInside;
        // step is already set here even if no part was found, so callers must go by the result.
        return parts != 0;
    }
    return false;
}

void KStepSequencer::report(CParameter* parameter)
{
    // The caller stores the new value in the step first, because getValue reads it from there.
    reportParameterValue(parameter);
    changed();
}

CMouseEventResult KStepSequencer::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    KStep* step = nullptr;
    int parts = 0;
    // No press has begun at this point, so neither moves nor a release are asked for.
    if (!hitTest(where, buttons, step, parts))
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    mCurrentStep = step;
    mEditParts = parts;
    mMouseDownPoint = mLastPoint = where;
    mPressLength = step->length;
    mPressVelocity = step->velocity;
    beginPress();
    if (parts & kPartGate) {
        // The edit opens before the gate flips, so the change is reported inside it; endDrag
        // closes it.
        beginParameterEdit(step->parameters[KStep::kGate]);
        step->gate = !step->gate;
        report(step->parameters[KStep::kGate]);
    }
    if (parts & kPartOffset)
        beginParameterEdit(step->parameters[KStep::kOffset]);
    if (parts & kPartLength)
        beginParameterEdit(step->parameters[KStep::kLength]);
    if (parts & kPartVelocity)
        beginParameterEdit(step->parameters[KStep::kVelocity]);
    // Must be set before the call below, which sends nothing outside a drag. As mLastPoint equals
    // where, that first call changes no value yet.
    mDragging = true;
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult KStepSequencer::onMouseMoved(CPoint& where, const long& buttons)
{
    if (buttons & kLButton) {
        // Values go out only inside the drag's edits.
        if (!mCurrentStep || !mDragging)
            return kMouseEventHandled;
        KStep& step = *mCurrentStep;
        // A purely vertical move leaves the length alone. The full area, owned silent steps
        // included, stands for a length of 1: pressed at 0.5 in an area 30 wide, a move of 6 to
        // the right gives 0.7.
        if ((mEditParts & kPartLength) && where.x != mLastPoint.x && step.area.width() > 0) {
            // From the press: the same values however the moves were split.
            const double length = mPressLength + (where.x - mMouseDownPoint.x) / step.area.width();
            step.length = static_cast<float>(std::clamp(length, 0.0, 1.0));
            report(step.parameters[KStep::kLength]);
        }
        if ((mEditParts & kPartVelocity) && where.y != mLastPoint.y && step.area.height() > 0) {
            // y grows downwards, hence the minus: from 0.5 in an area 100 high, a move of 20
            // upwards gives 0.7.
            const double velocity = mPressVelocity - (where.y - mMouseDownPoint.y) / step.area.height();
            step.velocity = static_cast<float>(std::clamp(velocity, 0.0, 1.0));
            report(step.parameters[KStep::kVelocity]);
        }
        mLastPoint = where;
        return kMouseEventHandled;
    }
    // The dragged step stays until its drag ends.
    if ((buttons & (kRButton | kMButton)) || mDragging)
        return kMouseEventHandled;
    KStep* step = nullptr;
    int parts = 0;
    // Hovering without a button: the step and handles are compared with those held, so a repaint
    // is asked for only when one of them changes.
    if (hitTest(where, buttons, step, parts)) {
        if (parts != mEditParts) {
            debug("Changing Edit Flags (%2x)\n", parts);
            mEditParts = parts;
            changed();
        }
        if (step != mCurrentStep) {
            debug("Changing to Step %d\n", static_cast<int>(step - mSteps.data()));
            mCurrentStep = step;
            changed();
        }
    } else if (mCurrentStep) {
        mEditParts = 0;
        debug("No Step\n");
        mCurrentStep = nullptr;
        changed();
    }
    return kMouseEventHandled;
}

namespace {

// The parts of a step's drag and their handles, in the order their edits end.
constexpr std::pair<int, int> kDragHandles[] = {{KStepSequencer::kPartGate, KStep::kGate},
                                                {KStepSequencer::kPartOffset, KStep::kOffset},
                                                {KStepSequencer::kPartLength, KStep::kLength},
                                                {KStepSequencer::kPartVelocity, KStep::kVelocity}};

} // namespace

void KStepSequencer::endDrag()
{
    // The flag is cleared before the edits end, so a repeated call finds nothing left to end.
    if (!std::exchange(mDragging, false) || !mCurrentStep)
        return;
    // Moves leave mEditParts alone during a drag, so it still names the handles pressed, less
    // those that setParameterEnabled has already ended.
    for (const auto& [part, handle] : kDragHandles)
        if (mEditParts & part)
            endParameterEdit(mCurrentStep->parameters[handle]);
}

CMouseEventResult KStepSequencer::onMouseUp(CPoint&, const long&)
{
    // The edits were opened after beginPress, so they close before endPress. The step is left
    // last, because endDrag reads its parameters.
    endDrag();
    endPress();
    if (mLeftWhilePressed)
        leaveStep();
    mLeftWhilePressed = false;
    return kMouseEventHandled;
}

CMouseEventResult KStepSequencer::onMouseCancel()
{
    // Same order as a release, with the press cancelled. The length and velocity kept at the press
    // are not written back here.
    endDrag();
    cancelPress();
    if (mLeftWhilePressed)
        leaveStep();
    mLeftWhilePressed = false;
    return kMouseEventHandled;
}

CMouseEventResult KStepSequencer::onMouseEntered(CPoint&, const long&)
{
    debug("Mouse Entered\n");
    return kMouseEventHandled;
}

CMouseEventResult KStepSequencer::onMouseExited(CPoint&, const long&)
{
    debug("Mouse Exited\n");
    // A drag that leaves the view goes on: its step and handles stay until
    // the release ends their edits (dropped here, the edits and the host's
    // gestures would never end).
    if (mDragging)
        mLeftWhilePressed = true;
    else
        leaveStep();
    return kMouseEventHandled;
}

void KStepSequencer::leaveStep()
{
    if (!mCurrentStep)
        return;
    debug("\tdisabled step!\n");
    mCurrentStep = nullptr;
    mEditParts = 0;
    // The marks of the current step are painted into the image, so it has to be rebuilt without
    // them.
    mDirty = true;
    invalid();
}

float KStepSequencer::getValue() const
{
    CParameter* parameter = getCurrentParameter();
    if (!parameter) {
        debug("KStepSequencer::mCurrentParameter should never be 0\n");
        return 0.f;
    }
    if (!mCurrentStep) {
        debug("KStepSequencer::mCurrentStep should never be 0\n");
        return 0.f;
    }
    const KStep& step = *mCurrentStep;
    if (parameter == step.parameters[KStep::kGate]) {
        // One parameter serves as both gate and velocity: a silent step reads 0, a playing one its
        // velocity. Tested first, since the plain gate answer below would lose the velocity.
        if (parameter == step.parameters[KStep::kVelocity])
            return step.gate ? step.velocity : 0.f;
        return GateValue(*parameter, step.gateValue, step.gate);
    }
    if (parameter == step.parameters[KStep::kLength])
        return step.length;
    if (parameter == step.parameters[KStep::kVelocity])
        return step.velocity;
    if (parameter == step.parameters[KStep::kOffset])
        return step.offset;
    // The current parameter is not bound to the current step.
    return 0.f;
}

void KStepSequencer::setParameterValue(CParameter* parameter, float value)
{
    bool matched = false;
    // The loop does not stop at a match: a parameter may be bound to several steps, or to several
    // handles of one, and all of them take the value.
    for (KStep& step : mSteps) {
        if (!parameter)
            break;
        if (parameter == step.parameters[KStep::kGate]) {
            step.gate = value >= 0.5f;
            step.gateValue = value;
            matched = true;
        }
        if (parameter == step.parameters[KStep::kLength]) {
            step.length = value;
            matched = true;
        }
        if (parameter == step.parameters[KStep::kVelocity]) {
            step.velocity = value;
            matched = true;
        }
        if (parameter == step.parameters[KStep::kOffset]) {
            step.offset = value;
            matched = true;
        }
    }
    if (matched)
        changed();
}

void KStepSequencer::setParameterEnabled(CParameter* parameter, bool enabled)
{
    setBound(mSteps, parameter, &KStep::parameters, &KStep::enabled, enabled);
    if (enabled || !parameter || !mDragging || !mCurrentStep)
        return;
    for (const auto& [part, handle] : kDragHandles)
        if ((mEditParts & part) && mCurrentStep->parameters[handle] == parameter) {
            // The part goes first, so later moves no longer report this parameter and endDrag does
            // not end its edit a second time.
            mEditParts &= ~part;
            endParameterEdit(parameter);
        }
}

void KStepSequencer::prepareBarImages()
{
    const CCoord width = mSize.width() + 1;
    const CCoord height = mSize.height() + 1;
    // mBarImage stands for all three images: they are made together and dropped together, so the
    // others exist whenever it does.
    if (mBarImage && (mBarImage->getWidth() != width || mBarImage->getHeight() != height))
        for (COffscreenContext** image : {&mBarImage, &mHighlightImage, &mDisabledImage}) {
            (*image)->forget();
            *image = nullptr;
        }
    if (mBarImage)
        return;
    mBarImage = SolidImage(width, height, mBarColour);
    mHighlightImage = SolidImage(width, height, mHighlightColour);
    // The highlight's alpha is scaled by the factor that drawSteps applies to a normal bitmap on a
    // disabled step.
    mDisabledImage = SolidImage(width, height, WithAlpha(mHighlightColour, static_cast<int>(mHighlightColour.alpha *
                                                                                              kDisabledAlpha)));
}

void KStepSequencer::drawImage(COffscreenContext* image, const CRect& rect)
{
    if (mBackground) {
        // Cleared first, or a background with transparent parts would let the previous picture
        // show through.
        image->erase(kTransparentCColor);
        mBackground->draw(image, rect, CPoint());
    } else {
        image->erase(mBackgroundColour);
    }
    // Has to come before drawSteps, which takes the bars as they were last laid out.
    layoutSteps(rect);
    drawSteps(image, CPoint());
}

void KStepSequencer::drawSteps(CDrawContext* context, const CPoint& origin)
{
    KBitmap* normalFore = getRoleBitmap(kRoleNormalFore);
    KBitmap* disabledFore = getRoleBitmap(kRoleDisabledFore);
    for (KStep& step : mSteps) {
        if (!step.gate)
            continue;
        const CRect bar = PixelRect(step.bar, origin);
        const bool current = &step == mCurrentStep;
        // The picture is taken from the bar's own place in the view, so a growing bar uncovers
        // more of it instead of shifting it.
        const CPoint reveal(bar.left - origin.x, bar.top - origin.y);
        // The gate's enabled flag alone decides how the whole bar looks; those of the other
        // handles matter to the hit test.
        if (step.enabled[KStep::kGate]) {
            if (normalFore)
                DrawBitmapAt(*normalFore, context, bar, reveal, 1.f);
            else
                (current ? mBarImage : mHighlightImage)->copyFrom(context, bar, reveal);
            context->setFrameColor(kBarFrame);
            context->drawRect(bar, kDrawStroked);
            if (current)
                drawCurrentMarks(context, bar);
        } else if (disabledFore) {
            // A disabled step takes the first available of the disabled bitmap, the faded normal
            // bitmap and the solid image, and gets no frame or marks.
            DrawBitmapAt(*disabledFore, context, bar, reveal, 1.f);
        } else if (normalFore) {
            DrawBitmapAt(*normalFore, context, bar, reveal, kDisabledAlpha);
        } else {
            mDisabledImage->copyFrom(context, bar, reveal);
        }
    }
}

void KStepSequencer::drawCurrentMarks(CDrawContext* context, const CRect& bar)
{
    CRect saved;
    context->getClipRect(saved);
    // The marks have fixed sizes of up to 8 pixels while a bar can be narrower, so they are
    // clipped to the bar.
    CRect clip = bar;
    clip.bound(saved);
    context->setClipRect(clip);
    const CPoint corner[] = {CPoint(bar.right - 8, bar.top), CPoint(bar.right, bar.top), CPoint(bar.right, bar.top + 8)};
    // The faint corner shows on the current step whatever its parts; with kPartInside it is the
    // only mark.
    context->setFillColor(WithAlpha(mHighlightColour, 128));
    context->drawPolygon(corner, 3, kDrawFilled);
    const bool offset = mEditParts & kPartOffset;
    const bool length = mEditParts & kPartLength;
    const bool velocity = mEditParts & kPartVelocity;
    // Length and velocity together mean the corner is held, so it is coloured in place of the two
    // edges.
    if (offset || (length && velocity)) {
        context->setFillColor(kMarkColour);
        context->drawPolygon(corner, 3, kDrawFilled);
        context->setFrameColor(kMarkShade);
        context->drawLine(CPoint(bar.right - 8, bar.top), CPoint(bar.right - 1, bar.top + 7));
    } else if (velocity) {
        context->setFrameColor(kMarkColour);
        // Three rows along the top edge, with a shade row beneath them.
        for (CCoord row = 0; row < 3; ++row)
            context->drawLine(CPoint(bar.left, bar.top + row), CPoint(bar.right - 1, bar.top + row));
        context->setFrameColor(kMarkShade);
        context->drawLine(CPoint(bar.left, bar.top + 3), CPoint(bar.right - 1, bar.top + 3));
    } else if (length) {
        context->setFrameColor(kMarkColour);
        // Three columns along the right edge; the shade goes in the fourth.
        for (CCoord column = 1; column <= 3; ++column)
            context->drawLine(CPoint(bar.right - column, bar.top), CPoint(bar.right - column, bar.bottom - 1));
        context->setFrameColor(kMarkShade);
        context->drawLine(CPoint(bar.right - 4, bar.top), CPoint(bar.right - 4, bar.bottom - 1));
    }
    context->setClipRect(saved);
}
