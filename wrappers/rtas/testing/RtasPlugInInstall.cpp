/*
 * Rebuilds the plug-in's bundle folder below the current file root from the built one, with a
 * copied Info.plist and a linked executable, and answers whether every step after clearing the old
 * folder succeeded.
 */
#include "wrappers/rtas/testing/RtasPlugInInstall.h"

#include "cmake/BuildPaths.h"
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/FileRoot.h"

#include <filesystem>
#include <system_error>

namespace rtastest {

bool InstallRtasPlugIn()
{
    namespace fs = std::filesystem;
    const std::string built = TALVO_RTAS_BUNDLE_DIR;
    const std::string target = platform::fs::Host(std::string(kRtasPlugInFolder) + "/" + kRtasBundleName);
    std::error_code error;
    // Neither the copy nor the link below replaces an existing file, so leftovers must go first.
    fs::remove_all(target, error);
    fs::create_directories(target + "/Contents/MacOS", error);
    if (!error)
        fs::copy(built + "/Contents/Info.plist", target + "/Contents/Info.plist", error);
    // The host loads the executable by this path: linked, not copied.
    if (!error)
        fs::create_symlink(built + "/Contents/MacOS/" + kRtasFileName, target + "/Contents/MacOS/" + kRtasFileName,
                           error);
    return !error;
}

} // namespace rtastest
