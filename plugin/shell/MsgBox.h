#pragma once
// The message box every user-facing problem is shown in: title, text, hint,
// style, a fixed button set, an optional "Don't show again" check box and
// an optional Help button. Main thread only.
#include "plugin/shell/CocoaAlert.h"
#include "plugin/shell/HelpCallback.h"

#include <memory>
#include <string>

namespace Morvex {

// 3 critical, 2 warning, 0 and 1 informational; other values keep the
// alert's default style.
using MsgBoxType = int;
// 0 "Ok"; 1 "Ok" and "Cancel"; 2 "Yes" and "No"; others the given texts.
using MsgBoxButtons = int;

enum : MsgBoxButtons { kMsgBoxOk = 0, kMsgBoxOkCancel = 1, kMsgBoxYesNo = 2, kMsgBoxCustom = 5 };

struct MessageBoxData {
    std::string text;
    std::string hint;
    std::string title;
    MsgBoxType type = 0;
    MsgBoxButtons buttons = kMsgBoxOk;
    bool dontShowAgain = false;
    std::string defaultText;
    std::string cancelText;
    std::string otherText;
    const void* icon = nullptr; // kept, not shown
    HelpCallback* helpCallback = nullptr;
    // 1 first button, 0 second, 2 third, 3 none; plus 0x400 when
    // "Don't show again" was ticked.
    int result = 0;
};

// Chooses the button texts for data.buttons and shows the alert (modal or
// as a sheet) with data.result as its result; adds 0x400 to a modal result
// when the check box ended ticked. The returned alert belongs to the caller.
Cocoa::AlertRef messageBox(MessageBoxData& data, bool modal);

class MsgBox {
public:
    MsgBox(const char* title, const char* text, const char* hint, MsgBoxType type, MsgBoxButtons buttons,
           bool dontShowAgain, const char* defaultText = nullptr, const char* cancelText = nullptr,
           const char* otherText = nullptr, const void* icon = nullptr, HelpCallback* helpCallback = nullptr);
    virtual ~MsgBox();
    MsgBox(const MsgBox&) = delete;
    MsgBox& operator=(const MsgBox&) = delete;

    // Shows the box modally; its result.
    virtual int RunModal();
    // Shows the box as a sheet and returns; the result arrives when the
    // sheet ends (GetReturnValue).
    virtual void RunModeless();
    virtual void SetTitle(const char* title);
    virtual void SetText(const char* text);
    virtual void SetHint(const char* hint);
    virtual void SetType(MsgBoxType type);
    virtual void SetButtons(MsgBoxButtons buttons);
    virtual void SetDontShowAgain(bool show);
    virtual void SetDefaultText(const char* text);
    virtual void SetCancelText(const char* text);
    virtual void SetOtherText(const char* text);
    virtual void SetIcon(const void* icon);
    virtual void SetCallback(HelpCallback* callback);
    virtual int GetReturnValue() const;
    // Ends an open sheet as if its first button was pressed.
    virtual void Close();

private:
    // The data and the last run's alert, kept alive by a modal run even when
    // the box is deleted from inside that run (say by its Help callback).
    struct State {
        MessageBoxData data;
        Cocoa::AlertRef alert = nullptr;
        bool running = false;
        ~State() { Cocoa::DeleteAlert(alert); }
        void Replace(Cocoa::AlertRef next)
        {
            Cocoa::DeleteAlert(alert);
            alert = next;
        }
    };
    std::shared_ptr<State> mState;
};

} // namespace Morvex
