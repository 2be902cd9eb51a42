/*
 * Rebuilds the bundle below the current file root: an earlier copy is removed, the plist and
 * resources are copied, and the shared object is linked. One error code runs through the steps,
 * and once the plist copy has set it the later steps are skipped.
 */
#include "plugin/core/testing/InstalledBundle.h"

#include "cmake/BuildPaths.h"
#include "platform/system/FileRoot.h"

#include <filesystem>
#include <system_error>

namespace talvo::test {

std::string InstallTalvoControlBundle()
{
    const std::string target = platform::fs::Host(kTalvoControlBundlePath);
    std::error_code error;
    std::filesystem::remove_all(target, error);
    std::filesystem::create_directories(target + "/Contents", error);
    const std::string built = TALVO_CONTROL_BUNDLE_DIR;
    // This is the first result looked at. It also fails when the directory above could not be
    // made, and, having no overwrite option, when an old plist survived the removal.
    std::filesystem::copy(built + "/Contents/Info.plist", target + "/Contents/Info.plist", error);
    if (!error)
        std::filesystem::copy(built + "/Contents/Resources", target + "/Contents/Resources",
                              std::filesystem::copy_options::recursive, error);
    // The shared object is large: linked, not copied (it is loaded by this path).
    const std::string binary = target + "/Contents/MacOS/Talvo Control";
    if (!error)
        std::filesystem::create_directories(target + "/Contents/MacOS", error);
    if (!error)
        std::filesystem::create_symlink(built + "/Contents/MacOS/Talvo Control", binary, error);
    return error ? std::string() : binary;
}

} // namespace talvo::test
