#include "installer/uninstaller/UninstallerPanel.h"
#include "installer/uninstaller/ListRemover.h"
#include "installer/uninstaller/PathRemoval.h"
#include "platform/cocoa/NSApplication.h"
#include "platform/cocoa/NSBundle.h"
#include "platform/cocoa/NSLog.h"
#include "platform/security/Authorization.h"

#include <cstdio>

bool gUninstallDone = false;

namespace {

// Text buffer of a list's path; the right's value is this buffer.
constexpr size_t kListPathBuffer = 512;

constexpr AuthorizationFlags kAskFlags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights;

// The path of a list among the bundle's resources; false when it does not
// fit the buffer (a cut path would name another file).
[[nodiscard]] bool ListPath(const char* name, char (&path)[kListPathBuffer])
{
    std::string bundle = NSBundle::mainBundle()->bundlePath();
    int length = std::snprintf(path, sizeof path, "%s/Contents/Resources/%s", bundle.c_str(), name);
    if (length < 0 || size_t(length) >= sizeof path) {
        NSLog("Path of %s too long", name);
        path[0] = '\0';
        return false;
    }
    return true;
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
    CListRemover remover(authorization, NSBundle::mainBundle()->bundlePath() + kRemovalToolInBundle);
    if (haveUninstallList)
        remover.AddListed(uninstallList, /*expandHome=*/true);
    if (mRemoveUserData->state() == NSOnState) {
        char userFilesList[kListPathBuffer];
        if (ListPath("rmuserfiles.sh", userFilesList))
            remover.AddListed(userFilesList, /*expandHome=*/false);
    }
    remover.RemoveAdded();
    AuthorizationFree(authorization, kAuthorizationFlagDefaults);

    mUninstallSpinner->stopAnimation(this);
    mUninstallButton->setTitle("Quit");
    gUninstallDone = true;
}
