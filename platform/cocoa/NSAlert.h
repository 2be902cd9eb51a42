#pragma once
// Alerts: a message, informative text, up to three buttons, an optional
// suppression check box and Help button, run modally or as a sheet. There
// is no real window: tests queue the user's answer before the alert runs
// and read back what each alert showed (platform/cocoa/AlertScript.h).
#include "platform/cocoa/NSButton.h"
#include "platform/cocoa/NSPanel.h"

#include <memory>
#include <string>
#include <vector>

enum NSAlertStyle : NSInteger {
    NSWarningAlertStyle = 0,
    NSInformationalAlertStyle = 1,
    NSCriticalAlertStyle = 2,
};

// Return codes of the buttons in the order they were added.
enum : NSInteger {
    NSAlertFirstButtonReturn = 1000,
    NSAlertSecondButtonReturn = 1001,
    NSAlertThirdButtonReturn = 1002,
};

class NSAlert;

// What an alert asks of its delegate (Help) and of the object that began it
// as a sheet (its end).
class NSAlertDelegate : public NSObject {
public:
    // The Help button was pressed; true when help was shown.
    virtual bool alertShowHelp(NSAlert* /*alert*/) { return false; }
    // The sheet ended with returnCode; contextInfo as given when it began.
    virtual void alertDidEnd(NSAlert* /*alert*/, NSInteger /*returnCode*/, void* /*contextInfo*/) {}
};

class NSAlert : public NSObject {
public:
    NSAlert();
    ~NSAlert() override;

    void setMessageText(const std::string& text) { mMessageText = text; }
    const std::string& messageText() const { return mMessageText; }
    void setInformativeText(const std::string& text) { mInformativeText = text; }
    const std::string& informativeText() const { return mInformativeText; }
    void setAlertStyle(NSAlertStyle style) { mStyle = style; }
    NSAlertStyle alertStyle() const { return mStyle; }

    // Adds a button on the right of the earlier ones; owned by the alert.
    NSButton* addButtonWithTitle(const std::string& title);
    const std::vector<std::unique_ptr<NSButton>>& buttons() const { return mButtons; }

    void setShowsSuppressionButton(bool shows) { mShowsSuppression = shows; }
    bool showsSuppressionButton() const { return mShowsSuppression; }
    // The check box below the text (title "Do not show this message again"
    // until changed).
    NSButton* suppressionButton() { return &mSuppression; }

    void setShowsHelp(bool shows) { mShowsHelp = shows; }
    bool showsHelp() const { return mShowsHelp; }
    void setDelegate(NSAlertDelegate* delegate) { mDelegate = delegate; }
    NSAlertDelegate* delegate() const { return mDelegate; }

    NSWindow* window() { return &mWindow; }

    // Runs until the user presses a button; that button's return code.
    NSInteger runModal();
    // Shows the alert as a sheet on window (null: on its own) and returns at
    // once; when the sheet ends, modalDelegate's alertDidEnd receives the
    // return code and contextInfo.
    void beginSheetModalForWindow(NSWindow* window, NSAlertDelegate* modalDelegate, void* contextInfo);

private:
    std::string mMessageText;
    std::string mInformativeText;
    NSAlertStyle mStyle = NSWarningAlertStyle;
    std::vector<std::unique_ptr<NSButton>> mButtons;
    NSButton mSuppression;
    bool mShowsSuppression = false;
    bool mShowsHelp = false;
    NSAlertDelegate* mDelegate = nullptr;
    NSWindow mWindow;
};
