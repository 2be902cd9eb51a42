// The installation's round trip: scripts/install.sh lays the built
// deliverables out below a fresh system's root, and the installed
// uninstaller, answering its administrator request and asked to remove the
// user's data too, leaves the root as it was before, apart from what other
// makers and the user put there and the removal tool's log.
#include "installer/package/testing/Installation.h"
#include "installer/uninstaller/PathRemoval.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

using talvo::install::kFreshSystemFolders;


TEST(InstallRoundTrip, TheUninstallerRemovesExactlyWhatTheInstallPlaced)
{
    platform::test::TempRoot root{"/Users/tester"};
    for (const char* folder : kFreshSystemFolders)
        fs::create_directories(root.Host(folder));
    const std::set<std::string> before = talvo::install::TreeBelow(root.HostPath());

    std::string log;
    ASSERT_TRUE(talvo::install::RunInstallScript(root.HostPath(), &log)) << log;

    // Each deliverable in its place with the platform stand-ins; the VST 2
    // folders (the macOS one, and a Linux host's by a .so name) reach the one
    // plug-in core, a Linux host's VST 3 folder the bundle.
    const std::string common = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";
    for (const std::string& path : std::initializer_list<std::string>{
             "/System/Library/Extensions/TalvoUSBDriver.kext/Contents/MacOS/TalvoUSBDriver",
          "/System/Library/Extensions/TalvoUSBDriver.kext/Contents/Info.plist",
          "/Library/Audio/Plug-Ins/HAL/TalvoAudioServer.driver/Contents/MacOS/TalvoAudioServer",
          "/Library/Audio/Plug-Ins/Components/Talvo Control AU.component/Contents/MacOS/Talvo Control AU",
          "/Library/Audio/Plug-Ins/VST3/Talvo Control VST3.vst3/Contents/x86_64-linux/Talvo Control VST3.so",
          "/Library/Application Support/Quillon/Plug-Ins/Talvo Control RTAS.dpm/Contents/MacOS/Talvo Control RTAS",
          "/Library/Audio/Plug-Ins/VST/Talvo Control.vst/Contents/MacOS/Talvo Control",
          "/Applications/Talvo Control Center.app/Contents/MacOS/Talvo Control Center",
          "/Applications/Talvo Control Center.app/Contents/Resources/Engine.xml",
          "/Library/Receipts/TalvoFlasher.bundle/Contents/MacOS/TalvoFlasher",
          "/Applications/TalvoUninstaller.app/Contents/Resources/uninstall.sh",
          "/Applications/TalvoUninstaller.app/Contents/MacOS/TalvoRemovalTool", common + "libTalvoUSB.dylib",
          common + "Talvo Control.bundle/Contents/MacOS/Talvo Control", common + "Platform/libtalvo_platform_system.so",
          "/usr/lib/vst/Talvo Control.so",
          "/usr/lib/vst3/Talvo Control VST3.vst3/Contents/x86_64-linux/Talvo Control VST3.so"})
        EXPECT_TRUE(fs::is_regular_file(root.Host(path))) << path;
    for (const char* link : {"/Library/Audio/Plug-Ins/VST/Talvo Control.vst", "/usr/lib/vst/Talvo Control.so",
                             "/usr/lib/vst3/Talvo Control VST3.vst3"})
        EXPECT_TRUE(fs::is_symlink(root.Host(link))) << link;

    // What this product writes while it is used: its user files and its
    // preference files.
    for (const char* ours : {"/Users/Shared/Vantrel/com.morvex.TalvoZN.plist",
                             "/Users/tester/Library/Preferences/com.morvex.TalvoZN.hal.plist",
                             "/Users/tester/Library/Preferences/com.morvex.TalvoZN.plugin.plist",
                             "/Library/Application Support/Morvex Music/Talvo ZN/Common/Talvo Flasher Log.txt"})
        ASSERT_TRUE(root.WriteFile(ours, "ours")) << ours;
    // What the user, the maker's other products and other makers put beside
    // it: a folder of the maker's beside the product's, another product of the maker,
    // another maker's driver settings in the drivers' shared folder, other
    // preference files.
    const char* const theirs[] = {
        "/Library/Audio/Plug-Ins/VST3/Other.vst3/Contents/Info.plist",
        "/Library/Application Support/Morvex Music/Patches/Live Set.mid",
        "/Library/Application Support/Morvex Music/Talvo Rack/Common/firmware.bin",
        "/Users/Shared/Vantrel/com.vantrel.KRN30.plist",
        "/Users/tester/Library/Preferences/com.other.app.plist",
    };
    for (const char* path : theirs)
        ASSERT_TRUE(root.WriteFile(path, "theirs")) << path;
    const std::set<std::string> withTheirs = [&] {
        std::set<std::string> tree = talvo::install::TreeBelow(root.HostPath());
        std::erase_if(tree, [](const std::string& path) {
            return path.find("Talvo") != std::string::npos && path.find("Talvo Rack") == std::string::npos;
        });
        return tree;
    }();

    const talvo::install::UninstallResult uninstalled = talvo::install::RunInstalledUninstaller(true);
    EXPECT_TRUE(uninstalled.finished);
    EXPECT_EQ(uninstalled.told, "");
    EXPECT_TRUE(uninstalled.allRemoved);

    // Theirs remain, with the folders that hold them; ours are gone but the
    // removal tool's log, the administrator's record of what it removed.
    for (const char* path : theirs)
        EXPECT_TRUE(fs::is_regular_file(root.Host(path))) << path;
    EXPECT_TRUE(fs::is_regular_file(root.Host(kRemovalToolLog)));
    std::set<std::string> after = talvo::install::TreeBelow(root.HostPath());
    after.erase(std::string(kRemovalToolLog).substr(1));
    EXPECT_EQ(after, withTheirs);
    for (const std::string& path : after)
        EXPECT_TRUE(path.find("Talvo") == std::string::npos || path.find("Talvo Rack") != std::string::npos) << path;
}

// Asked to, the install links the VST 3 bundle from the user's ~/.vst3
// instead; the uninstaller removes that link and leaves the host's folder.
TEST(InstallRoundTrip, TheUninstallerRemovesTheVst3LinkInTheUsersHome)
{
    platform::test::TempRoot root{"/Users/tester"};
    for (const char* folder : kFreshSystemFolders)
        fs::create_directories(root.Host(folder));
    const std::set<std::string> before = talvo::install::TreeBelow(root.HostPath());

    std::string log;
    ASSERT_TRUE(talvo::install::RunInstallScript(root.HostPath(), &log, true)) << log;
    EXPECT_TRUE(fs::is_regular_file(
        root.Host("/Users/tester/.vst3/Talvo Control VST3.vst3/Contents/x86_64-linux/Talvo Control VST3.so")));
    EXPECT_FALSE(fs::exists(root.Host("/usr/lib/vst3/Talvo Control VST3.vst3")));

    const talvo::install::UninstallResult uninstalled = talvo::install::RunInstalledUninstaller(true);
    EXPECT_TRUE(uninstalled.allRemoved);
    // The host's folder stays, and so do the maker's and the drivers' shared
    // folders the installation made: others' files may live there, so the
    // uninstaller names only this product's places inside them.
    std::set<std::string> expected = before;
    expected.insert({"Users/tester/.vst3/", "Library/Application Support/Morvex Music/", "Users/Shared/Vantrel/",
                     std::string(kRemovalToolLog).substr(1)});
    EXPECT_EQ(talvo::install::TreeBelow(root.HostPath()), expected);
}

} // namespace
