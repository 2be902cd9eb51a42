/*
 * Installs the package below the sandbox root, runs the installed uninstaller and checks on disk
 * that what it reports as removed is really gone. The installation has to succeed first, since the
 * uninstaller is run from it.
 */
#include "tools/demo/UninstallerDemo.h"

#include "installer/package/testing/Installation.h"
#include "platform/system/FileRoot.h"

#include <sys/stat.h>

#include <sstream>

namespace demo {

UninstallerDemoResult ShowUninstaller(std::FILE* out)
{
    UninstallerDemoResult result;
    std::string log;
    if (!talvo::install::RunInstallScript(platform::fs::Root(), &log)) {
        std::fprintf(out, "install: failed\n%s", log.c_str());
        return result;
    }
    std::istringstream lines(log);
    // Places are the log lines that start with two spaces and a slash; "  /Library/X" is kept as
    // "/Library/X" and other lines are skipped.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  /", 0) == 0)
            result.installed.push_back(line.substr(2));
    std::fprintf(out, "install: %zu places below the root, as the installer lays them out\n", result.installed.size());
    for (const std::string& place : result.installed)
        std::fprintf(out, "  %s\n", place.c_str());

    const talvo::install::UninstallResult run = talvo::install::RunInstalledUninstaller(true);
    for (const std::string& path : run.removed) {
        std::fprintf(out, "uninstaller: removed %s\n", path.c_str());
        struct stat st;
        // lstat does not follow links, so a symbolic link left behind counts even if its target is
        // gone.
        if (platform::fs::lstat(path.c_str(), &st) == 0)
            result.left.push_back(path);
    }
    result.removed = run.removed;
    std::fprintf(out, "uninstaller: %s, %zu places removed, %zu left\n", run.finished ? "finished" : "did not finish",
                 run.removed.size(), result.left.size());
    // An empty removal list fails, so a run that did nothing cannot pass.
    result.ok = run.finished && run.allRemoved && !run.removed.empty() && result.left.empty();
    return result;
}

} // namespace demo
