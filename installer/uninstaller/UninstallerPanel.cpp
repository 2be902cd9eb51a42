#include "installer/uninstaller/UninstallerPanel.h"
#include "installer/uninstaller/ListRemover.h"
#include "installer/uninstaller/PathRemoval.h"
#include "platform/cocoa/NSAlert.h"
#include "platform/cocoa/NSApplication.h"
#include "platform/cocoa/NSBundle.h"
#include "platform/cocoa/NSLog.h"
#include "platform/security/Authorization.h"

#include <cstdio>
#include <string>
#include <vector>

bool gUninstallDone = false;

namespace {

// Text buffer of a list's path; the right's value is this buffer.
constexpr size_t kListPathBuffer = 512;

constexpr AuthorizationFlags kAskFlags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights;

// The path of a list among the bundle's resources; false when it does not
// fit the buffer (a cut path would name another file: the list is not read,
// which the remover logs and tells).
[[nodiscard]] bool ListPath(const char* name, char (&path)[kListPathBuffer])
{
    std::string bundle = NSBundle::mainBundle()->bundlePath();
    int length = std::snprintf(path, sizeof path, "%s/Contents/Resources/%s", bundle.c_str(), name);
    if (length < 0 || size_t(length) >= sizeof path) {
        path[0] = '\0';
        return false;
    }
    return true;
}

// The run did not do everything it was asked to: the user is told what was
// left, and the panel stays ready to run again (the button keeps its title,
// the run is not marked done). A run that found nothing to refuse ends as
// before, with "Quit".
void TellWhatWasNotDone(const std::vector<std::string>& notDone)
{
    std::string details;
    for (const std::string& line : notDone)
        details += line + "\n";
    NSAlert alert;
    alert.setAlertStyle(NSCriticalAlertStyle);
    alert.setMessageText("The uninstall did not remove everything.");
    alert.setInformativeText(details + "Nothing else was changed. Mend what is named above, then click Uninstall "
                             "again to remove the rest.");
    alert.addButtonWithTitle("OK");
    (void)alert.runModal(); // one button: nothing to choose
}

} // namespace

void UninstallerPanel::doUninstall(NSObject*)
{
    if (gUninstallDone) {
        NSApplication::sharedApplication()->terminate(this);
        return;
    }

    AuthorizationRights noRights = {0, nullptr};
    AuthorizationRef authorization = nullptr;
    if (AuthorizationCreate(&noRights, nullptr, kAskFlags, &authorization) != errAuthorizationSuccess) {
        NSLog("Could not create auth rights");
        return;
    }

    char uninstallList[kListPathBuffer];
    bool haveUninstallList = ListPath("uninstall.sh", uninstallList);

    AuthorizationItem admin = {kAuthorizationRightExecute, kListPathBuffer, uninstallList, 0};
    AuthorizationRights rights = {1, &admin};
    if (AuthorizationCopyRights(authorization, &rights, nullptr, kAskFlags, nullptr) != errAuthorizationSuccess) {
        NSLog("Could not copy auth rights");
        AuthorizationFree(authorization, kAuthorizationFlagDefaults);
        return;
    }

    mUninstallSpinner->startAnimation(this);

    // Both lists are read before any removal starts: the installed list
    // names this application's bundle, which holds the user-data list.
    // The user-data list takes the "~" rule too: the user's own settings
    // and data lie in the home folder, and a "~" line could only be refused
    // otherwise (it is no absolute path), so no list that worked reads
    // differently.
    CListRemover remover(authorization, NSBundle::mainBundle()->bundlePath() + kRemovalToolInBundle);
    if (haveUninstallList)
        remover.AddListed(uninstallList, /*expandHome=*/true);
    else
        remover.NotRead("uninstall.sh");
    if (mRemoveUserData->state() == NSOnState) {
        char userFilesList[kListPathBuffer];
        if (ListPath("rmuserfiles.sh", userFilesList))
            remover.AddListed(userFilesList, /*expandHome=*/true);
        else
            remover.NotRead("rmuserfiles.sh");
    }
    remover.RemoveAdded();
    AuthorizationFree(authorization, kAuthorizationFlagDefaults);

    mUninstallSpinner->stopAnimation(this);
    if (!remover.NotDone().empty()) {
        TellWhatWasNotDone(remover.NotDone());
        return;
    }
    mUninstallButton->setTitle("Quit");
    gUninstallDone = true;
}
