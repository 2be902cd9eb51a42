/*
 * Collects the texts and options of a message box and shows them as a Cocoa alert, modal or
 * modeless. The box keeps everything in a shared state, which the setters fill and messageBox
 * reads when the alert is shown. A modal run returns the result directly, and the same value stays
 * readable through GetReturnValue.
 */
#include "plugin/shell/MsgBox.h"

namespace Morvex {
namespace {

constexpr const char kDontShowAgainText[] = "Don't show again";

// Null leaves the field as it was, since a std::string cannot be assigned from a null pointer; an
// empty string clears it.
void Assign(std::string& field, const char* text)
{
    if (text)
        field = text;
}

} // namespace

Cocoa::AlertRef messageBox(MessageBoxData& data, bool modal)
{
    // Copies, so the preset labels below do not overwrite the caller's own texts, which a later
    // run with other buttons may need.
    std::string first = data.defaultText;
    std::string second = data.cancelText;
    std::string third = data.otherText;
    switch (data.buttons) {
    case kMsgBoxOk:
        first = "Ok";
        third.clear();
        break;
    case kMsgBoxOkCancel:
        first = "Ok";
        second = "Cancel";
        third.clear();
        break;
    case kMsgBoxYesNo:
        first = "Yes";
        second = "No";
        third.clear();
        break;
    default:
        break;
    }
    bool ticked = false;
    Cocoa::AlertRef alert = Cocoa::ShowAlert(
        data.text.c_str(), data.hint.c_str(), data.title.c_str(), data.type, &ticked,
        data.dontShowAgain ? kDontShowAgainText : nullptr, first.c_str(), second.c_str(), third.c_str(), 0,
        data.helpCallback, modal, &data.result);
    // The tick travels inside the result, on top of the button's value, so callers must separate
    // the two before comparing. It is added for modal runs only, where the alert has been answered
    // by now.
    if (modal && ticked)
        data.result += Cocoa::kDontShowAgainBit;
    return alert;
}

MsgBox::MsgBox(const char* title, const char* text, const char* hint, MsgBoxType type, MsgBoxButtons buttons,
               bool dontShowAgain, const char* defaultText, const char* cancelText, const char* otherText,
               const void* icon, HelpCallback* helpCallback)
    : mState(std::make_shared<State>())
{
    MessageBoxData& data = mState->data;
    Assign(data.title, title);
    Assign(data.text, text);
    Assign(data.hint, hint);
    data.type = type;
    data.buttons = buttons;
    data.dontShowAgain = dontShowAgain;
    Assign(data.defaultText, defaultText);
    Assign(data.cancelText, cancelText);
    Assign(data.otherText, otherText);
    data.icon = icon;
    // Stored as a plain pointer, unlike the copied texts, so the callback must still be valid when
    // the box runs.
    data.helpCallback = helpCallback;
}

MsgBox::~MsgBox() = default;

int MsgBox::RunModal()
{
    // Holds the state for the whole run: the box itself may be gone when
    // the alert returns.
    std::shared_ptr<State> state = mState;
    state->running = true;
    state->Replace(nullptr);
    Cocoa::AlertRef alert = messageBox(state->data, true);
    state->Replace(alert);
    // Cleared through the local pointer, because mState is gone if the box was destroyed during
    // the alert.
    state->running = false;
    return state->data.result;
}

void MsgBox::RunModeless()
{
    mState->Replace(nullptr);
    mState->Replace(messageBox(mState->data, false));
}

void MsgBox::SetTitle(const char* title)
{
    // This and the other setters change only the stored data: an alert already on screen keeps its
    // look, and the next run picks up the change.
    Assign(mState->data.title, title);
}

void MsgBox::SetText(const char* text)
{
    Assign(mState->data.text, text);
}

void MsgBox::SetHint(const char* hint)
{
    Assign(mState->data.hint, hint);
}

void MsgBox::SetType(MsgBoxType type)
{
    mState->data.type = type;
}

void MsgBox::SetButtons(MsgBoxButtons buttons)
{
    mState->data.buttons = buttons;
}

void MsgBox::SetDontShowAgain(bool show)
{
    mState->data.dontShowAgain = show;
}

void MsgBox::SetDefaultText(const char* text)
{
    Assign(mState->data.defaultText, text);
}

void MsgBox::SetCancelText(const char* text)
{
    Assign(mState->data.cancelText, text);
}

void MsgBox::SetOtherText(const char* text)
{
    Assign(mState->data.otherText, text);
}

void MsgBox::SetIcon(const void* icon)
{
    mState->data.icon = icon;
}

void MsgBox::SetCallback(HelpCallback* callback)
{
    mState->data.helpCallback = callback;
}

int MsgBox::GetReturnValue() const
{
    // After a modal run this includes the "Don't show again" bit.
    return mState->data.result;
}

void MsgBox::Close()
{
    // Acts on the alert last stored by a run; during RunModal that is not yet the alert on screen,
    // which is stored only after it returns.
    Cocoa::CloseAlert(mState->alert);
}

} // namespace Morvex
