/*
 * Builds an alert from plain texts and reports which button ended it. A modal alert delivers its
 * result before ShowAlert returns; a sheet returns at once and delivers later through a delegate
 * that writes to the caller's result pointer. Either way the caller gets a heap handle that keeps
 * the alert and its delegates together until DeleteAlert.
 */
#include "plugin/shell/CocoaAlert.h"
#include "platform/cocoa/NSAlert.h"
#include "platform/cocoa/NSApplication.h"

#include <string>

namespace Morvex::Cocoa {
namespace {

bool HasText(const char* text)
{
    return text && *text;
}

int ResultOf(NSInteger returnCode)
{
    switch (returnCode) {
    case NSAlertFirstButtonReturn:
        return kResultFirst;
    case NSAlertSecondButtonReturn:
        return kResultSecond;
    case NSAlertThirdButtonReturn:
        return kResultThird;
    default:
        return kResultNone;
    }
}

// Passes the Help button on to the message box's callback.
class CocoaHelpDelegate : public NSAlertDelegate {
public:
    explicit CocoaHelpDelegate(HelpCallback* callback) : mCallback(callback) {}
    bool alertShowHelp(NSAlert*) override
    {
        mCallback->ShowHelp();
        return true;
    }

private:
    // Not owned: the callback must outlive the alert that shows the Help button.
    HelpCallback* mCallback;
};

// Writes a sheet's result into the caller's result.
class AlertDelegate : public NSAlertDelegate {
public:
    void alertDidEnd(NSAlert* alert, NSInteger returnCode, void* contextInfo) override
    {
        int* result = static_cast<int*>(contextInfo);
        if (!result)
            return;
        // Any other return code leaves the kResultNone that ShowAlert stored before the sheet
        // began.
        if (returnCode >= NSAlertFirstButtonReturn && returnCode <= NSAlertThirdButtonReturn)
            *result = ResultOf(returnCode);
        // The bit is added on top of the button's result: the first button with the box ticked
        // gives 1 + 0x400 = 0x401.
        if (alert->showsSuppressionButton() && alert->suppressionButton()->state() == NSOnState)
            *result += kDontShowAgainBit;
    }
};

} // namespace

struct Alert {
    NSAlert alert;
    std::unique_ptr<CocoaHelpDelegate> help;
    AlertDelegate sheetDelegate;
};

AlertRef ShowAlert(const char* text, const char* hint, const char* title, int type, bool* checkBoxState,
                   const char* checkBoxText, const char* firstButton, const char* secondButton,
                   const char* thirdButton, int defaultButton, HelpCallback* help, bool modal, int* result)
{
    auto* handle = new Alert;
    NSAlert& alert = handle->alert;
    alert.setMessageText(text ? text : "");
    if (HasText(hint))
        alert.setInformativeText(hint);

    // Each button keeps the slot of its title and a left-out one stays null, so defaultButton
    // counts the arguments, not the buttons added.
    NSButton* buttons[3] = {};
    const char* titles[3] = {firstButton, secondButton, thirdButton};
    for (int i = 0; i < 3; ++i)
        if (HasText(titles[i]))
            buttons[i] = alert.addButtonWithTitle(titles[i]);

    if (type == 3)
        alert.setAlertStyle(NSCriticalAlertStyle);
    else if (type == 2)
        alert.setAlertStyle(NSWarningAlertStyle);
    else if (type == 0 || type == 1)
        alert.setAlertStyle(NSInformationalAlertStyle);

    const bool showsCheckBox = HasText(checkBoxText);
    if (showsCheckBox) {
        alert.setShowsSuppressionButton(true);
        alert.suppressionButton()->setTitle(checkBoxText);
        // Without a caller's state the box starts unticked.
        alert.suppressionButton()->setState(checkBoxState && *checkBoxState ? NSOnState : NSOffState);
    }
    if (help) {
        alert.setShowsHelp(true);
        // The handle owns this delegate because the alert is given only a raw pointer to it.
        handle->help = std::make_unique<CocoaHelpDelegate>(help);
        alert.setDelegate(handle->help.get());
    }
    if (HasText(title))
        alert.window()->setTitle(title);
    if (defaultButton >= 0 && defaultButton < 3 && buttons[defaultButton])
        alert.window()->setDefaultButtonCell(buttons[defaultButton]);

    if (modal) {
        const NSInteger returnCode = alert.runModal();
        // The modal path reports the tick through checkBoxState alone; kDontShowAgainBit is not
        // added to the result here.
        if (showsCheckBox && checkBoxState)
            *checkBoxState = alert.suppressionButton()->state() == NSOnState;
        if (result)
            *result = ResultOf(returnCode);
    } else {
        // Stored before the sheet begins, so it cannot overwrite what the delegate writes at the
        // end.
        if (result)
            *result = kResultNone;
        // The result pointer travels as the context and comes back to alertDidEnd, which accepts
        // null.
        alert.beginSheetModalForWindow(NSApplication::sharedApplication()->mainWindow(), &handle->sheetDelegate,
                                       result);
    }
    return handle;
}

void CloseAlert(AlertRef alert)
{
    // Only the sheet ends here; the handle still has to go to DeleteAlert.
    if (alert)
        NSApplication::sharedApplication()->endSheet(alert->alert.window(), NSAlertFirstButtonReturn);
}

void DeleteAlert(AlertRef alert)
{
    delete alert;
}

} // namespace Morvex::Cocoa
