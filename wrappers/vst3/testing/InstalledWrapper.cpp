/*
 * Lays out the wrapper bundle on disk for the tests: a fresh folder, a copied Info.plist and a
 * link to the built module. InstallWrapper and WrapperModulePath start from the same
 * bundleMacPath, so the module path matches the installed layout as long as the file root stays
 * the same between the two calls.
 */
#include "wrappers/vst3/testing/InstalledWrapper.h"

#include "cmake/BuildPaths.h"
#include "platform/system/FileRoot.h"

#include <filesystem>
#include <system_error>

namespace vst3wrapper::test {

namespace fs = std::filesystem;

namespace {
constexpr char kVst3Folder[] = "/Library/Audio/Plug-Ins/VST3/";

std::string bundleMacPath()
{
    return std::string(kVst3Folder) + kWrapperName + ".vst3";
}
} // namespace

std::string WrapperModulePath()
{
    return platform::fs::Host(bundleMacPath() + "/Contents/x86_64-linux/" + kWrapperName + ".so");
}

bool InstallWrapper()
{
    const fs::path built = TALVO_VST3_BUNDLE_DIR;
    const fs::path target = platform::fs::Host(bundleMacPath());
    std::error_code error;
    // An earlier layout has to go first: copy_file without options fails on an existing file, and
    // create_symlink on an existing link.
    fs::remove_all(target, error);
    fs::create_directories(target / "Contents/x86_64-linux", error);
    fs::create_directories(target / "Contents/Resources", error);
    fs::copy_file(built / "Contents/Info.plist", target / "Contents/Info.plist", error);
    if (error)
        return false;
    // The module is linked, not copied: the host loads it by this path.
    const std::string module = std::string(kWrapperName) + ".so";
    fs::create_symlink(built / "Contents/x86_64-linux" / module, target / "Contents/x86_64-linux" / module, error);
    return !error;
}

} // namespace vst3wrapper::test
