/*
 * Checks what expandSpecialFolders makes of single placeholders, of the paths RepositoryFolders
 * holds, and of folders that cannot be found. Each test has a TempRoot of its own with
 * /Users/tester as home, so the expected results are fixed macOS paths while the folders
 * themselves lie below a temporary directory. The last test also breaks that setting step by step,
 * which makes the order of its checks matter.
 */
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"

#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// Paths as expandSpecialFolders returns them, without the temporary root in front.
constexpr const char* kUserSupport = "/Users/tester/Library/Application Support";
constexpr const char* kMachineSupport = "/Library/Application Support";
constexpr const char* kDocuments = "/Users/tester/Documents";

// Takes a macOS path, which platform::fs looks up below the file root. False when nothing is there
// or when it is something other than a folder.
bool IsFolder(const std::string& macPath)
{
    struct ::stat st;
    return platform::fs::stat(macPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(SpecialFolders, ExpandsEachPlaceholderBelowTheFileRoot)
{
    platform::test::TempRoot root; // HOME=/Users/tester
    const std::string user = kUserSupport, machine = kMachineSupport, docs = kDocuments;
    // The replacement brings its own leading slash and doubled slashes are not merged:
    // "/a/{patches}/b" becomes "/a//Library/Application Support/b".
    struct Case {
        std::string path;
        std::string expanded;
    } cases[] = {
        // Pairs that stand for the same folder.
        {"{userpatches}/x", user + "/x"},
        {"{user_appdata}/x", user + "/x"},
        {"{common_appdata}/x", machine + "/x"},
        {"{patches}/x", machine + "/x"},
        {"{mydocuments}/x", docs + "/x"},
        {"{commondocuments}/x", docs + "/x"},
        {"{documentation}/Videos/a.mov", "/Library/Documentation/Morvex Music/Talvo ZN/Videos/a.mov"},
        {"{mydocuments}", docs},
        // Anywhere in the path, first occurrence only.
        {"/a/{patches}/b", "/a/" + machine + "/b"},
        {"{patches}/{patches}", machine + "/{patches}"},
        // One placeholder per call, the first in the table's order wins.
        {"{mydocuments}/{userpatches}", "{mydocuments}/" + user},
        {"{patches}/{common_appdata}", "{patches}/" + machine},
        // Everything else comes back as it was.
        {"{DESKTOP}/a", "{DESKTOP}/a"},
        {"{COMMON_APPDATA}/Morvex Music", "{COMMON_APPDATA}/Morvex Music"},
        {"{MyDocuments}/a", "{MyDocuments}/a"},
        {"{other}/a", "{other}/a"},
        {"{mydocuments/a", "{mydocuments/a"},
        {"/plain/path", "/plain/path"},
        {"", ""},
    };
    for (const Case& t : cases)
        EXPECT_EQ(expandSpecialFolders(t.path), t.expanded) << t.path;
    // The standard folders exist below the root once found.
    EXPECT_TRUE(IsFolder(kUserSupport));
    EXPECT_TRUE(IsFolder(kMachineSupport));
    EXPECT_TRUE(IsFolder(kDocuments));
    // The system's own stat on the host path, bypassing platform::fs, shows that the folder really
    // lies inside the temporary root.
    struct ::stat st;
    EXPECT_EQ(::stat(root.Host(kDocuments).c_str(), &st), 0);
}

TEST(SpecialFolders, RepositoryFoldersExpandToTheirPlaces)
{
    platform::test::TempRoot root;
    const std::string user = kUserSupport, machine = kMachineSupport, docs = kDocuments;
    const std::string product = "/Morvex Music/Talvo ZN";
    // Personal items go to Documents, user libraries and caches to the user's Application Support,
    // public ones to the machine's. The text after the placeholder is kept to the last character,
    // as the closing slash of kBankCaches shows.
    struct Case {
        const char* path;
        std::string expanded;
    } cases[] = {
        {RepositoryFolders::kPersonalLibraries, docs + product + "/Patches"},
        {RepositoryFolders::kDefaultPersonalLibrary, docs + product + "/Patches/My Patches.mid"},
        {RepositoryFolders::kUserLibraries, user + product + "/Patches"},
        {RepositoryFolders::kPublicLibraries, machine + product + "/Patches"},
        {RepositoryFolders::kPersonalRemoteTemplates, docs + product + "/Remote Templates"},
        {RepositoryFolders::kPublicRemoteTemplates, machine + product + "/Remote Templates"},
        {RepositoryFolders::kRemoteSets, user + product + "/RemoteSets"},
        {RepositoryFolders::kBankCaches, user + product + "/Cache/"},
        // Not repository placeholders: left for the framework, or fixed.
        {RepositoryFolders::kFirmwarePackage, RepositoryFolders::kFirmwarePackage},
        {RepositoryFolders::kInstalledRemoteSets, RepositoryFolders::kInstalledRemoteSets},
    };
    for (const Case& t : cases)
        EXPECT_EQ(expandSpecialFolders(t.path), t.expanded) << t.path;
}

TEST(SpecialFolders, AFolderThatCannotBeFoundGivesAnEmptyPath)
{
    platform::test::TempRoot root;
    platform::log::Capture log;

    // A file stands where the user's Documents folder belongs.
    ASSERT_TRUE(root.WriteFile(kDocuments, "not a folder"));
    // HOME is still set here, so the failure comes from the file standing in the folder's place.
    EXPECT_EQ(expandSpecialFolders("{mydocuments}/a"), "");
    EXPECT_TRUE(log.Contains("no folder for {mydocuments}"));

    // Without a home folder only the machine's folders are found.
    ::unsetenv("HOME");
    // From here on HOME is gone for the whole process, so checks that need the user's folders must
    // come before this point.
    EXPECT_EQ(expandSpecialFolders("{user_appdata}/a"), "");
    EXPECT_EQ(expandSpecialFolders("{patches}/a"), std::string(kMachineSupport) + "/a");
    // This placeholder stands for a fixed path, so it expands without a home.
    EXPECT_EQ(expandSpecialFolders("{documentation}"), "/Library/Documentation/Morvex Music/Talvo ZN");
}
