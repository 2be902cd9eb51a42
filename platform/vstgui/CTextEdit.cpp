/*
 * Lets the user replace a label's text and, through an optional procedure, the control's value. A
 * left press calls takeFocus, which fetches the typed text and passes it to takeTypedText; without
 * typed text nothing changes.
 */
#include "platform/vstgui/CTextEdit.h"

#include "platform/vstgui/ScriptedInput.h"

#include <cstring>
#include <string>

CTextEdit::CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text, CBitmap* background,
                     long style)
    : CTextLabel(size, text, background, style)
{
    setListener(listener);
    mTag = tag;
}

bool CTextEdit::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CTextEdit") == 0) || CTextLabel::isTypeOf(type);
}

void CTextEdit::setStringToValueProc(CTextEditStringToValueProc proc, void* userData)
{
    mStringToValue = proc;
    mStringToValueData = userData;
}

void CTextEdit::takeFocus()
{
    platform::vstgui::NoteTextFieldOpened(mSize);
    std::string typed;
    if (platform::vstgui::TakeTypedText(typed, this))
        takeTypedText(typed);
}

void CTextEdit::takeTypedText(const std::string& typed)
{
    // The procedure writes to this copy, so a refused text cannot leave a partial result in
    // mValue.
    float value = mValue;
    // A text the procedure refuses (no value of the field's) changes
    // nothing: the field keeps its value and text, and tells nobody.
    if (mStringToValue && !mStringToValue(typed.c_str(), value, mStringToValueData)) {
        invalid();
        return;
    }
    // Text and value are both updated before the listener is called, and the call falls inside the
    // edit.
    beginEdit();
    setText(typed.c_str());
    // Without a procedure only the text changes, yet the listener is still told.
    if (mStringToValue) {
        mValue = value;
        bounceValue();
    }
    if (mListener)
        mListener->valueChanged(this);
    endEdit();
}

CMouseEventResult CTextEdit::onMouseDown(CPoint&, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    takeFocus();
    return kMouseEventHandled;
}
