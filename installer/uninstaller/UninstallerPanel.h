#pragma once
// The uninstaller's panel: a spinner, the uninstall button and the check box
// that asks whether the user's own data goes as well.
#include "platform/cocoa/NSButton.h"
#include "platform/cocoa/NSPanel.h"
#include "platform/cocoa/NSProgressIndicator.h"

// Set once a run has finished; the button then reads "Quit".
extern bool gUninstallDone;

class UninstallerPanel : public NSPanel {
public:
    // Outlets, connected by the interface file.
    NSProgressIndicator* mUninstallSpinner = nullptr;
    NSButton* mUninstallButton = nullptr;
    NSButton* mRemoveUserData = nullptr;

    // The button's action. After a finished run it ends the application;
    // otherwise it asks for administrator rights and removes what
    // "uninstall.sh" names and, with the check box on, what
    // "rmuserfiles.sh" names. A run that did not do everything (a list or
    // the tool refused, a line refused, a removal that could not start)
    // tells so in an alert and leaves the panel ready to run again.
    void doUninstall(NSObject* sender);
};
