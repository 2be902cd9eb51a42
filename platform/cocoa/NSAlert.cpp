/*
 * Plays an alert and the user in front of it without a real window. Both ways of showing one first
 * record what the alert displays, then part: a modal run takes the next queued answer and returns
 * within the same call, while a sheet stays in a list of open sheets until the application or a
 * scripted answer ends it. One static user object holds the answers, the records and that list.
 */
#include "platform/cocoa/NSAlert.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/cocoa/ModalWindows.h"
#include "platform/cocoa/NSApplication.h"
#include "platform/cocoa/ScriptedUser.h"

#include <algorithm>

namespace {

using platform::cocoa::script::AlertAnswer;
using platform::cocoa::script::ShownAlert;

struct AlertUser : platform::cocoa::ScriptedUser<AlertAnswer, ShownAlert> {
    // Not owned; in the order they were begun, the latest at the back.
    std::vector<NSAlert*> openSheets;
};

AlertUser& User()
{
    static AlertUser user;
    return user;
}

// Must run before the answer is applied, since a tick would change the suppression state that is
// recorded as shown.
void Record(NSAlert& alert, bool sheet)
{
    platform::cocoa::NoteModalWindowOpened();
    ShownAlert shown;
    shown.messageText = alert.messageText();
    shown.informativeText = alert.informativeText();
    shown.windowTitle = alert.window()->title();
    shown.style = alert.alertStyle();
    for (const auto& button : alert.buttons())
        shown.buttons.push_back(button->title());
    if (NSButton* button = alert.window()->defaultButtonCell())
        shown.defaultButton = button->title();
    shown.suppressionShown = alert.showsSuppressionButton();
    shown.suppressionTitle = alert.suppressionButton()->title();
    shown.suppressionState = alert.suppressionButton()->state() == NSOnState;
    shown.helpShown = alert.showsHelp();
    shown.sheet = sheet;
    User().shown.push_back(std::move(shown));
}

// The user's actions on the alert up to the button press; its return code.
NSInteger Apply(NSAlert& alert, const AlertAnswer& answer)
{
    if (answer.pressHelp && alert.showsHelp() && alert.delegate())
        alert.delegate()->alertShowHelp(&alert);
    // A tick for a box that is not shown is dropped.
    if (answer.suppression && alert.showsSuppressionButton())
        alert.suppressionButton()->setState(*answer.suppression ? NSOnState : NSOffState);
    return answer.returnCode;
}

// Does nothing for an alert that is not in the list, so the sheet's end and the destructor can
// both call it.
void ForgetSheet(NSAlert* alert)
{
    auto& open = User().openSheets;
    open.erase(std::remove(open.begin(), open.end(), alert), open.end());
}

} // namespace

NSAlert::NSAlert()
{
    mSuppression.setButtonType(NSSwitchButton);
    mSuppression.setTitle("Do not show this message again");
}

NSAlert::~NSAlert()
{
    // A sheet destroyed while open would otherwise leave a dangling pointer for AnswerOpenSheet.
    ForgetSheet(this);
}

NSButton* NSAlert::addButtonWithTitle(const std::string& title)
{
    auto button = std::make_unique<NSButton>();
    button->setTitle(title);
    mButtons.push_back(std::move(button));
    return mButtons.back().get();
}

NSInteger NSAlert::runModal()
{
    Record(*this, false);
    return Apply(*this, User().Next(AlertAnswer{}));
}

void NSAlert::beginSheetModalForWindow(NSWindow* /*window*/, NSAlertDelegate* modalDelegate, void* contextInfo)
{
    Record(*this, true);
    User().openSheets.push_back(this);
    mWindow.setSheetEndHandler([this, modalDelegate, contextInfo](NSInteger returnCode) {
        // Off the list before the delegate hears of it, so a delegate that answers the next open
        // sheet does not reach this one again.
        ForgetSheet(this);
        if (modalDelegate)
            modalDelegate->alertDidEnd(this, returnCode, contextInfo);
    });
}

namespace platform::cocoa::script {

void QueueAlertAnswer(const AlertAnswer& answer)
{
    User().answers.push_back(answer);
}

const std::vector<ShownAlert>& ShownAlerts()
{
    return User().shown;
}

void ResetAlerts()
{
    User().Reset();
}

bool AnswerOpenSheet(const AlertAnswer& answer)
{
    auto& open = User().openSheets;
    if (open.empty())
        return false;
    NSAlert* alert = open.back();
    NSInteger returnCode = Apply(*alert, answer);
    // Ends it the way an application would, so a code of 1001 passes through the window's end
    // handler to alertDidEnd.
    NSApplication::sharedApplication()->endSheet(alert->window(), returnCode);
    return true;
}

} // namespace platform::cocoa::script
