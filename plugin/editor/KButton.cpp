/*
 * Draws buttons as a frame of a background image or a filled box, with a label on top, and turns
 * mouse, wheel and key input into value changes. A press runs from beginPress to endPress or
 * cancelPress; pressPrologue opens it for most of the buttons here and says through goOn whether
 * the caller should continue. The derived buttons differ mainly in when the value changes and when
 * the listener hears of it: on release, while dragging, or at each step. Several of them put the
 * value back to the entry state, the value held when the press began.
 */
#include "plugin/editor/KButton.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KControlSteps.h"
#include "plugin/model/Parameter.h"
#include "plugin/util/DebugLog.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CVSTGUITimer.h"

#include <cstring>

KButton::KButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CMovieButton(size, listener, tag, background), mFont(kNormalFont)
{
}

KButton::KButton(const KButton& source)
    : CMovieButton(source.getViewSize(), source.getListener(), source.getTag(), source.mHeightOfOneImage,
                   source.getBackground()),
      KControlEx(source), mFrameColor(source.mFrameColor), mFillColor(source.mFillColor),
      mOffText(source.mOffText), mOnText(source.mOnText), mStyle(source.mStyle), mFont(source.mFont),
      mFontSize(source.mFontSize), mFontStyle(source.mFontStyle), mFontColor(source.mFontColor),
      mShadowColor(source.mShadowColor)
{
    // Runs in the body, when both bases and the members are already built from the source.
    copyControlState(source);
}

bool KButton::isTypeOf(const char* type) const
{
    return (type && (std::strcmp(type, "KButton") == 0 || std::strcmp(type, "CMovieButton") == 0)) ||
           CMovieButton::isTypeOf(type);
}

CBaseObject* KButton::newCopy() const
{
    return new KButton(*this);
}

void KButton::setFont(CFontRef font, int size, int style)
{
    mFont = font;
    mFontSize = size;
    mFontStyle = style;
    setDirty(true);
}

void KButton::setFontColor(const CColor& colour)
{
    // The old colour is compared before it is overwritten, so setting the same colour again causes
    // no redraw.
    if (!(colour == mFontColor))
        setDirty(true);
    mFontColor = colour;
}

void KButton::setShadowColor(const CColor& colour)
{
    if (!(colour == mShadowColor))
        setDirty(true);
    mShadowColor = colour;
}

void KButton::setFrameColor(const CColor& colour)
{
    if (!(colour == mFrameColor))
        setDirty(true);
    mFrameColor = colour;
}

void KButton::setFillColor(const CColor& colour)
{
    mFillColor = colour;
    setDirty(true);
}

void KButton::setStyle(unsigned long style)
{
    mStyle = style;
    setDirty(true);
}

void KButton::setOffText(const std::string& text)
{
    mOffText = text;
    setDirty(true);
}

void KButton::setOnText(const std::string& text)
{
    mOnText = text;
    setDirty(true);
}

std::string KButton::labelText() const
{
    if ((mStyle & kButtonNoLabel) || (mOffText.empty() && mOnText.empty()))
        return {};
    // The on text also stands in at other values when there is no off text. The reverse does not
    // hold: with an off text alone, a button at mMax gets an empty label.
    return mValue == mMax || mOffText.empty() ? mOnText : mOffText;
}

void KButton::draw(CDrawContext* context)
{
    drawButton(context, mHeightOfOneImage);
}

void KButton::drawButton(CDrawContext* context, CCoord frameHeight)
{
    if (!KControlEx::isVisible() || (mStyle & kButtonInvisible)) {
        // Clearing the flag here as well keeps a hidden button from staying marked for a redraw
        // that would show nothing.
        setDirty(false);
        return;
    }
    updateBackground();
    if (mBackground) {
        // The frames are stacked vertically: with a frameHeight of 20, mMax shows the image from
        // row 20 and other values show it from row 0. The box below tests for nonzero instead, so
        // 0.5 of 1 shows the first frame here but the fill colour there.
        const CPoint offset(0, mValue == mMax ? frameHeight : 0);
        DrawBitmapAt(*mBackground, context, mSize, offset, getBackgroundAlpha());
    } else if (!getTransparency()) {
        context->setFillColor(mValue != 0 ? mFillColor : kWhiteCColor);
        context->drawRect(mSize, kDrawFilled);
        context->setFrameColor(mFrameColor);
        context->drawRect(mSize, kDrawStroked);
    }
    drawLabel(context);
    continueFade();
    setDirty(false);
}

void KButton::drawLabel(CDrawContext* context)
{
    const std::string text = labelText();
    if (text.empty())
        return;
    KBitmapFont* font = getRoleFont(kRoleControlFont);
    // The disabled font replaces the control font only when one is set; otherwise a disabled
    // button keeps its normal font.
    if (!getMouseEnabled() && getRoleFont(kRoleDisabledFont))
        font = getRoleFont(kRoleDisabledFont);
    // Right wins when both the right and left bits are set, and neither means centred. The numbers
    // are those KBitmapFont::drawString takes for h.
    const int horizontal = (mStyle & kButtonRight) ? 2 : (mStyle & kButtonLeft) ? 0 : 1;
    if (font) {
        const int32_t vertical = (mStyle & kButtonBottom) ? KBitmapFont::kAlignBottom
                                 : (mStyle & kButtonTop) ? KBitmapFont::kAlignTop
                                                         : 0;
        font->drawString(context, mSize, text.c_str(), horizontal, vertical, getBackgroundAlpha());
        // Shadow and font colours apply only to text drawn by the context, as a bitmap font brings
        // its own pixels.
        return;
    }
    const CHoriTxtAlign align = horizontal == 2 ? kRightText : horizontal == 0 ? kLeftText : kCenterText;
    // The shadow goes first, one pixel right and down, so that the text covers it.
    if (mStyle & kButtonShadow) {
        CRect shadow = mSize;
        shadow.offset(1, 1);
        context->setFontColor(mShadowColor);
        context->drawString(text.c_str(), shadow, align);
    }
    context->setFontColor(mFontColor);
    context->drawString(text.c_str(), mSize, align);
}

// The shared start of a press. With goOn false the caller must return the answer as it is, since
// no press is open then; with goOn true a press is open and has to be closed by onMouseUp or
// onMouseCancel.
CMouseEventResult KButton::pressPrologue(const long& buttons, bool& goOn)
{
    goOn = false;
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    if (!(buttons & kLButton))
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    beginPress();
    if (checkDefaultValue(buttons)) {
        // A click that checkDefaultValue takes up is complete at once. The answer asks for no up
        // event, so the press is closed here.
        endPress();
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    }
    goOn = true;
    return kMouseEventHandled;
}

CMouseEventResult KButton::onMouseDown(CPoint& where, const long& buttons)
{
    bool goOn = false;
    const CMouseEventResult answer = pressPrologue(buttons, goOn);
    return goOn ? CMovieButton::onMouseDown(where, buttons) : answer;
}

CMouseEventResult KButton::onMouseUp(CPoint& where, const long& buttons)
{
    endPress();
    CMovieButton::onMouseUp(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult KButton::onMouseCancel()
{
    cancelPress();
    return CMovieButton::onMouseCancel();
}

void KButton::setViewSize(const CRect& size, bool invalidate)
{
    mSize = size;
    // Frames are taken to be as high as the view, so after a resize from 20 to 30 the second frame
    // is read from row 30.
    mHeightOfOneImage = size.height();
    if (invalidate)
        setDirty(true);
}

bool KKickButton::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KKickButton") == 0) || KButton::isTypeOf(type);
}

CMouseEventResult KKickButton::onMouseDown(CPoint& where, const long& buttons)
{
    bool goOn = false;
    const CMouseEventResult answer = pressPrologue(buttons, goOn);
    if (!goOn)
        return answer;
    // onMouseMoved works out the value from the entry state, so this has to be set before the call
    // below, which shows the button pressed without waiting for a movement.
    setEntryState(mValue);
    beginEdit();
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult KKickButton::onMouseMoved(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventHandled;
    const float before = mValue;
    // Inside, the value is the opposite of the entry state; outside, it is the entry state again.
    // The listener is not told here, because this button reports on release.
    if (mSize.pointInside(where))
        mValue = getEntryState() == 0 ? 1.f : 0.f;
    else
        mValue = getEntryState();
    if (mValue != before)
        invalid();
    return kMouseEventHandled;
}

CMouseEventResult KKickButton::onMouseUp(CPoint&, const long&)
{
    endPress();
    // A release with the button down reports twice, first the nonzero value and then 0, so the
    // listener sees a pulse. The value must stay set until the first call returns, and endEdit
    // comes last so that both reports fall inside the edit. A release at 0 reports just the 0.
    if (mValue != 0 && mListener)
        mListener->valueChanged(this);
    mValue = 0;
    if (mListener)
        mListener->valueChanged(this);
    invalid();
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult KKickButton::onMouseCancel()
{
    // The movements never reported the pressed value, so it is taken back without a call to the
    // listener.
    if (mValue != 0) {
        mValue = 0;
        invalid();
    }
    return KButton::onMouseCancel();
}

bool KDblClkButton::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KDblClkButton") == 0) || KButton::isTypeOf(type);
}

CMouseEventResult KDblClkButton::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    if (!(buttons & kLButton))
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    checkDefaultValue(buttons);
    // A single click gets no further than the default check. No press is begun for it, because the
    // answer asks for no up event that could end one.
    if (!(buttons & kDoubleClick))
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    beginPress();
    return CMovieButton::onMouseDown(where, buttons);
}

bool KRadioButton::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KRadioButton") == 0) || KButton::isTypeOf(type);
}

void KRadioButton::setValue(float value)
{
    // The value is stored even while the button is hidden; only the redraw request is left out.
    if (value != mValue && KControlEx::isVisible())
        setDirty(true);
    mValue = value;
}

CMouseEventResult KRadioButton::onMouseMoved(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventHandled;
    const float before = mValue;
    // Inside, the value goes to mMax rather than to the opposite, so pressing a button that is
    // already on leaves it on. Dragging out restores the entry state, and each change is reported
    // at once.
    mValue = mSize.pointInside(where) ? mMax : getEntryState();
    if (mValue != before) {
        if (mListener)
            mListener->valueChanged(this);
        invalid();
    }
    return kMouseEventHandled;
}

bool KSpinButton::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KSpinButton") == 0) || KButton::isTypeOf(type);
}

void KSpinButton::draw(CDrawContext* context)
{
    // A height of 0 keeps the released button on the first frame even when its value is mMax.
    drawButton(context, isPressed() ? mHeightOfOneImage : 0);
}

CMouseEventResult KSpinButton::onMouseDown(CPoint&, const long& buttons)
{
    bool goOn = false;
    const CMouseEventResult answer = pressPrologue(buttons, goOn);
    if (!goOn)
        return answer;
    beginEdit();
    // Stepping runs on its own copy of the value, so a listener that alters mValue does not
    // disturb the sequence.
    mStepValue = mValue;
    // The step is fixed for the whole press: an increment of 0.01, direction -1 and a shift factor
    // of 0.1 give -0.001, even if Shift is let go later.
    mStep = mWheelInc * mDirection * ((buttons & kShift) ? mShiftFactor : 1.f);
    debug("Mouse down (timer will start)...\n");
    stepOnce();
    return kMouseEventHandled;
}

void KSpinButton::stepOnce()
{
    const float previous = mStepValue;
    mStepValue += mStep;
    if (mStepValue > mMax)
        mStepValue = mMax;
    else if (mStepValue < mMin)
        mStepValue = mMin;
    // At a limit the clamped value repeats and nothing is reported. With mMax 1 and a step of
    // 0.05, 0.98 goes to 1 and is reported; the next step ends here.
    if (mStepValue == previous)
        return;
    mValue = mStepValue;
    if (mListener)
        mListener->valueChanged(this);
    setDirty(true);
}

CMouseEventResult KSpinButton::onMouseMoved(CPoint&, const long&)
{
    // Movement is swallowed, so the value depends on the steps and not on where the pointer is.
    return kMouseEventHandled;
}

CMouseEventResult KSpinButton::onMouseUp(CPoint& where, const long& buttons)
{
    setDirty(true);
    return KButton::onMouseUp(where, buttons);
}

CMessageResult KSpinButton::notify(CBaseObject*, const char* message)
{
    if (!message || std::strcmp(message, CVSTGUITimer::kMsgTimer) != 0)
        return kMessageUnknown;
    debug("Timer fired\n");
    // A tick that arrives outside an edit is acknowledged but changes nothing.
    if (isEditing())
        stepOnce();
    return kMessageNotified;
}

bool KSpinButton::onWheel(const CPoint&, float distance, const long& buttons)
{
    // Returning false leaves the wheel event unhandled. An enabled button takes it even when the
    // step itself is refused.
    if (!getMouseEnabled())
        return false;
    debugIfFailed(StepControlValue(*this, mValue, distance * ((buttons & kShift) ? mShiftFactor : 1.f) * mWheelInc), "StepControlValue");
    return true;
}

int32_t KSpinButton::onKeyDown(CKeyCode& key)
{
    return StepByArrowKey(*this, mValue, key, mShiftFactor);
}

bool KURLButton::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KURLButton") == 0) || KButton::isTypeOf(type);
}

CMouseEventResult KURLButton::onMouseUp(CPoint& where, const long& buttons)
{
    // A value that differs from the entry state means the press took effect. The address is opened
    // first, then the value goes back and the listener is told, so the button does not stay
    // switched. The base call closes the press last.
    if (mValue != getEntryState()) {
        openURL();
        mValue = getEntryState();
        if (mListener)
            mListener->valueChanged(this);
        invalid();
    }
    return KButton::onMouseUp(where, buttons);
}

CMouseEventResult KURLButton::onMouseCancel()
{
    // Outside an edit the entry state may belong to an earlier press, so it is restored only while
    // editing. Cancelling opens nothing.
    if (isEditing() && mValue != getEntryState()) {
        mValue = getEntryState();
        if (mListener)
            mListener->valueChanged(this);
        invalid();
    }
    return KButton::onMouseCancel();
}

std::string KURLButton::address() const
{
    // A bound parameter takes precedence, with its display text at the maximum value as the
    // address; without one, the on text comes before the off text.
    if (CParameter* parameter = getParameter())
        return parameter->getDisplayTextForValue(0, parameter->getMaximum(0));
    return getOnText().empty() ? getOffText() : getOnText();
}

void KURLButton::openURL()
{
    const std::string text = address();
    if (text.empty())
        return;
    CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingASCII);
    if (!string)
        return;
    CFURLRef url = CFURLCreateWithString(nullptr, string, nullptr);
    // The string is released before the URL is tested, so both outcomes free it. The URL is then
    // released after use, as Core Foundation's Create functions hand ownership to the caller.
    CFRelease(string);
    if (!url)
        return;
    debugIfRefused(LSOpenCFURLRef(url, nullptr), "LSOpenCFURLRef");
    CFRelease(url);
}
