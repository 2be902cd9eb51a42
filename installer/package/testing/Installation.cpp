/*
 * Lays the built deliverables out below a host folder and takes them away again, so that a test
 * can compare the tree before and after. The install runs as a shell script in a child process,
 * while the uninstall drives the uninstaller's own panel in this process. The uninstall takes no
 * root and shares its done flag, scripted answer and recorded alerts with the whole process, so
 * runs must follow one another and not overlap.
 */
#include "installer/package/testing/Installation.h"

#include "cmake/BuildPaths.h"
#include "installer/uninstaller/UninstallerInterface.h"
#include "installer/uninstaller/UninstallerPanel.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/security/testing/AdminAnswer.h"

#include <cstdio>
#include <filesystem>

namespace talvo::install {

const char* const kFreshSystemFolders[12] = {
    "/System/Library/Extensions",
    "/Library/Audio/Plug-Ins/HAL",
    "/Library/Audio/Plug-Ins/Components",
    "/Library/Audio/Plug-Ins/VST",
    "/Library/Audio/Plug-Ins/VST3",
    "/Library/Application Support/Quillon/Plug-Ins",
    "/Library/Receipts",
    "/Library/Logs",
    "/Applications",
    "/Users/Shared",
    // A Linux host's plug-in folders.
    "/usr/lib/vst",
    "/usr/lib/vst3",
};

std::set<std::string> TreeBelow(const std::string& root)
{
    namespace fs = std::filesystem;
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), root).string();
        // is_directory() follows links, so a link to a folder needs the second test to be listed
        // without the slash, as the link it is.
        paths.insert(it->is_directory() && !it->is_symlink() ? path + "/" : path);
    }
    return paths;
}

namespace {

std::string Quoted(const std::string& text)
{
    std::string out = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

bool RunInstallScript(const std::string& hostRoot, std::string* log, bool user)
{
    // Laid out as a system's installer lays it out, writable by its owner
    // alone whatever the caller's umask: the uninstaller trusts only what no
    // one else may change.
    const std::string command = "umask 022; TALVO_BUILD_DIR=" + Quoted(TALVO_BUILD_DIR) + " " +
                                Quoted(std::string(TALVO_SOURCE_DIR) + "/scripts/install.sh") +
                                (user ? " --user " : " ") + Quoted(hostRoot) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char line[1024];
    // Read to the end even without a log, so the script can't stall on a full pipe. A line over
    // 1023 characters arrives in pieces and is joined again in the log.
    while (std::fgets(line, sizeof line, pipe))
        if (log)
            *log += line;
    return ::pclose(pipe) == 0;
}

UninstallResult RunInstalledUninstaller(bool withUserData)
{
    using namespace platform::security;
    UninstallResult result;
    platform::cf::SetMainBundlePath("/Applications/TalvoUninstaller.app");
    // Cleared first, or an earlier run's end would count as this one's.
    gUninstallDone = false;
    SetAdminAnswer(AdminAnswer::Grant);
    {
        UninstallerInterface ui;
        if (withUserData)
            ui.removeUserData.performClick(nullptr);
        ui.uninstallButton.performClick(nullptr);
        result.allRemoved = true;
        // One failed tool makes the result false for good; with no tool run it stays true.
        for (int status : WaitForTools())
            result.allRemoved = result.allRemoved && status == 0;
        for (const ToolRun& run : ToolRuns())
            result.removed.push_back(run.arguments.empty() ? std::string() : run.arguments.back());
        result.finished = gUninstallDone;
        for (const platform::cocoa::script::ShownAlert& alert : platform::cocoa::script::ShownAlerts())
            result.told += alert.informativeText;
    }
    platform::cocoa::script::ResetAlerts();
    Reset();
    return result;
}

} // namespace talvo::install
