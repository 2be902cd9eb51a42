#pragma once
// Test and demo support: the deliverables installed below the file root by
// scripts/install.sh, and removed by the installed uninstaller run in this
// process (its administrator request answered, its button clicked).
#include <set>
#include <string>
#include <vector>

namespace talvo::install {

// The folders a fresh system already has (macOS paths), the Linux host's
// plug-in folders among them.
extern const char* const kFreshSystemFolders[12];

// Every path below the host folder `root` (relative, links not followed),
// folders marked with a trailing "/".
std::set<std::string> TreeBelow(const std::string& root);

// Runs scripts/install.sh for `hostRoot` with the deliverables of the build
// this program belongs to; its lines go to `log` when not null. `user` asks
// for the Linux host's VST 3 link in the user's home (--user). True when it
// succeeded.
bool RunInstallScript(const std::string& hostRoot, std::string* log = nullptr, bool user = false);

struct UninstallResult {
    bool finished = false;             // the run ended (the button reads "Quit")
    std::string told;                  // what an alert told was not done; empty when none was shown
    std::vector<std::string> removed;  // the paths handed to the removal tool
    bool allRemoved = false;           // every removal tool exited 0
};
// Runs the uninstaller installed at /Applications/TalvoUninstaller.app: an
// administrator grants its request, `withUserData` checks the box for the
// user's data, then the uninstall button is clicked and its removals awaited.
UninstallResult RunInstalledUninstaller(bool withUserData);

} // namespace talvo::install
