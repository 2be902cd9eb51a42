#pragma once
// Test and demo support: the deliverables installed below the file root by
// scripts/install.sh, and removed by the installed uninstaller run in this
// process (its administrator request answered, its button clicked).
#include <string>
#include <vector>

namespace talvo::install {

// Runs scripts/install.sh for `hostRoot` with the deliverables of the build
// this program belongs to; its lines go to `log` when not null. `user` asks
// for the Linux host's VST 3 link in the user's home (--user). True when it
// succeeded.
bool RunInstallScript(const std::string& hostRoot, std::string* log = nullptr, bool user = false);

struct UninstallResult {
    bool finished = false;             // the run ended (the button reads "Quit")
    std::vector<std::string> removed;  // the paths handed to the removal tool
    bool allRemoved = false;           // every removal tool exited 0
};
// Runs the uninstaller installed at /Applications/TalvoUninstaller.app: an
// administrator grants its request, `withUserData` checks the box for the
// user's data, then the uninstall button is clicked and its removals awaited.
UninstallResult RunInstalledUninstaller(bool withUserData);

} // namespace talvo::install
