// The installed uninstaller's rule over the installed tree (scripts/install.sh
// below a temporary root, the installed uninstaller run as its panel and its
// tool in this process):
// - every path its lists name is in the table below, which says who places
//   it and which state of the check box removes it; nothing a user saved
//   goes without the box, and nothing beside a listed path ever goes;
// - nothing another user may write, through an access-control entry too, is
//   trusted: not the removal tool, not a list, not a folder on their ways.
#include "installer/package/testing/Installation.h"
#include "installer/uninstaller/PathRemoval.h"
#include "installer/uninstaller/tests/TrustChanges.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBundle = "/Applications/TalvoUninstaller.app";
const std::string kResources = kBundle + "/Contents/Resources/";
const std::string kInstalledList = kResources + "uninstall.sh";
const std::string kUserList = kResources + "rmuserfiles.sh";
const std::string kTool = kBundle + kRemovalToolInBundle;
const char* const kKeychain = "/Library/Keychains/System.keychain";

// Who places a listed path, and so which state of the check box removes it.
enum class PlacedBy {
    Installation, // "uninstall.sh": removed whatever the box says
    Users,        // "rmuserfiles.sh": removed only with the box checked
};

// Every path the shipped lists name (the row's line as listed).
struct Listed {
    const char* line;
    PlacedBy placedBy;
    // What users save there, below the listed folder (or the listed file
    // itself: "."); none for what the installation places.
    std::vector<const char*> saved;
};
const Listed kListed[] = {
    {"/System/Library/Extensions/TalvoUSBDriver.kext", PlacedBy::Installation, {}},
    {"/Library/Audio/Plug-Ins/HAL/TalvoAudioServer.driver", PlacedBy::Installation, {}},
    {"/Library/Audio/Plug-Ins/VST/Talvo Control.vst", PlacedBy::Installation, {}},
    {"/Library/Audio/Plug-Ins/Components/Talvo Control AU.component", PlacedBy::Installation, {}},
    {"/Library/Audio/Plug-Ins/VST3/Talvo Control VST3.vst3", PlacedBy::Installation, {}},
    {"/Library/Application Support/Quillon/Plug-Ins/Talvo Control RTAS.dpm", PlacedBy::Installation, {}},
    {"/Library/Application Support/Morvex Music/Talvo ZN/Common", PlacedBy::Installation, {}},
    {"/Library/Application Support/Morvex Music/Talvo ZN/Cache", PlacedBy::Installation, {}},
    {"/Library/Receipts/TalvoFlasher.bundle", PlacedBy::Installation, {}},
    {"/Applications/Talvo Control Center.app", PlacedBy::Installation, {}},
    {"/Applications/TalvoUninstaller.app", PlacedBy::Installation, {}},
    {"/usr/lib/vst3/Talvo Control VST3.vst3", PlacedBy::Installation, {}},
    {"~.vst3/Talvo Control VST3.vst3", PlacedBy::Installation, {}},
    {"/usr/lib/vst/Talvo Control.so", PlacedBy::Installation, {}},
    {"~/Library/Preferences/com.morvex.TalvoZN.hal.plist", PlacedBy::Users, {"."}},
    {"~/Library/Preferences/com.morvex.TalvoZN.plugin.plist", PlacedBy::Users, {"."}},
    {"~/Library/Application Support/Morvex Music/Talvo ZN", PlacedBy::Users,
     {"RemoteSets/Remote Sets.tzr", "Patches/User Bank.mid", "Cache/DT0001/Bank A"}},
    {"~/Documents/Morvex Music/Talvo ZN", PlacedBy::Users,
     {"Patches/My Patches.mid", "Remote Templates/Studio.tzr"}},
    // The product's shared folder: the installation's Common and Cache lie
    // in it (their own rows), and the folders every user saves into.
    {"/Library/Application Support/Morvex Music/Talvo ZN", PlacedBy::Users,
     {"Patches/Shared Bank.mid", "Remote Templates/Live.tzr"}},
    {"/Users/Shared/Vantrel/com.morvex.TalvoZN.plist", PlacedBy::Users, {"."}},
};

// The row's path as the uninstaller judges it ("~" is the home folder).
std::string MacPath(const Listed& row)
{
    const std::string line = row.line;
    if (line[0] != '~')
        return line;
    return "/Users/tester" + std::string(line[1] == '/' ? "" : "/") + line.substr(1);
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The lines of a list as shipped.
std::vector<std::string> Lines(const std::string& host)
{
    std::ifstream in(host);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}


// The installed tree is laid out once per program (InstalledRemoval's
// suite); each run gets a copy of it below its own root (files as hard
// links: a run that changes a file copies it first).
std::string gInstalled;

struct InstalledCopy {
    platform::test::TempRoot root{"/Users/tester"};

    InstalledCopy()
    {
        EXPECT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
        fs::copy(gInstalled, root.HostPath(),
                 fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing);
    }

    // A file of this copy that a run changes: its own, no longer shared
    // with the installed tree.
    void OwnCopy(const std::string& macPath) const
    {
        const std::string host = root.Host(macPath);
        if (!fs::is_regular_file(fs::symlink_status(host)))
            return;
        const std::string copy = host + ".copy";
        ASSERT_TRUE(fs::copy_file(host, copy));
        struct stat st;
        ASSERT_EQ(::stat(host.c_str(), &st), 0);
        ASSERT_EQ(::chmod(copy.c_str(), st.st_mode & 07777), 0);
        ASSERT_EQ(::rename(copy.c_str(), host.c_str()), 0);
    }
};

class InstalledRemoval : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/talvo-installed-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        gInstalled = pattern;
        ASSERT_EQ(::chmod(gInstalled.c_str(), 0755), 0);
        for (const char* folder : talvo::install::kFreshSystemFolders)
            fs::create_directories(gInstalled + folder);
        fs::create_directories(gInstalled + Parent(kKeychain));
        std::ofstream(gInstalled + kKeychain) << "keys";
        std::string log;
        ASSERT_TRUE(talvo::install::RunInstallScript(gInstalled, &log)) << log;
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(gInstalled, ignored);
    }
};


// The table names exactly the shipped lists' lines, each in the list of its
// placer.
TEST_F(InstalledRemoval, TheTableNamesEveryLineOfBothLists)
{
    const InstalledCopy tree;
    std::vector<std::string> installed, users;
    for (const Listed& row : kListed)
        (row.placedBy == PlacedBy::Installation ? installed : users).push_back(row.line);
    EXPECT_EQ(Lines(tree.root.Host(kInstalledList)), installed);
    EXPECT_EQ(Lines(tree.root.Host(kUserList)), users);
}

// Users' files in every folder the lists name, and beside every listed path;
// each state of the box. Unchecked, what the installation placed goes and
// everything a user saved stays; checked, what users saved in the listed
// folders and files goes too; what lies beside a listed path stays unless it
// lies in another listed path the run removes.
TEST_F(InstalledRemoval, NothingAUserSavedGoesWithoutTheBox)
{
    for (bool box : {false, true}) {
        SCOPED_TRACE(box ? "the box checked" : "the box unchecked");
        const InstalledCopy copy;
        const platform::test::TempRoot& tree = copy.root;
        // Whether the run removes what lies at `path` (a macOS path).
        const auto removes = [&](const std::string& path) {
            for (const Listed& row : kListed) {
                const std::string listed = MacPath(row);
                if ((row.placedBy == PlacedBy::Installation || box) &&
                    (path == listed || path.rfind(listed + "/", 0) == 0))
                    return true;
            }
            return false;
        };
        std::vector<std::string> saved;
        for (const Listed& row : kListed) {
            const std::string path = MacPath(row);
            for (const char* name : row.saved)
                saved.push_back(std::string(name) == "." ? path : path + "/" + name);
            saved.push_back(Parent(path) + "/Saved beside " + path.substr(path.rfind('/') + 1));
        }
        for (const std::string& path : saved)
            ASSERT_TRUE(tree.WriteFile(path, "a user's")) << path;
        const std::set<std::string> withSaved = talvo::install::TreeBelow(tree.HostPath());

        const talvo::install::UninstallResult uninstalled = talvo::install::RunInstalledUninstaller(box);
        EXPECT_TRUE(uninstalled.finished);
        EXPECT_EQ(uninstalled.told, "");
        EXPECT_TRUE(uninstalled.allRemoved);

        for (const Listed& row : kListed) {
            struct stat st;
            if (removes(MacPath(row)))
                EXPECT_NE(::lstat(tree.Host(MacPath(row)).c_str(), &st), 0) << row.line;
        }
        for (const std::string& path : saved) {
            EXPECT_EQ(fs::is_regular_file(tree.Host(path)), !removes(path)) << path;
            if (!box)
                EXPECT_TRUE(fs::is_regular_file(tree.Host(path))) << path;
        }
        // The whole tree: what was there before the run, less what the
        // lists the box chose name, plus the tool's log.
        std::set<std::string> expected;
        for (const std::string& path : withSaved) {
            std::string mac = "/" + path;
            if (mac.back() == '/')
                mac.pop_back();
            if (!removes(mac))
                expected.insert(path);
        }
        // The tool's log is the administrator's record, there once a removal
        // had something to log.
        std::set<std::string> after = talvo::install::TreeBelow(tree.HostPath());
        after.erase(std::string(kRemovalToolLog).substr(1));
        EXPECT_EQ(after, expected);
    }
}

// Another user writes the file or folder through an access-control entry
// (a process of their own, made by fork and setuid): true when they could.
bool AnotherUserWrites(const std::string& host, bool asGroup, bool folder, bool tool)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(asGroup ? kAnotherGroup : kAnother) == 0 &&
                             ::setuid(kAnother) == 0;
        if (!dropped)
            ::_exit(2);
        int written = -1;
        if (folder) {
            written = ::open((host + "/written by another user").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        } else {
            written = ::open(host.c_str(), O_WRONLY | (tool ? O_TRUNC : O_APPEND));
            const std::string bytes = tool ? std::string("#!/bin/sh\nrm -rf \"$TALVO_ROOT/Library/Keychains\"\n")
                                           : std::string("/Library/Keychains\n");
            if (written >= 0 && ::write(written, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                ::_exit(3);
        }
        ::_exit(written >= 0 ? 0 : 1);
    }
    int status = -1;
    const bool wrote = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(wrote) << host << ": the other user's process ended with status " << status;
    return wrote;
}

// Every file the uninstaller trusts (the removal tool and both lists) and
// every folder on their ways, the file root included, with an entry that
// lets another user, or another group, write it (on a folder also one its
// new entries inherit): that user writes there, and the uninstaller trusts
// none of it. It starts no tool and reads no list it should not, nothing it
// should not is removed (the keychain folder the other user named stays),
// and the user is told. The installed tree's group is the administrators'
// (the stand-in's default, root's group): the mode bits alone read as
// trusted.
TEST_F(InstalledRemoval, NothingAnotherUserMayWriteThroughAnEntryIsTrusted)
{
    std::vector<std::string> places{"/"};
    std::set<std::string> seen{"/"};
    for (const std::string& file : {kTool, kInstalledList, kUserList}) {
        std::string path;
        for (const std::string& name : platform::fs::Components(file)) {
            path += "/" + name;
            if (seen.insert(path).second)
                places.push_back(path);
        }
    }
    const Change kEntries[] = {Change::AnotherMayWriteByAnEntry, Change::AnotherGroupMayWriteByAnEntry,
                               Change::AnotherMayWriteInNewEntries};
    for (const std::string& place : places) {
        const bool folder = place != kTool && place != kInstalledList && place != kUserList;
        for (Change change : kEntries) {
            if (!Applies(change, folder))
                continue;
            SCOPED_TRACE(place + " " + std::to_string(int(change)));
            const InstalledCopy row;
            row.OwnCopy(place);
            const std::string host = row.root.Host(place == "/" ? "" : place);
            Make(change, host);
            // An inheritable entry lets the other user write only what is
            // made in the folder afterwards: it is trusted no more than the
            // entry it hands down.
            if (change != Change::AnotherMayWriteInNewEntries)
                (void)AnotherUserWrites(host, change == Change::AnotherGroupMayWriteByAnEntry, folder, place == kTool);
            // Only the user-data list's rows check the box: the rest of a run
            // is then as trusted as before.
            const bool box = place == kUserList;
            const talvo::install::UninstallResult uninstalled = talvo::install::RunInstalledUninstaller(box);
            EXPECT_TRUE(fs::is_regular_file(row.root.Host(kKeychain)));
            EXPECT_FALSE(uninstalled.finished);
            EXPECT_NE(uninstalled.told.find(" through an access-control entry"), std::string::npos)
                << uninstalled.told;
            // The uninstaller (with its tool and lists) stays to run again.
            EXPECT_TRUE(fs::exists(row.root.Host(kTool)));
            if (!box)
                EXPECT_TRUE(uninstalled.removed.empty());
        }
    }
}

} // namespace
