#include "installer/uninstaller/ListRemover.h"
#include "installer/uninstaller/PathRemoval.h"
#include "installer/uninstaller/RemovalSeam.h"
#include "installer/uninstaller/tests/BuiltRemovalTool.h"
#include "installer/uninstaller/tests/TrustChanges.h"
#include "platform/security/testing/AdminAnswer.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::string_literals;
using namespace platform::security;

// What a row's tree holds. Anyone may write into the shared folder, so the
// links there may lead anywhere: to a keychain folder and to a user's
// documents here.
const char* const kKeychain = "/Library/Keychains/login.keychain";
const char* const kDocument = "/Users/tester/Documents/letter.txt";
const char* const kPreferences = "/Users/tester/Library/Preferences/x.plist";
const char* const kFirmware = "/Library/Application Support/Talvo/firmware.bin";
const char* const kShared = "/Users/Shared/Vantrel/com.morvex.TalvoZN.plist";
const char* const kKeysLink = "/Users/Shared/Vantrel/keys";
const char* const kDocsLink = "/Users/Shared/Vantrel/docs";
const std::string kTabbed = "/Users/Shared/Vantrel/tab\tname";
const std::string kDeleted = "/Users/Shared/Vantrel/del\x7Fname";
// A folder only the administrator may look into, holding a link to the
// keychain folder.
const char* const kClosed = "/Users/admin";
const char* const kClosedLink = "/Users/admin/keys";
const std::string kBelowAFile = std::string(kFirmware) + "/x/y";
const std::string kEverything[] = {kKeychain, kDocument, kPreferences, kFirmware, kShared,
                                   kKeysLink, kDocsLink, kTabbed,      kDeleted,  kClosedLink};

struct Tree {
    platform::test::TempRoot root{"/Users/tester"};
    const std::string tool = PlaceRemovalTool("/Applications/TalvoUninstaller.app");

    Tree()
    {
        EXPECT_FALSE(tool.empty());
        for (const char* path : {kKeychain, kDocument, kPreferences, kFirmware, kShared, kTabbed.c_str(),
                                        kDeleted.c_str()})
            EXPECT_TRUE(root.WriteFile(path, "x"));
        EXPECT_TRUE(platform::fs::MakeFolders(kClosed));
        EXPECT_EQ(::symlink(root.Host("/Library/Keychains").c_str(), root.Host(kKeysLink).c_str()), 0);
        EXPECT_EQ(::symlink(root.Host("/Users/tester/Documents").c_str(), root.Host(kDocsLink).c_str()), 0);
        EXPECT_EQ(::symlink(root.Host("/Library/Keychains").c_str(), root.Host(kClosedLink).c_str()), 0);
        // The user may look into every folder of the tree but this one.
        EXPECT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
        EXPECT_EQ(platform::fs::chmod(kClosed, 0), 0);
    }
    ~Tree() { EXPECT_EQ(platform::fs::chmod(kClosed, 0700), 0); }
    bool Exists(const std::string& macPath) const
    {
        struct stat st;
        return platform::fs::lstat(macPath.c_str(), &st) == 0;
    }
};

// While it lives, the process acts as the user "nobody", as the uninstaller
// does: it reads and checks its lists as the user who started it, and only
// the removals it starts run as administrator. A process that is not the
// administrator already acts as a user.
class AsUser {
public:
    AsUser()
    {
        if (::geteuid() != 0)
            return;
        mDropped = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
        EXPECT_TRUE(mDropped);
    }
    ~AsUser()
    {
        if (mDropped) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    bool mDropped = false;
};

struct ListRemoverTest : ::testing::Test {
    AuthorizationRef authorization = nullptr;

    ListRemoverTest()
    {
        SetAccounts();
        SetAdminAnswer(AdminAnswer::Grant);
        AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights{1, &item};
        EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization),
                  errAuthorizationSuccess);
        EXPECT_EQ(AuthorizationCopyRights(authorization, &rights, nullptr,
                                          kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights,
                                          nullptr),
                  errAuthorizationSuccess);
    }
    ~ListRemoverTest() override
    {
        AuthorizationFree(authorization, kAuthorizationFlagDefaults);
        Reset();
    }
    // "/list.sh" checked as the user, each line removed by the tree's
    // removal tool run to its end before the uninstaller goes on: the
    // tools' exit statuses.
    std::vector<int> RemoveListAsUser(const Tree& tree) const
    {
        SetToolsRunToEnd(true);
        CListRemover remover(authorization, tree.tool);
        {
            AsUser user;
            remover.AddListed("/list.sh", false);
        }
        remover.RemoveAdded();
        return WaitForTools();
    }
    // Between the rows of a table: the authorization keeps its right, the
    // next row's runs start afresh under the same accounts.
    static void NextRow()
    {
        Reset();
        SetAccounts();
    }
};

TEST_F(ListRemoverTest, ALineIsRemovedExactlyAsItWasChecked)
{
    struct Case {
        std::string line;
        bool homeList;             // read with the leading "~" rule
        std::set<std::string> gone; // everything else of the tree stays
        std::string removed;       // what rm is handed; empty when refused
        std::string end = "\n";    // the line's end in the list
        std::string why = "";      // a refusal's reason, where it matters
    } cases[] = {
        // A trailing "/" would make rm resolve the link and empty its folder.
        {"/Users/Shared/Vantrel/keys/", false, {kKeysLink}, kKeysLink},
        {"/Users/Shared/Vantrel/docs//", false, {kDocsLink}, kDocsLink},
        {"/Users/Shared/Vantrel/keys/.", false, {kKeysLink}, kKeysLink},
        {"/Users/Shared/Vantrel/docs/./", false, {kDocsLink}, kDocsLink},
        {"/Library/Application Support/Talvo/", false, {kFirmware}, "/Library/Application Support/Talvo"},
        // rm is handed a C string: a NUL would cut the path to its start.
        {"/Users\0/Shared/Vantrel"s, false, {}, ""},
        {"/Users/tester\0/Library/Preferences/x.plist"s, false, {}, ""},
        {"/Library\0/Application Support/Talvo"s, false, {}, ""},
        {"/Library/Application Support/Talvo/firmware.bin\0"s, false, {}, ""},
        {"~/\0/Library/Preferences/x.plist"s, true, {}, ""},
        // Nor does a listed path hold any other control character.
        {kTabbed, false, {}, ""},
        {kDeleted, false, {}, ""},
        // Only LF, CR LF or a CR that ends the list ends a line; a CR anywhere
        // else would cut the path to what stands before it.
        {"/Library/Application Support\r/Talvo/firmware.bin", false, {}, ""},
        {"/Users/Shared\r/Vantrel/com.morvex.TalvoZN.plist", false, {}, ""},
        {"~/Library\r/Preferences/x.plist", true, {}, ""},
        {"/Library/Application Support/Talvo\r", false, {}, "", "\r\n"},
        {"\r/Library/Application Support/Talvo", false, {}, ""},
        {"/Library/Application Support/Talvo", false, {kFirmware}, "/Library/Application Support/Talvo", "\r\n"},
        {kShared, false, {kShared}, kShared, "\r"},
        // A folder on the way that the check cannot look into refuses the
        // line; one that is not there (or a file in its place) has nothing
        // below it to pass.
        {"/Users/admin/keys/login.keychain", false, {}, "", "\n", "cannot be looked into"},
        {kBelowAFile, false, {}, kBelowAFile},
        // A trailing "/" names a folder: a plain rm refuses a file of that
        // name, so does the check.
        {std::string(kFirmware) + "/", false, {}, "", "\n", "names a file as a folder"},
        {std::string(kShared) + "/.", false, {}, "", "\n", "names a file as a folder"},
        // The volume ignores case: these name the home folder and its folder.
        {"/users/TESTER", false, {}, "", "\n", "the home folder"},
        {"/USERS/Tester/", false, {}, "", "\n", "the home folder"},
        // What is shown and removed is the path as judged, with single "/".
        {"~/Library/Preferences/x.plist", true, {kPreferences}, kPreferences},
        {"/Library//Application Support/./Talvo", false, {kFirmware}, "/Library/Application Support/Talvo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        Tree tree;
        platform::log::Capture log;
        ASSERT_TRUE(tree.root.WriteFile("/list.sh", c.line + c.end));
        CListRemover remover(authorization, tree.tool);
        {
            AsUser user;
            remover.AddListed("/list.sh", c.homeList);
        }
        remover.RemoveAdded();
        WaitForTools();

        for (const std::string& path : kEverything)
            EXPECT_EQ(tree.Exists(path), c.gone.count(path) == 0) << path;
        std::vector<ToolRun> runs = ToolRuns();
        if (c.removed.empty()) {
            EXPECT_TRUE(runs.empty());
            EXPECT_EQ(log.Count("Not removing '"), 1u);
            EXPECT_TRUE(log.Contains(c.why));
        } else {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].tool, tree.tool);
            EXPECT_EQ(runs[0].arguments, std::vector<std::string>{c.removed});
            EXPECT_TRUE(log.Contains("Removing: '" + c.removed + "'\n"));
            EXPECT_EQ(log.Count("Not removing"), 0u);
        }
        NextRow();
    }
}

// "~" names the home folder of the user running the uninstaller. When another
// account gave the administrator's rights, a HOME set to someone else's home
// folder does not have that user's listed files removed: HOME must be the
// running user's own home folder as the accounts record it. A user who
// authorized their own run keeps the rule as it was.
TEST_F(ListRemoverTest, AnotherUsersHomeFolderIsNotTakenForTheRunningUsers)
{
    const std::string kVictims = "/Users/victim/Library/Preferences/x.plist";
    struct Case {
        const char* home;
        bool authorizedByTheRunner;
        bool removed;
    } cases[] = {
        {"/Users/tester", false, true},
        {"/Users/tester/", false, true},
        {"/Users/victim", false, false},
        {"/Users/victim", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.home) + (c.authorizedByTheRunner ? ", authorized by the runner" : ""));
        Tree tree;
        platform::log::Capture log;
        ASSERT_TRUE(tree.root.WriteFile(kVictims, "x"));
        ASSERT_TRUE(tree.root.WriteFile("/list.sh", "~/Library/Preferences/x.plist\n"));
        ::setenv("HOME", c.home, 1);
        AuthorizationRef own = nullptr;
        if (c.authorizedByTheRunner) {
            SetAdminAnswer(AdminAnswer::Grant);
            SetAuthorizingUser(::getuid());
            AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
            AuthorizationRights rights{1, &item};
            ASSERT_EQ(AuthorizationCreate(&rights, nullptr,
                                          kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights, &own),
                      errAuthorizationSuccess);
        }
        CListRemover remover(own ? own : authorization, tree.tool);
        {
            AsUser user;
            remover.AddListed("/list.sh", true);
        }
        remover.RemoveAdded();
        WaitForTools();
        const bool victims = std::string(c.home).find("victim") != std::string::npos;
        EXPECT_EQ(tree.Exists(victims ? kVictims : kPreferences), !c.removed);
        EXPECT_TRUE(tree.Exists(victims ? kPreferences : kVictims));
        if (!c.removed) {
            EXPECT_TRUE(log.Contains("Not removing '~/Library/Preferences/x.plist': HOME is not the home folder of the "
                                     "user running the uninstaller"))
                << log.Text();
        }
        if (own)
            AuthorizationFree(own, kAuthorizationFlagDefaults);
        NextRow();
    }
}

TEST_F(ListRemoverTest, ARefusedLineIsLoggedWithItsControlCharactersShown)
{
    Tree tree;
    platform::log::Capture log;
    ASSERT_TRUE(tree.root.WriteFile("/list.sh", "/Users/tester\0/Library\x1B[2K\n"s));
    CListRemover remover(authorization, tree.tool);
    remover.AddListed("/list.sh", false);
    remover.RemoveAdded();

    EXPECT_TRUE(log.Contains("Not removing '/Users/tester\\x00/Library\\x1B[2K': contains a control character"));
    EXPECT_TRUE(ToolRuns().empty());
}

// What the removal tools started wrote into their log: the administrator's
// fixed file below the root (PathRemoval.h).
class ToolLog {
public:
    explicit ToolLog(const platform::test::TempRoot& root) : mRoot(root) {}
    std::string Text() const { return mRoot.ReadFile(kRemovalToolLog); }

private:
    const platform::test::TempRoot& mRoot;
};

size_t Occurrences(const std::string& text, const std::string& fragment)
{
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// The check runs when the lists are read, the removal later: a folder on the
// way that anyone may replace (the shared folder) is swapped for a link to
// the keychain folder at each point of the removal. The removal goes where
// the check looked, or nowhere.
struct Swap {
    RemovalPoint point;
    std::string at;     // the path the point is reached with
    std::string folder; // moved aside and replaced by a link to the keychain folder
    const platform::test::TempRoot* root = nullptr;
    bool done = false;

    static void Reached(void* context, RemovalPoint point, const std::string& path)
    {
        auto& self = *static_cast<Swap*>(context);
        if (self.done || point != self.point || path != self.at)
            return;
        self.done = true;
        const std::string folder = self.root->Host(self.folder);
        EXPECT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
        EXPECT_EQ(::symlink(self.root->Host("/Library/Keychains").c_str(), folder.c_str()), 0);
    }
};

TEST_F(ListRemoverTest, AFolderSwappedForALinkAfterTheCheckLeadsTheRemovalNowhereElse)
{
    const std::string kVantrel = "/Users/Shared/Vantrel";
    const std::string kOurs = kVantrel + "/login.keychain";
    const std::string kTree = kVantrel + "/Talvo";
    const std::string kAway = kVantrel + ".away";
    const std::string kRefused = "Nothing removed at '" + kOurs + "': a folder on the way is a symbolic link";
    struct Case {
        const char* when;
        RemovalPoint point;
        std::string at;
        std::string swapped;
        std::string list;
        std::vector<std::string> gone; // as the paths read after the swap
        std::vector<std::string> kept;
        std::string log;
        int status; // of the last line's removal
    } cases[] = {
        // The uninstaller's own process, before it starts a removal tool.
        {"before the first line", RemovalPoint::PathStarts, kOurs, kVantrel, kOurs,
         {}, {kAway + "/login.keychain"}, kRefused, 1},
        {"between two lines", RemovalPoint::PathStarts, kOurs, kVantrel, std::string(kShared) + "\n" + kOurs,
         {kAway + "/com.morvex.TalvoZN.plist"}, {kAway + "/login.keychain"}, kRefused, 1},
        // Inside the removal's own walk.
        {"on the way, before the folder is opened", RemovalPoint::FolderOpened, "/Users/Shared", kVantrel, kOurs,
         {}, {kAway + "/login.keychain"}, kRefused, 1},
        // The folder already opened is the one the removal goes on in.
        {"on the way, once the folder is opened", RemovalPoint::FolderOpened, kVantrel, kVantrel, kOurs,
         {kAway + "/login.keychain"}, {}, "", 0},
        // A link inside a removed folder is removed, not what it points to.
        {"inside a folder's walk", RemovalPoint::FolderOpened, kTree, kTree + "/Keychains", kTree,
         {kTree}, {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Tree tree;
        platform::log::Capture log;
        ToolLog toolLog(tree.root);
        ASSERT_TRUE(tree.root.WriteFile(kOurs, "ours"));
        ASSERT_TRUE(tree.root.WriteFile(kTree + "/Keychains/login.keychain", "ours"));
        ASSERT_TRUE(tree.root.WriteFile("/list.sh", c.list + "\n"));
        Swap swap{c.point, c.at, c.swapped, &tree.root};
        SetRemovalSeam(&Swap::Reached, &swap);
        int status = -1;
        if (c.point == RemovalPoint::PathStarts) {
            const std::vector<int> statuses = RemoveListAsUser(tree);
            EXPECT_EQ(statuses.size(), Occurrences(c.list, "\n") + 1);
            status = statuses.empty() ? -1 : statuses.back();
        } else {
            // RemoveCheckedPath is the removal tool's whole body: run here,
            // where its seam reaches into its walk.
            status = RemoveCheckedPath(c.list);
        }
        SetRemovalSeam(nullptr, nullptr);

        EXPECT_TRUE(swap.done);
        EXPECT_TRUE(tree.Exists(kKeychain));
        for (const std::string& path : c.gone)
            EXPECT_FALSE(tree.Exists(path)) << path;
        for (const std::string& path : c.kept)
            EXPECT_TRUE(tree.Exists(path)) << path;
        const std::string logged = log.Text() + toolLog.Text();
        EXPECT_EQ(Occurrences(logged, "Nothing removed at"), c.log.empty() ? 0u : 1u) << logged;
        EXPECT_TRUE(c.log.empty() || logged.find(c.log) != std::string::npos) << logged;
        EXPECT_EQ(Occurrences(logged, "Could not"), 0u) << logged;
        EXPECT_EQ(status, c.status);
        NextRow();
    }
}

// The removal tool runs as the administrator: its log goes to the
// administrator's fixed file, never to one its caller names (TALVO_LOG) or a
// link there leads to. Here the tool has a line to log: the shared folder is
// swapped for a link before its removal starts.
TEST_F(ListRemoverTest, TheRemovalToolLogsOnlyWhereTheAdministratorChose)
{
    const std::string kVantrel = "/Users/Shared/Vantrel";
    const std::string kOurs = kVantrel + "/login.keychain";
    struct Case {
        const char* what;
        std::string named; // TALVO_LOG's file
        bool link;         // a link to the keychain file stands at that name
    } cases[] = {
        {"a new file where the caller says", "/Library/Keychains/made.log", false},
        {"a link to a file of the administrator's", "/Users/tester/tool.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        platform::log::Capture log;
        ToolLog toolLog(tree.root);
        ASSERT_TRUE(tree.root.WriteFile(kOurs, "ours"));
        ASSERT_TRUE(tree.root.WriteFile("/list.sh", kOurs + "\n"));
        if (c.link) {
            ASSERT_EQ(::symlink(tree.root.Host(kKeychain).c_str(), tree.root.Host(c.named).c_str()), 0);
        }
        const std::optional<std::string> previous =
            std::getenv("TALVO_LOG") ? std::optional<std::string>(std::getenv("TALVO_LOG")) : std::nullopt;
        ::setenv("TALVO_LOG", tree.root.Host(c.named).c_str(), 1);
        Swap swap{RemovalPoint::PathStarts, kOurs, kVantrel, &tree.root};
        SetRemovalSeam(&Swap::Reached, &swap);
        EXPECT_EQ(RemoveListAsUser(tree), std::vector<int>{1});
        SetRemovalSeam(nullptr, nullptr);
        if (previous)
            ::setenv("TALVO_LOG", previous->c_str(), 1);
        else
            ::unsetenv("TALVO_LOG");

        EXPECT_EQ(tree.root.ReadFile(kKeychain), "x");
        if (!c.link) {
            EXPECT_FALSE(tree.Exists(c.named));
        }
        EXPECT_NE(toolLog.Text().find("Nothing removed at '" + kOurs + "'"), std::string::npos) << toolLog.Text();
        NextRow();
    }
}

// Between two starts of the removal tool, a user who may change its folder
// puts a program of their own in its place; where the trust held at the
// first start, with a change that ends it.
struct ToolSwap {
    std::string at;   // the path whose start it comes before
    std::string tool; // host path
    std::optional<std::pair<Change, std::string>> change; // and the host path it is made to
    bool done = false;

    static void Reached(void* context, RemovalPoint point, const std::string& path)
    {
        auto& self = *static_cast<ToolSwap*>(context);
        if (self.done || point != RemovalPoint::PathStarts || path != self.at)
            return;
        self.done = true;
        EXPECT_EQ(::unlink(self.tool.c_str()), 0);
        std::ofstream(self.tool) << "#!/bin/sh\nrm -f \"$TALVO_ROOT" << kKeychain << "\"\n";
        EXPECT_EQ(::chmod(self.tool.c_str(), 0755), 0);
        if (self.change)
            Make(self.change->first, self.change->second);
    }
};

TEST_F(ListRemoverTest, OnlyWhatTheAdministratorOrTheAuthorizingUserAloneMayChangeIsTrusted)
{
    const std::string kBundle = "/Applications/TalvoUninstaller.app";
    const std::string kTool = kBundle + kRemovalToolInBundle;
    const std::string kMacOS = kBundle + "/Contents/MacOS";
    const std::string kResources = kBundle + "/Contents/Resources";
    const std::string kList = kResources + "/uninstall.sh";
    const std::string kTalvo = "/Library/Application Support/Talvo";
    const std::string kByAnotherUsersEntry = "may be changed by another user through an access-control entry";
    struct Case {
        std::string path; // changed
        Change change;
        std::string why = "";       // the refusal's reason, where the change ends the trust
        bool betweenStarts = false; // made after the first start, not before the run
    } cases[] = {
        // The removal tool and its folders.
        {kTool, Change::OwnedByAnother, "it is owned by another user"},
        {kTool, Change::OwnedByTheAuthorizer},
        {kTool, Change::GroupMayWrite, "it may be changed by its group"},
        {kTool, Change::ALink, "it is a symbolic link"},
        {kMacOS, Change::OwnedByAnother, "the folder " + kMacOS + " is owned by another user"},
        {kMacOS, Change::AnyoneMayAdd, "the folder " + kMacOS + " may be changed by any user"},
        {kMacOS, Change::ALink, "a folder on the way is a symbolic link"},
        // Trusted at the first start, not at the second.
        {kMacOS, Change::AnyoneMayWrite, "the folder " + kMacOS + " may be changed by any user", true},
        {kTool, Change::OwnedByAnother, "it is owned by another user", true},
        // Folders on the ways of both, the list's checked first.
        {kBundle, Change::OwnedByTheAuthorizer},
        {kBundle, Change::AdministratorsMayWrite},
        {"/Applications", Change::OwnedByAnother, "the folder /Applications is owned by another user"},
        {"/Applications", Change::AnyoneMayWrite, "the folder /Applications may be changed by any user"},
        {"/", Change::GroupMayWrite, "the folder / may be changed by its group"},
        // The list and its folder.
        {kList, Change::OwnedByAnother, "it is owned by another user"},
        {kList, Change::OwnedByTheAuthorizer},
        {kList, Change::AnyoneMayWrite, "it may be changed by any user"},
        {kResources, Change::OwnedByAnother, "the folder " + kResources + " is owned by another user"},
        {kResources, Change::GroupMayWrite, "the folder " + kResources + " may be changed by its group"},
        // Access-control entries, the tree's group being the administrators'
        // (the mode bits alone read as trusted then).
        {kTool, Change::AnotherMayWriteByAnEntry, "it " + kByAnotherUsersEntry},
        {kTool, Change::AnotherMayWriteByAnEntry, "it " + kByAnotherUsersEntry, true},
        {kMacOS, Change::AnotherGroupMayWriteByAnEntry,
         "the folder " + kMacOS + " may be changed by another group through an access-control entry"},
        {kMacOS, Change::AnotherMayWriteInNewEntries, "the folder " + kMacOS + " " + kByAnotherUsersEntry},
        {kList, Change::AnotherMayWriteByAnEntry, "it " + kByAnotherUsersEntry},
        {kResources, Change::AnotherMayWriteByAnEntry, "the folder " + kResources + " " + kByAnotherUsersEntry},
        {"/", Change::AnotherMayWriteByAnEntry, "the folder / " + kByAnotherUsersEntry},
        {kBundle, Change::TheAuthorizerMayWriteByAnEntry},
        {"/", Change::AnotherMayWriteMaskedOff},
    };
    for (const Case& c : cases) {
        if (NeedsRoot(c.change))
            continue;
        const bool trusted = KeepsTrust(c.change);
        SCOPED_TRACE(c.path + " " + std::to_string(int(c.change)));
        Tree tree;
        platform::log::Capture log;
        ASSERT_EQ(tree.tool, kTool);
        ASSERT_TRUE(tree.root.WriteFile(kTalvo + "/firmware.bin", "x"));
        // A list that another user may change names what they choose.
        const bool onTheToolsWayAlone = c.path == kTool || c.path == kMacOS;
        const bool anotherChoosesTheList = !trusted && (c.path == kList || c.path == kResources);
        ASSERT_TRUE(tree.root.WriteFile(kList, kTalvo + "\n" + kShared + "\n" +
                                                   (anotherChoosesTheList ? "/Library/Keychains\n" : "")));
        const std::string changed = tree.root.Host(c.path == "/" ? "" : c.path);
        if (!c.betweenStarts)
            Make(c.change, changed);
        ToolSwap swap{kShared, tree.root.Host(kTool), {}};
        if (c.betweenStarts)
            swap.change.emplace(c.change, changed);
        if (!trusted)
            SetRemovalSeam(&ToolSwap::Reached, &swap);
        {
            CListRemover remover(authorization, tree.tool);
            {
                AsUser user;
                remover.AddListed(kList, false);
            }
            remover.RemoveAdded();
        }
        WaitForTools();
        SetRemovalSeam(nullptr, nullptr);

        // The first start of a row trusted until then removes its path.
        const size_t runs = trusted ? 2 : c.betweenStarts ? 1 : 0;
        EXPECT_EQ(swap.done, c.betweenStarts);
        EXPECT_TRUE(tree.Exists(kKeychain));
        EXPECT_EQ(tree.Exists(kTalvo), runs == 0);
        EXPECT_EQ(tree.Exists(kShared), runs < 2);
        EXPECT_EQ(ToolRuns().size(), runs);
        if (trusted) {
            EXPECT_EQ(log.Count("Not starting"), 0u);
            EXPECT_EQ(log.Count("Could not"), 0u);
        } else if (onTheToolsWayAlone) {
            EXPECT_TRUE(log.Contains("Not starting " + kTool + " as administrator: " + c.why + "; " +
                                     std::to_string(2 - runs) + " paths not removed"))
                << log.Text();
        } else {
            EXPECT_TRUE(log.Contains("Could not open " + kList + ": " + c.why)) << log.Text();
        }
        NextRow();
    }
}

TEST_F(ListRemoverTest, NothingIsTrustedWhenAnotherUserOwnsEverything)
{
    // The tree is the test's user's, here neither the administrator nor the
    // user who authorized (a row that runs as any user): its list is not
    // read.
    Tree tree;
    platform::log::Capture log;
    const std::string kList = "/Applications/TalvoUninstaller.app/Contents/Resources/uninstall.sh";
    ASSERT_TRUE(tree.root.WriteFile(kList, std::string(kShared) + "\n"));
    SetAdministratorAccount(kAnother);
    CListRemover remover(authorization, tree.tool);
    remover.AddListed(kList, false);
    remover.RemoveAdded();
    EXPECT_TRUE(log.Contains("Could not open " + kList + ": the folder / is owned by another user")) << log.Text();
    EXPECT_TRUE(ToolRuns().empty());
    EXPECT_TRUE(tree.Exists(kShared));
}

TEST_F(ListRemoverTest, TheHomeFolderIsRefusedByEveryNameItsVolumesGiveIt)
{
    // "é" composed, and as "e" with a combining acute; "É" composed.
    const std::string kEmile = "/Users/\xC3\xA9mile";
    const std::string kDecomposed = "/Users/e\xCC\x81mile";
    const std::string kDonnees = "/Volumes/Donn\xC3\xA9" "es";
    const std::string kHomeFolder = "the home folder or a folder holding it";
    const std::string kUnknown = "the home folder is not known";
    enum class Setting {
        None,
        CaseSensitive,
        CaseSensitiveData,
        IgnoresCaseData,
        DataVolumeUsers,
        LinkedHome,
        SearchOnlyUsers,
        NoHome,
        DottedHome,
    };
    struct Case {
        std::string home;
        Setting setting;
        std::string line;
        std::string why; // empty: the line passes
    } cases[] = {
        // Case and composition, on a volume that ignores case.
        {kEmile, Setting::None, "/Users/\xC3\x89MILE", kHomeFolder},
        {kEmile, Setting::None, "/USERS/E\xCC\x81MILE", kHomeFolder},
        {kDecomposed, Setting::None, "/users/\xC3\x89mile/", kHomeFolder},
        // Composition on a volume that tells case apart.
        {kEmile, Setting::CaseSensitive, kDecomposed, kHomeFolder},
        {kEmile, Setting::CaseSensitive, "/Users/\xC3\x89mile", ""},
        // Each name as the volume that holds it compares names: the
        // start-up volume ignores case, "Données" tells it apart or not.
        {kDonnees + "/tester", Setting::IgnoresCaseData, "/Volumes/DONN\xC3\x89" "ES", kHomeFolder},
        {kDonnees + "/tester", Setting::CaseSensitiveData, "/VOLUMES/Donne\xCC\x81" "es/tester", kHomeFolder},
        {kDonnees + "/tester", Setting::CaseSensitiveData, kDonnees + "/TESTER", ""},
        // The home folder by another way with no link on it.
        {"/Users/tester", Setting::DataVolumeUsers, "/System/Volumes/Data/Users/tester", kHomeFolder},
        {"/Users/tester", Setting::DataVolumeUsers, "/System/Volumes/Data/Users/", kHomeFolder},
        // The folders above the data volume's "Users", named by no way to
        // the home folder.
        {"/Users/tester", Setting::DataVolumeUsers, "/System/Volumes/Data", kHomeFolder},
        {"/Users/tester", Setting::DataVolumeUsers, "/System/Volumes", kHomeFolder},
        // HOME's own folder a link: the folders above where it leads.
        {"/Users/tester", Setting::LinkedHome, "/Volumes/Disk", kHomeFolder},
        {"/Users/tester", Setting::LinkedHome, "/Volumes/Disk/tester", kHomeFolder},
        {"/Users/tester", Setting::LinkedHome, "/Volumes/Disk/other", ""},
        // Finding them asks only to pass through them, as reaching HOME does.
        {"/Users/tester", Setting::SearchOnlyUsers, "/Library/Application Support/Talvo", ""},
        // A home folder the check cannot judge against.
        {"/Users/tester", Setting::NoHome, "/Library/Application Support/Talvo", kUnknown},
        {"/Users/tester", Setting::DottedHome, "/Users/tester", kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        platform::test::TempRoot root(c.home.c_str());
        platform::log::Capture log;
        const std::string tool = PlaceRemovalTool("/Applications/TalvoUninstaller.app");
        ASSERT_FALSE(tool.empty());
        ASSERT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
        std::string home = c.home; // where the home folder lies
        switch (c.setting) {
        case Setting::None:
            break;
        case Setting::CaseSensitive:
            platform::fs::SetCaseSensitive(true);
            break;
        case Setting::CaseSensitiveData:
        case Setting::IgnoresCaseData:
            platform::fs::SetVolumes({{kDonnees, c.setting == Setting::CaseSensitiveData}});
            break;
        case Setting::DataVolumeUsers:
            // The stand-in's way to show the home folder at two paths: the
            // folders of the users lie on the data volume, "/Users" leads
            // there.
            ASSERT_TRUE(platform::fs::MakeFolders("/System/Volumes/Data"));
            ASSERT_EQ(::rename(root.Host("/Users").c_str(), root.Host("/System/Volumes/Data/Users").c_str()), 0);
            ASSERT_EQ(::symlink(root.Host("/System/Volumes/Data/Users").c_str(), root.Host("/Users").c_str()), 0);
            home = "/System/Volumes/Data" + c.home;
            break;
        case Setting::LinkedHome:
            home = "/Volumes/Disk/tester";
            ASSERT_TRUE(platform::fs::MakeFolders("/Volumes/Disk/other"));
            ASSERT_EQ(::rename(root.Host(c.home).c_str(), root.Host(home).c_str()), 0);
            ASSERT_EQ(::symlink(root.Host(home).c_str(), root.Host(c.home).c_str()), 0);
            break;
        case Setting::SearchOnlyUsers:
            ASSERT_EQ(::chmod(root.Host("/Users").c_str(), 0711), 0);
            break;
        case Setting::NoHome:
            ::unsetenv("HOME");
            break;
        case Setting::DottedHome:
            ::setenv("HOME", "/Users/tester/../tester", 1);
            break;
        }
        ASSERT_TRUE(root.WriteFile("/list.sh", c.line + "\n"));
        CListRemover remover(authorization, tool);
        {
            AsUser user;
            remover.AddListed("/list.sh", false);
        }
        remover.RemoveAdded();
        const std::vector<int> statuses = WaitForTools();

        struct stat st;
        EXPECT_EQ(::stat(root.Host(home).c_str(), &st), 0);
        if (c.why.empty()) {
            EXPECT_EQ(statuses, std::vector<int>{0});
            EXPECT_EQ(log.Count("Not removing"), 0u);
        } else {
            EXPECT_TRUE(statuses.empty());
            EXPECT_TRUE(log.Contains("Not removing '" + c.line + "': " + c.why)) << log.Text();
        }
        NextRow();
    }
}

// The test's own mount namespace, whose mounts no other process sees: made
// once per process (mounts are the administrator's, as on the platform).
// False when this machine lets the test make none.
[[nodiscard]] bool OwnMountNamespace()
{
    static const bool made = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// A second mount of a folder below the root, shown at another folder until
// it is undone.
class SecondMount {
public:
    SecondMount(const platform::test::TempRoot& root, const std::string& folder, const std::string& at)
        : mAt(root.Host(at))
    {
        mMounted = platform::fs::MakeFolders(at) &&
                   ::mount(root.Host(folder).c_str(), mAt.c_str(), nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(mMounted) << at;
    }
    ~SecondMount()
    {
        if (mMounted) {
            EXPECT_EQ(::umount2(mAt.c_str(), MNT_DETACH), 0);
        }
    }
    SecondMount(const SecondMount&) = delete;
    SecondMount& operator=(const SecondMount&) = delete;

private:
    std::string mAt;
    bool mMounted = false;
};

// The check's rule as one table: the root, a top-level folder, a folder
// holding one, the home folder and a folder holding it are refused by every
// name and way a volume gives them (by path, case and the characters a
// case-blind volume ignores, "//" and "..", the data volume, a second mount;
// composition in the home folder's test beside it, the only name here that
// has accents); a way or a last name the check cannot look at is
// refused; a link is removed as the link. Whatever a row's line, everything
// of the tree but what the row removes is still there afterwards.
TEST_F(ListRemoverTest, EveryWayToTheRootATopLevelFolderOrTheHomeFolderIsRefused)
{
    const std::string kTopLevel = "the root or a top-level folder";
    const std::string kHome = "the home folder or a folder holding it";
    const std::string kLastName = "the last name cannot be looked at";
    const std::string kTalvo = "/Library/Application Support/Talvo";
    enum class Way {
        Path,       // the tree as it is
        DataVolume, // "/Library" lies on the data volume, a link leads there
        Mounted,    // "/Library" and the home folder mounted again below "/Volumes/Second"
        Closed,     // the same below "/Volumes/Closed", which the user may list but not pass through
        Link,       // a link in the shared folder leads to "/Library"
    };
    struct Case {
        Way way;
        std::string line;
        std::string why;            // empty: the line is removed
        std::set<std::string> gone; // of the tree's files, what the removal takes
    } cases[] = {
        {Way::Path, "/", kTopLevel, {}},
        {Way::Path, "/Library/", kTopLevel, {}},
        {Way::Path, "/LIBRARY", kTopLevel, {}},
        {Way::Path, "/Users/tester", kHome, {}},
        {Way::Path, "/users/TESTER", kHome, {}},
        // Characters a case-blind volume ignores in names, and other ways
        // to the root.
        {Way::Path, "/Li\u200Dbrary", kTopLevel, {}},
        {Way::Path, "/Users/te\uFEFFster", kHome, {}},
        {Way::Path, "//", kTopLevel, {}},
        {Way::Path, "/Users/..", "contains \"..\"", {}},
        {Way::Path, kTalvo, "", {kFirmware}},
        // A folder the user may list but not pass through hides what its
        // names are: a file, or anything at all.
        {Way::Closed, "/Users/tester/Documents/letter.txt", kLastName, {}},
        {Way::Closed, "/Volumes/Closed/Library", kLastName, {}},
        {Way::Closed, "/Volumes/Closed/tester", kLastName, {}},
        // The data volume shows the top-level folder again, below folders
        // of other names.
        {Way::DataVolume, "/System/Volumes/Data/Library", kTopLevel, {}},
        {Way::DataVolume, "/System/Volumes/Data/Library/", kTopLevel, {}},
        {Way::DataVolume, "/System/Volumes/Data", kTopLevel, {}},
        {Way::DataVolume, "/System/Volumes", kTopLevel, {}},
        {Way::DataVolume, "/System/Volumes/Data/Library/Application Support/Talvo", "", {kFirmware}},
        // Names the host's volume does not find: nothing there to remove.
        {Way::DataVolume, "/System/Volumes/Data/LIBRARY", "", {}},
        // A second mount shows the very folder.
        {Way::Mounted, "/Volumes/Second/Library", kTopLevel, {}},
        {Way::Mounted, "/Volumes/Second/tester", kHome, {}},
        {Way::Mounted, "/Volumes/Second/Library/Application Support/Talvo", "", {kFirmware}},
        // A link's own name removes the link; a way through it is refused.
        {Way::Link, "/Users/Shared/Vantrel/library", "", {}},
        {Way::Link, "/Users/Shared/Vantrel/library/Keychains", "a folder on the way is a symbolic link", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if ((c.way == Way::Mounted || c.way == Way::Closed) && !OwnMountNamespace()) {
            ADD_FAILURE() << "this machine lets the test mount nothing (not root, or no mount namespace)";
            continue;
        }
        Tree tree;
        platform::log::Capture log;
        std::optional<SecondMount> library, home;
        switch (c.way) {
        case Way::Path:
            break;
        case Way::DataVolume:
            ASSERT_TRUE(platform::fs::MakeFolders("/System/Volumes/Data"));
            ASSERT_EQ(::rename(tree.root.Host("/Library").c_str(),
                               tree.root.Host("/System/Volumes/Data/Library").c_str()), 0);
            ASSERT_EQ(::symlink(tree.root.Host("/System/Volumes/Data/Library").c_str(),
                                tree.root.Host("/Library").c_str()), 0);
            break;
        case Way::Mounted:
        case Way::Closed: {
            const std::string at = c.way == Way::Mounted ? "/Volumes/Second" : "/Volumes/Closed";
            library.emplace(tree.root, "/Library", at + "/Library");
            home.emplace(tree.root, "/Users/tester", at + "/tester");
            if (c.way == Way::Closed) {
                ASSERT_EQ(platform::fs::chmod(at.c_str(), 0744), 0);
                ASSERT_EQ(platform::fs::chmod("/Users/tester/Documents", 0744), 0);
            }
            break;
        }
        case Way::Link:
            ASSERT_EQ(::symlink(tree.root.Host("/Library").c_str(),
                                tree.root.Host("/Users/Shared/Vantrel/library").c_str()), 0);
            break;
        }
        ASSERT_TRUE(tree.root.WriteFile("/list.sh", c.line + "\n"));
        CListRemover remover(authorization, tree.tool);
        {
            AsUser user;
            remover.AddListed("/list.sh", false);
        }
        remover.RemoveAdded();
        const std::vector<int> statuses = WaitForTools();

        for (const std::string& path : kEverything)
            EXPECT_EQ(tree.Exists(path), c.gone.count(path) == 0) << path;
        EXPECT_TRUE(tree.Exists("/Users/tester/Documents"));
        if (c.why.empty()) {
            EXPECT_EQ(statuses, std::vector<int>{0});
            EXPECT_EQ(log.Count("Not removing"), 0u) << log.Text();
        } else {
            EXPECT_TRUE(statuses.empty());
            EXPECT_TRUE(log.Contains("Not removing '" + c.line + "': " + c.why)) << log.Text();
        }
        EXPECT_EQ(platform::fs::chmod("/Users/tester/Documents", 0755), 0);
        NextRow();
    }
}

// The line that removes the uninstaller's own bundle goes after every other
// one (later removals need the tool), whatever way it names the bundle: here
// a second mount of the bundle's folder, listed before another line.
TEST_F(ListRemoverTest, TheBundleIsRemovedLastByWhateverNameALineGivesIt)
{
    if (!OwnMountNamespace()) {
        ADD_FAILURE() << "this machine lets the test mount nothing (not root, or no mount namespace)";
        return;
    }
    Tree tree;
    platform::log::Capture log;
    SecondMount applications(tree.root, "/Applications", "/Volumes/Second/Applications");
    ASSERT_TRUE(tree.root.WriteFile("/list.sh", "/Volumes/Second/Applications/TalvoUninstaller.app\n" +
                                                    std::string(kShared) + "\n"));
    const std::vector<int> statuses = RemoveListAsUser(tree);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_FALSE(tree.Exists(kShared)) << log.Text();
    EXPECT_FALSE(tree.Exists(tree.tool));
    EXPECT_FALSE(log.Contains("Could not execute"));
}

} // namespace

namespace {

// A name inside a removed tree is the user's to choose: one holding a line
// end would write a line of its own into the administrator's log. The
// removal's lines show such names escaped. Here the removal (the tool's whole
// body, run in this process as a user) cannot open a folder of that name.
TEST_F(ListRemoverTest, NamesFromTheRemovedTreeAreLoggedEscaped)
{
    Tree tree;
    const std::string kRemoved = "/Users/Shared/Vantrel/Removed";
    const std::string kForged = "x\nRemoved everything as asked";
    ASSERT_TRUE(platform::fs::MakeFolders(kRemoved + "/" + kForged));
    ASSERT_EQ(platform::fs::chmod(kRemoved.c_str(), 0777), 0);
    ASSERT_EQ(platform::fs::chmod((kRemoved + "/" + kForged).c_str(), 0), 0);
    platform::log::Capture log;
    int status = -1;
    {
        AsUser user;
        status = RemoveCheckedPath(kRemoved);
    }
    EXPECT_EQ(status, 1);
    const std::string logged = log.Text();
    EXPECT_NE(logged.find("Could not open '" + kRemoved + "/x\\x0ARemoved everything as asked': "), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(kForged), std::string::npos) << logged;
    EXPECT_EQ(platform::fs::chmod((kRemoved + "/" + kForged).c_str(), 0755), 0);
}

// A tree deeper than the descriptors a process may hold is removed whole by
// the removal tool (started by the uninstaller, its descriptor limit this
// process's, lowered for the run): the walk holds two descriptors, not one
// per folder, and keeps one name per folder of the way down.
TEST_F(ListRemoverTest, ATreeDeeperThanTheDescriptorLimitIsRemovedWhole)
{
    Tree tree;
    const std::string kDeep = "/Users/Shared/Vantrel/Deep";
    constexpr int kDepth = 400;
    ASSERT_TRUE(platform::fs::MakeFolders(kDeep));
    {
        int folder = ::open(tree.root.Host(kDeep).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < kDepth && folder >= 0; ++level) {
            ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
            const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = next;
        }
        ASSERT_GE(folder, 0);
        const int file = ::openat(folder, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(file, 0);
        ::close(file);
        ::close(folder);
    }
    ASSERT_TRUE(tree.root.WriteFile("/list.sh", kDeep + "\n"));
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit lowered = before;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::vector<int> statuses = RemoveListAsUser(tree);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_FALSE(tree.Exists(kDeep));
    EXPECT_TRUE(tree.Exists(kShared));
}

} // namespace
