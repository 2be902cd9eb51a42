/*
 * Draws and edits the editor's text views: a plain label, a typed field, a patch name that can be
 * dragged and dropped on, and a number changed by dragging. Opening a field records which
 * parameter and targets it edits, and the typed text is later bound to that record rather than to
 * whatever is current by then. A name drag leaves as tabbed text, and a drop is split at the tab
 * into either a part copy or a patch load through the remote model. A slider drag opens an edit on
 * the press, sends values while the pointer moves and closes the edit on release.
 */
#include "plugin/editor/KTextFields.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KControlSteps.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KModelEdit.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KSkinText.h"
#include "plugin/model/Parameter.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The name under which dropText looks up, in the remote model, the parameter that loads a dropped
// patch reference.
const char* const kCurrentPatch = "Repository Actions/Current Patch";

// Translates the alignment codes that setAlign stores: 0 is left, 2 is right, and 1 or any other
// number is centred.
CHoriTxtAlign KitAlign(int horizontal)
{
    return horizontal == 0 ? kLeftText : horizontal == 2 ? kRightText : kCenterText;
}

// The part a field stands for: its own, or the panel part for -1.
int PartOf(const CView& view, const KControlEx& control)
{
    // A part of -1 follows the panel, so the answer can change between calls; without editor
    // services it falls back to part 0.
    if (control.getPart() != -1)
        return control.getPart();
    KEditorServices* services = EditorServicesOf(&view);
    return services ? static_cast<int>(services->getPanelPart()) : 0;
}

} // namespace

// ---------------------------------------------------------------- KStaticText

KStaticText::KStaticText(const CRect& size, const char* text) : CView(size), mFont(kNormalFontSmaller)
{
    setText(text);
    setMouseEnabled(false);
}

// The CView base is built anew from the size instead of being copied, so each member has to be
// named in this list; a field added to the class and left out here would start at its default in
// copies made by newCopy.
KStaticText::KStaticText(const KStaticText& source)
    : CView(source.getViewSize()), KControlEx(source), mText(source.mText), mHasText(source.mHasText),
      mHorizontalAlign(source.mHorizontalAlign), mVerticalAlign(source.mVerticalAlign), mFont(source.mFont),
      mFontSize(source.mFontSize), mFontStyle(source.mFontStyle), mTextColor(source.mTextColor),
      mShadow(source.mShadow), mShadowColor(source.mShadowColor)
{
    // The new CView base knows nothing of the source's mouse setting, so it is switched off again.
    setMouseEnabled(false);
}

// A name that doesn't match is passed on to the base, so a label also answers to its ancestors'
// type names.
bool KStaticText::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KStaticText") == 0) || CView::isTypeOf(type);
}

void KStaticText::setText(const char* text)
{
    // Keeps null apart from an empty string: after null getText returns null and draw skips the
    // text step, while "" is still a text.
    mHasText = text != nullptr;
    mText = text ? text : "";
    setDirty(true);
}

void KStaticText::setFont(CFontRef font, int size, int style)
{
    mFont = font;
    mFontSize = size;
    mFontStyle = style;
    setDirty(true);
}

void KStaticText::setTextColor(const CColor& colour)
{
    mTextColor = colour;
    setDirty(true);
}

void KStaticText::setShadowColor(const CColor& colour)
{
    mShadowColor = colour;
    setDirty(true);
}

void KStaticText::setShadow(bool shadow)
{
    mShadow = shadow;
    setDirty(true);
}

void KStaticText::setAlign(long flags)
{
    // The right and bottom bits are tested first, which is what makes them win: 0x18 gives 2
    // (right), 0x8 gives 0 (left), and 0 gives 1 (centre) with vertical 0 (middle).
    mHorizontalAlign = (flags & 0x10) ? 2 : (flags & 0x8) ? 0 : 1;
    mVerticalAlign = (flags & 0x40) ? KBitmapFont::kAlignBottom : (flags & 0x20) ? KBitmapFont::kAlignTop : 0;
    setDirty(true);
}

void KStaticText::draw(CDrawContext* context)
{
    // A hidden label still clears its dirty flag, otherwise it would stay marked for a redraw that
    // paints nothing.
    if (!KControlEx::isVisible()) {
        setDirty(false);
        return;
    }
    updateBackground();
    if (mHasText) {
        // With a skin font the colour and shadow settings have no part in the drawing; they apply
        // to the kit's text in the other branch.
        if (KBitmapFont* font = getRoleFont(kRoleControlFont)) {
            font->drawString(context, mSize, mText.c_str(), mHorizontalAlign, mVerticalAlign, 1.f);
        } else {
            // The shadow is drawn first, one pixel right and down, so that the text itself covers
            // it.
            if (mShadow) {
                CRect shadow = mSize;
                shadow.offset(1, 1);
                context->setFontColor(mShadowColor);
                context->drawString(mText.c_str(), shadow, KitAlign(mHorizontalAlign));
            }
            context->setFontColor(mTextColor);
            context->drawString(mText.c_str(), mSize, KitAlign(mHorizontalAlign));
        }
    }
    continueFade();
    setDirty(false);
}

// ------------------------------------------------------------------ KTextEdit

KTextEdit::KTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text, CBitmap* background,
                     long style)
    : CTextEdit(size, listener, tag, text, background, style)
{
}

// The kit's part is rebuilt from the source's getters, and the font, colours and alignment are
// then set one by one. The typing binding is not carried over: a copy starts with none, even if
// the source is open for typing.
KTextEdit::KTextEdit(const KTextEdit& source)
    : CTextEdit(source.getViewSize(), source.getListener(), source.getTag(), source.getText(),
                source.getBackground(), source.getStyle()),
      KControlEx(source)
{
    copyControlState(source);
    setFont(source.getFont());
    setFontColor(source.getFontColor());
    setBackColor(source.getBackColor());
    setFrameColor(source.getFrameColor());
    setHoriAlign(source.getHoriAlign());
}

bool KTextEdit::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KTextEdit") == 0) || CTextEdit::isTypeOf(type);
}

// A value formatter takes precedence over the stored text, which may then lag behind the value.
std::string KTextEdit::shownText() const
{
    return hasValueToString() ? getDisplayText() : std::string(getText());
}

void KTextEdit::draw(CDrawContext* context)
{
    if (!KControlEx::isVisible()) {
        setDirty(false);
        return;
    }
    updateBackground();
    drawText(context, shownText());
    continueFade();
    setDirty(false);
}

// Sends the text drawing to drawTextInRect with the field's own bounds, so a subclass can change
// the look by overriding that one method.
void KTextEdit::drawText(CDrawContext* context, const std::string& text)
{
    drawTextInRect(context, text, mSize);
}

void KTextEdit::drawTextInRect(CDrawContext* context, const std::string& text, const CRect& rect)
{
    float alpha = 1.f;
    KBitmapFont* font = ControlTextFont(*this, getMouseEnabled(), alpha);
    if (!font) {
        // The call must name the base: a plain drawText would come back through the override above
        // and recurse without end.
        CTextEdit::drawText(context, text);
        return;
    }
    if (mStyle & kStyleNoDraw)
        return;
    // A bitmap replaces fill and frame altogether, and a transparent field without a bitmap gets
    // neither. The alpha applies to the bitmap and the text, not to the plain fill.
    if (mBackground) {
        DrawBitmapAt(*mBackground, context, rect, CPoint(), alpha);
    } else if (!getTransparency()) {
        context->setFillColor(mBackColor);
        context->drawRect(rect, kDrawFilled);
        if (!(mStyle & kStyleNoFrame)) {
            context->setFrameColor(mFrameColor);
            context->drawRect(rect, kDrawStroked);
        }
    }
    // Tested after the background, so an empty field still paints its box.
    if ((mStyle & kStyleNoText) || text.empty())
        return;
    DrawSkinText(*font, context, mBackground, rect, text, SkinTextAlign(mAlign), static_cast<int32_t>(mStyle), alpha);
}

void KTextEdit::openEditor()
{
    // Drops what an earlier opening left behind, so an old binding can't receive the new text.
    mTypingParameter = nullptr;
    mTypingTargets.clear();
    // If the services are absent or name no target, the parameter goes back to null, and
    // takeTypedText then leaves the text to the kit without a binding.
    if (KEditorServices* services = EditorServicesOf(this); !services ||
        !services->editTargets(this, mTypingParameter, mTypingTargets))
        mTypingParameter = nullptr;
    // The extra height exists just while the kit opens its editor; the old bounds return at once,
    // so drawing and hit tests keep the field's real size. The base is named because this class's
    // own takeFocus does nothing.
    const CRect size = mSize;
    mSize.bottom += 2;
    CTextEdit::takeFocus();
    mSize = size;
}

void KTextEdit::takeTypedText(const std::string& typed)
{
    // The member is cleared before the kit is called, so one opening serves one typed text; a
    // further call without openEditor goes unbound.
    CParameter* parameter = mTypingParameter;
    mTypingParameter = nullptr;
    if (parameter)
        boundEdits().bind(parameter, mTypingTargets);
    // The kit's end begins the edit (which takes the binding), tells the
    // value and ends it; inside an edit already open on the field the
    // binding is only what the value lands on, and goes here.
    CTextEdit::takeTypedText(typed);
    if (KBoundEdit* left = parameter ? boundEdits().unbegun(parameter) : nullptr)
        boundEdits().remove(*left);
}

CMouseEventResult KTextEdit::onMouseDown(CPoint& where, const long& buttons)
{
    if (!getMouseEnabled() || !KControlEx::isVisible())
        return kMouseEventNotHandled;
    // A double click opens the editor without beginning a press, since no drag or click action is
    // to follow from it.
    if (buttons & kDoubleClick) {
        openEditor();
        return kMouseEventHandled;
    }
    beginPress();
    return CTextEdit::onMouseDown(where, buttons);
}

CMouseEventResult KTextEdit::onMouseUp(CPoint&, const long&)
{
    endPress();
    return kMouseEventNotHandled;
}

CMouseEventResult KTextEdit::onMouseCancel()
{
    cancelPress();
    return CTextEdit::onMouseCancel();
}

// ------------------------------------------------------------------ KNameEdit

KNameEdit::KNameEdit(const CRect& size, CControlListener* listener, long tag, const char* text, CBitmap* background,
                     long style)
    : KTextEdit(size, listener, tag, text, background, style)
{
}

bool KNameEdit::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KNameEdit") == 0) || KTextEdit::isTypeOf(type);
}

void KNameEdit::draw(CDrawContext* context)
{
    // The base returns early for a hidden field, before it updates the background, so that step is
    // done here. A visible field gets it from the base, once.
    if (!KControlEx::isVisible())
        updateBackground();
    KTextEdit::draw(context);
}

void KNameEdit::setValue(float value)
{
    KTextEdit::setValue(value);
    // Asks for a redraw even when the number is the same as before.
    setDirty(true);
}

int KNameEdit::targetPart() const
{
    // The object is passed as both of its bases: the view leads to the editor services, the
    // control holds the part.
    return PartOf(*this, *this);
}

CMouseEventResult KNameEdit::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    // Tested before the left button check, and reported as handled even when the field is disabled
    // and doesn't open.
    if (buttons & kDoubleClick) {
        if (getMouseEnabled())
            openEditor();
        return kMouseEventHandled;
    }
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    beginPress();
    // A disabled field skips the kit's handling but still takes the press, so its name can be
    // dragged although it can't be edited.
    if (getMouseEnabled())
        CTextEdit::onMouseDown(where, buttons);
    // The origin for the distance test in onMouseMoved.
    mPressPoint = where;
    return kMouseEventHandled;
}

CMouseEventResult KNameEdit::onMouseMoved(CPoint& where, const long& buttons)
{
    // The pointer must move more than 2 pixels along one axis: from (10, 10), a move to (12, 12)
    // does nothing and one to (13, 10) starts the drag. This keeps a slightly shaky click from
    // becoming a drag.
    if ((buttons & kLButton) && (std::abs(where.x - mPressPoint.x) > 2 || std::abs(where.y - mPressPoint.y) > 2))
        startDrag(where);
    return kMouseEventHandled;
}

void KNameEdit::startDrag(const CPoint& where)
{
    if (!mDragSource)
        return;
    CFrame* frame = getFrame();
    if (!frame)
        return;
    char text[512];
    // The part is resolved before it is written, so the receiver gets a real index and not -1.
    const int length = std::snprintf(text, sizeof text, "E%d\t%s", targetPart(), getText());
    if (length < 0)
        return;
    // snprintf returns the length it wanted, not what fitted. "E3", a tab and "Bass" make 7, so 8
    // bytes go out with the terminator; a wanted length of 600 is cut to 511 plus 1, the whole
    // buffer.
    const int size = (length < static_cast<int>(sizeof text) ? length : static_cast<int>(sizeof text) - 1) + 1;
    auto* source = new CDropSource;
    debugIfFailed(source->add(text, size, CDragContainer::kUnicodeText), "add");
    auto* image = new CBitmap(getWidth(), getHeight());
    // Places the image where the field stands relative to the pointer: with the left edge at 100
    // and the pointer at 130, x is -30.
    const CPoint offset(mSize.left - where.x, mSize.top - where.y);
    frame->doDrag(source, offset, image);
    // Both objects were created here with one reference each, which is given up after doDrag has
    // returned.
    image->forget();
    source->forget();
}

void KNameEdit::onDragEnter(CDragContainer* drag, const CPoint& where)
{
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorCopy);
    // Sets the acceptance on entry too, without waiting for the first move.
    onDragMove(drag, where);
}

void KNameEdit::onDragMove(CDragContainer* drag, const CPoint&)
{
    // The first item alone decides; a drag whose first item isn't text keeps the acceptance it
    // had.
    if (drag && drag->getCount() > 0 && drag->getType(0) == CDragContainer::kUnicodeText)
        drag->setAcceptance(3);
}

void KNameEdit::onDragLeave(CDragContainer* drag, const CPoint&)
{
    if (drag)
        drag->setAcceptance(0);
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorNotAllowed);
}

bool KNameEdit::onDrop(CDragContainer* drag, const CPoint&)
{
    if (!drag)
        return false;
    drag->setDropStatus(1);
    int32_t size = 0;
    // Starts as an error type, so a container that yields nothing fails the test below.
    int32_t type = CDragContainer::kError;
    const void* data = drag->first(size, type);
    if (!data || type != CDragContainer::kUnicodeText)
        return false;
    // The item may carry its terminator; the text ends at the first zero.
    dropText(std::string(static_cast<const char*>(data), static_cast<size_t>(size)).c_str());
    // Says that text arrived, not that it led to a copy or a load; dropText returns no result.
    return true;
}

void KNameEdit::dropText(const std::string& text)
{
    // What stands before the first tab chooses the route: a head starting with E names a source
    // part, and any other head, even an empty one, means that the rest is a patch reference. Text
    // without a tab is ignored.
    const size_t tab = text.find('\t');
    if (tab == std::string::npos)
        return;
    const std::string head = text.substr(0, tab);
    // The browser ends each patch reference with a line feed (several patches
    // make several lines): the field loads the first patch, its reference
    // without the line end.
    const std::string rest = text.substr(tab + 1, text.find_first_of("\r\n", tab + 1) - (tab + 1));
    KEditorServices* services = EditorServicesOf(this);
    KRemoteModel* remote = services ? services->getRemoteModel() : nullptr;
    const int target = targetPart();
    // Stays in scope until the method returns, so the part copy and the patch load both run within
    // it.
    KModelEdit edit(remote);
    if (!head.empty() && head[0] == 'E') {
        // Text from another application can look like a name field's drag:
        // only a decimal part 0..15 names one.
        const std::string digits = head.substr(1);
        // Two digits at most keep atoi far from overflow. "E7" gives 7, "E16" is decimal but fails
        // the range test below, and "E007" is turned down here and becomes -1.
        const bool decimal = !digits.empty() && digits.size() <= 2 &&
                             digits.find_first_not_of("0123456789") == std::string::npos;
        const int source = decimal ? std::atoi(digits.c_str()) : -1;
        if (source < 0 || source >= CParameter::kParts) {
            debug("ERROR: dropped name field text names no part: '%s'\n", head.c_str());
            return;
        }
        if (!remote || !remote->copyPartPatch(source, target))
            debug("ERROR: the patch of part %d could not be copied to part %d\n", source, target);
        return;
    }
    CParameter* load = remote ? remote->getParameter(kCurrentPatch) : nullptr;
    if (!load) {
        debug("ERROR: parameter to load patch not found\n");
        return;
    }
    load->automateValueFromString(target, rest);
}

// ---------------------------------------------------------------- KTextSlider

KTextSlider::KTextSlider(const CRect& size, CControlListener* listener, long tag, const char* text,
                         CBitmap* background, long style)
    : KTextEdit(size, listener, tag, text, background, style)
{
}

bool KTextSlider::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KTextSlider") == 0) || KTextEdit::isTypeOf(type);
}

// Picks the formatted value first, then the stored text, then the bare number, where 0.5 reads
// "0.50000000". Without a bitmap font there is nothing to measure with, and the text is returned
// uncut.
std::string KTextSlider::fittedText() const
{
    std::string text;
    if (hasValueToString()) {
        text = getDisplayText();
    } else if (getText()[0] != '\0') {
        text = getText();
    } else {
        char number[64];
        std::snprintf(number, sizeof number, "%8.8f", static_cast<double>(mValue));
        text = number;
    }
    if (KBitmapFont* font = getRoleFont(kRoleControlFont))
        while (!text.empty() && font->getStringWidth(text.c_str()) > getWidth())
            text.pop_back();
    return text;
}

void KTextSlider::draw(CDrawContext* context)
{
    updateBackground();
    if (KControlEx::isVisible()) {
        const std::string text = fittedText();
        // The stored text follows the full formatted value, while what is drawn is the cut
        // version.
        if (hasValueToString())
            setText(getDisplayText().c_str());
        drawText(context, text);
    }
    continueFade();
    setDirty(false);
}

CMouseEventResult KTextSlider::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    beginPress();
    // When the press is used up by a reset to the default, no release will be delivered, so the
    // press is closed here.
    if (checkDefaultValue(buttons)) {
        endPress();
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    }
    // Leaves before beginEdit, so no drag edit is open while the field is being typed in.
    if (buttons & kDoubleClick)
        return KTextEdit::onMouseDown(where, buttons);
    beginEdit();
    mFirstPoint = where;
    mStartValue = mValue;
    // A position unlike the press point lets the first move call below pass its check for a
    // changed height.
    mLastPoint = CPoint(-1, -1);
    // Must be set before the move call: a mismatch there would make the placeholder (-1, -1) the
    // drag's anchor.
    mDragButtons = buttons;
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult KTextSlider::onMouseMoved(CPoint& where, const long& buttons)
{
    // Values go out only inside the drag's gesture (not after a double
    // click, whose press opened the field).
    if (!(buttons & kLButton) || !isEditing())
        return kMouseEventHandled;
    // A changed button or modifier starts a new stretch from the current place and value. With
    // mWheelInc 0.1, 20 pixels add 0.5; pressing Shift without this step would rescale the whole
    // stretch to 0.05 (divisor 10) and make the value jump.
    if (buttons != mDragButtons) {
        mFirstPoint = mLastPoint;
        mStartValue = mValue;
        mDragButtons = buttons;
    }
    if (where.y != mLastPoint.y) {
        float step = mWheelInc * 0.25f;
        if (buttons & kShift)
            step /= mFineDivisor;
        const float before = mValue;
        // Up raises the value, as y grows downwards. It is computed from the anchor, not added up
        // per move, so after overshooting a limit the pointer must come back the same distance
        // before the value changes.
        mValue = mStartValue + step * static_cast<float>(mFirstPoint.y - where.y);
        bounceValue();
        // Compared after bounceValue, so pushing against a limit sends nothing.
        if (mValue != before) {
            if (mListener)
                mListener->valueChanged(this);
            invalid();
        }
    }
    mLastPoint = where;
    return kMouseEventHandled;
}

CMouseEventResult KTextSlider::onMouseUp(CPoint& where, const long& buttons)
{
    // The edit closes before the base ends the press.
    endEdit();
    return KTextEdit::onMouseUp(where, buttons);
}

int32_t KTextSlider::onKeyDown(CKeyCode& key)
{
    return StepByArrowKey(*this, mValue, key, 0.1f);
}
