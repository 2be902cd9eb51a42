#include "installer/uninstaller/UninstallerInterface.h"
#include "installer/uninstaller/tests/BuiltRemovalTool.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/cocoa/NSApplication.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/security/testing/AdminAnswer.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform::security;
using platform::log::Channel;

const std::string kBundle = "/Applications/Talvo Uninstaller.app";
const std::string kResources = kBundle + "/Contents/Resources/";
// The one tool the panel may start as administrator; RemovedPaths checks every run against it.
const std::string kTool = kBundle + kRemovalToolInBundle;

// One file for each line of the installed list. The first two lie inside a listed folder, so their
// absence shows that the folder's contents went too.
const char* const kInstalled[] = {
    "/Library/Audio/Plug-Ins/Components/Talvo ZN.component/Contents/Info.plist",
    "/Library/Application Support/Talvo/firmware.bin",
    "/Users/tester/Library/Preferences/com.talvo.zn.plist",
};
const char* const kUserData[] = {
    "/Users/Shared/Talvo/Library/Bank A.tznlib",
};
// Neighbours of the listed paths, often in the same parent folder: a removal that reached one
// level too high would take them as well.
const char* const kOthers[] = {
    "/Library/Audio/Plug-Ins/Components/Other.component/Contents/Info.plist",
    "/Library/Application Support/Other/data.bin",
    "/Users/tester/Library/Preferences/com.other.plist",
    "/Users/Shared/Other/file",
    "/etc/hosts",
};

// Holds the tree, the log capture and a panel of its own for each test. The root is declared
// first, so it exists before the panel is made and outlives it.
struct UninstallerTest : ::testing::Test {
    platform::test::TempRoot root{"/Users/tester"};
    platform::log::Capture log;
    UninstallerInterface ui;

    UninstallerTest()
    {
        gUninstallDone = false;
        // The three lines differ on purpose: one ends in LF, one in CR LF, and the last has no
        // line end and starts with "~". A reader that kept the CR or dropped the last line would
        // fail the first test.
        root.WriteFile(kResources + "uninstall.sh",
                       "/Library/Audio/Plug-Ins/Components/Talvo ZN.component\n"
                       "/Library/Application Support/Talvo\r\n"
                       "~/Library/Preferences/com.talvo.zn.plist");
        root.WriteFile(kResources + "rmuserfiles.sh", "/Users/Shared/Talvo\n");
        platform::cf::SetMainBundlePath(kBundle);
        EXPECT_EQ(PlaceRemovalTool(kBundle), kTool);
        for (const char* path : kInstalled)
            root.WriteFile(path, "x");
        for (const char* path : kOthers)
            root.WriteFile(path, "x");
        for (const char* path : kUserData)
            root.WriteFile(path, "x");
    }
    // The application is the process's: a test that ended it, or gave it its
    // interface, leaves it as it was.
    ~UninstallerTest() override
    {
        Reset();
        platform::cocoa::script::ResetAlerts();
        NSApplication::sharedApplication()->clearTerminated();
        platform::cocoa::SetMainInterface(nullptr);
    }

    // Waits for the started tools after the click, because a removal may still be running when the
    // button's action returns; checking the tree earlier could find files that are about to go.
    void Click()
    {
        ui.uninstallButton.performClick(nullptr);
        WaitForTools();
    }
    bool Exists(const std::string& macPath) const
    {
        struct stat st;
        return platform::fs::stat(macPath.c_str(), &st) == 0;
    }
    // Takes the array by reference so that its length comes from the type and the whole list is
    // checked.
    template <size_t N>
    void ExpectPresent(const char* const (&paths)[N], bool present) const
    {
        for (const char* path : paths)
            EXPECT_EQ(Exists(path), present) << path;
    }
    // Gives the paths in the order their tools were started, and checks on the way that each run
    // was the removal tool with exactly one path. Tests compare the result with a full list, so an
    // extra or reordered run fails too.
    std::vector<std::string> RemovedPaths() const
    {
        std::vector<std::string> paths;
        for (const ToolRun& run : ToolRuns()) {
            EXPECT_EQ(run.tool, kTool);
            EXPECT_EQ(run.arguments.size(), 1u);
            paths.push_back(run.arguments.back());
        }
        return paths;
    }
    // A whole run leaves the button as "Quit" and no alert; the next click then ends the
    // application instead of removing again.
    void ExpectFinished() const
    {
        EXPECT_FALSE(ui.spinner.animating());
        EXPECT_EQ(ui.uninstallButton.title(), "Quit");
        EXPECT_TRUE(gUninstallDone);
        EXPECT_TRUE(platform::cocoa::script::ShownAlerts().empty());
    }
    // The run did not do everything: the user was told in one alert, which
    // names each line of `notDone` (as logged), and the panel is ready to run
    // again.
    void ExpectToldAndReady(const std::vector<std::string>& notDone) const
    {
        EXPECT_FALSE(ui.spinner.animating());
        EXPECT_EQ(ui.uninstallButton.title(), "Uninstall");
        EXPECT_FALSE(gUninstallDone);
        const auto& alerts = platform::cocoa::script::ShownAlerts();
        // Must be an ASSERT: it leaves the helper before alerts[0] is read from an empty list.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].messageText, "The uninstall did not remove everything.");
        EXPECT_EQ(alerts[0].style, NSCriticalAlertStyle);
        for (const std::string& line : notDone) {
            EXPECT_NE(alerts[0].informativeText.find(line + "\n"), std::string::npos) << line;
            EXPECT_TRUE(log.Contains(line)) << line;
        }
        // Counts the lines as well, since the search above finds one text any number of times.
        // With the same message expected three times, only the count tells three lines from one;
        // it also catches a line nobody expected.
        size_t lines = 0;
        for (char c : alerts[0].informativeText)
            lines += c == '\n';
        EXPECT_EQ(lines, notDone.size()) << alerts[0].informativeText;
        // Forgets the alert just checked, so that a repeated run in the same test can be held to
        // showing none.
        platform::cocoa::script::ResetAlerts();
    }
};

TEST_F(UninstallerTest, GrantedRunRemovesTheListedInstallationOnly)
{
    SetAdminAnswer(AdminAnswer::Grant);
    Click();

    ExpectPresent(kInstalled, false);
    ExpectPresent(kOthers, true);
    ExpectPresent(kUserData, true);
    // The "~" line expands to "/Users/tester//Library/...", yet the tool is given the path with a
    // single slash, and the log shows it the same way.
    EXPECT_EQ(RemovedPaths(), (std::vector<std::string>{
                                  "/Library/Audio/Plug-Ins/Components/Talvo ZN.component",
                                  "/Library/Application Support/Talvo",
                                  "/Users/tester/Library/Preferences/com.talvo.zn.plist",
                              }));
    EXPECT_TRUE(log.Contains("Removing: '/Library/Application Support/Talvo'\n"));
    EXPECT_TRUE(log.Contains("Removing: '/Users/tester/Library/Preferences/com.talvo.zn.plist'\n"));
    EXPECT_EQ(log.Count("Removing: "), 3u);

    // One request covers all three removals; the user is not asked again for each path.
    auto requests = AdminRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].right, "system.privilege.admin");
    EXPECT_EQ(requests[0].flags, 3u);
    ExpectFinished();
    // Finishing does not end the application by itself; that takes another click.
    EXPECT_FALSE(NSApplication::sharedApplication()->terminated());
}

TEST_F(UninstallerTest, CheckedUserDataGoesUnderTheSameAuthorization)
{
    // The user-data list takes the "~" rule as well: the user's own data
    // lies in the home folder.
    root.WriteFile(kResources + "rmuserfiles.sh", "/Users/Shared/Talvo\n~/Documents/Talvo\n");
    root.WriteFile("/Users/tester/Documents/Talvo/My Bank.tznlib", "x");
    SetAdminAnswer(AdminAnswer::Grant);
    ui.removeUserData.performClick(nullptr);
    Click();

    ExpectPresent(kInstalled, false);
    ExpectPresent(kUserData, false);
    ExpectPresent(kOthers, true);
    EXPECT_FALSE(Exists("/Users/tester/Documents/Talvo"));
    // The last run is the last line of the user-data list, so that list is worked through after
    // the installed one.
    EXPECT_EQ(RemovedPaths().back(), "/Users/tester/Documents/Talvo");
    EXPECT_EQ(log.Count("Not removing"), 0u);
    EXPECT_EQ(AdminRequests().size(), 1u);
    ExpectFinished();
}

TEST_F(UninstallerTest, TheUserDataListIsReadBeforeTheUninstallersOwnBundleIsRemoved)
{
    // The installed list names the uninstaller itself, which holds the
    // user-data list and the removal tool; here each removal ends before the
    // uninstaller goes on. Its own bundle goes after every other path.
    root.WriteFile(kResources + "uninstall.sh", "/Library/Application Support/Talvo\n" + kBundle + "\n");
    SetToolsRunToEnd(true);
    SetAdminAnswer(AdminAnswer::Grant);
    ui.removeUserData.performClick(nullptr);
    Click();

    EXPECT_FALSE(Exists(kBundle));
    ExpectPresent(kUserData, false);
    // The bundle is the second line of the installed list but goes third, after the user data.
    // Removed in its listed place, it would have taken rmuserfiles.sh with it before that list was
    // read.
    EXPECT_EQ(RemovedPaths(), (std::vector<std::string>{"/Library/Application Support/Talvo",
                                                        "/Users/Shared/Talvo", kBundle}));
    // One exit status for each run, in all three removals zero.
    EXPECT_EQ(WaitForTools(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(log.Count("Could not"), 0u);
    ExpectFinished();
}

TEST_F(UninstallerTest, FailedAuthorizationRemovesNothingAndAllowsRetry)
{
    // The last case grants the request but fails the step before it, so its message can only come
    // from creating the authorization.
    struct Case {
        AdminAnswer answer;
        bool createFails;
        const char* message;
    } cases[] = {
        {AdminAnswer::Cancel, false, "Could not copy auth rights"},
        {AdminAnswer::Deny, false, "Could not copy auth rights"},
        {AdminAnswer::Grant, true, "Could not create auth rights"},
    };
    // Set once, outside the loop: the box has to stay checked through the failed runs, and the
    // last run then removes the user data as well.
    ui.removeUserData.setState(NSOnState);
    for (const Case& c : cases) {
        // Cleared for each case, because two of them expect the same message exactly once.
        log.Clear();
        SetAdminAnswer(c.answer);
        SetCreateFails(c.createFails);
        Click();
        EXPECT_EQ(log.Count(c.message), 1u);
        EXPECT_TRUE(log.Text(Channel::System).find(c.message) != std::string::npos);
        EXPECT_TRUE(ToolRuns().empty());
        ExpectPresent(kInstalled, true);
        ExpectPresent(kUserData, true);
        EXPECT_FALSE(ui.spinner.animating());
        EXPECT_EQ(ui.uninstallButton.title(), "Uninstall");
        EXPECT_FALSE(gUninstallDone);
    }

    // The last case left creation failing; the retry could not succeed until this is switched off.
    SetCreateFails(false);
    SetAdminAnswer(AdminAnswer::Grant);
    Click();
    ExpectPresent(kInstalled, false);
    ExpectPresent(kUserData, false);
    ExpectFinished();
}

TEST_F(UninstallerTest, UnsafeLinesAreRefusedAndTheOthersRemoved)
{
    const char* const unsafe[] = {
        "",
        "Library/Application Support/Talvo",
        "/Library/Application Support/Talvo/../../../etc",
        "/",
        "/Library",
        "~",
        "/Library/Talvo~/Library/Preferences",
    };
    std::string list;
    for (const char* line : unsafe)
        list += std::string(line) + "\n";
    // The prefix has 29 characters, so the line is 329 long, over the limit of 255. The good line
    // after it shows that reading goes on at the next line rather than in the middle of the long
    // one.
    list += "/Library/Application Support/" + std::string(300, 'x') + "\n";
    list += "/Library/Application Support/Talvo\n";
    root.WriteFile(kResources + "uninstall.sh", list);
    SetAdminAnswer(AdminAnswer::Grant);
    Click();

    EXPECT_EQ(RemovedPaths(), std::vector<std::string>{"/Library/Application Support/Talvo"});
    // Seven unsafe lines and the long one: eight refusals, each logged once.
    EXPECT_EQ(log.Count("Not removing"), std::size(unsafe) + 1);
    EXPECT_FALSE(Exists("/Library/Application Support/Talvo"));
    ExpectPresent(kOthers, true);
    // The rewritten list no longer names this file, so it stays although it belongs to the
    // installation.
    EXPECT_TRUE(Exists("/Users/tester/Library/Preferences/com.talvo.zn.plist"));
    // Each refused line is told.
    ExpectToldAndReady({"Not removing '': empty line",
                        "Not removing 'Library/Application Support/Talvo': not an absolute path",
                        "Not removing '/Library/Application Support/Talvo/../../../etc': contains \"..\"",
                        "Not removing '/': the root or a top-level folder",
                        "Not removing '/Library': the root or a top-level folder",
                        "Not removing '/Users/tester/': the home folder or a folder holding it",
                        "Not removing '/Library/Talvo~/Library/Preferences': \"~\" not at the start of the line",
                        "Not removing a line of " + kResources + "uninstall.sh: longer than 255 characters"});
}

TEST_F(UninstallerTest, RemovalThatCannotStartIsLoggedAndTheRunGoesOn)
{
    // Tools failing to start, or the removal tool missing from the bundle.
    for (bool toolMissing : {false, true}) {
        SCOPED_TRACE(toolMissing ? "the tool is missing" : "tools fail to start");
        log.Clear();
        gUninstallDone = false;
        SetAdminAnswer(AdminAnswer::Grant);
        SetExecuteFails(!toolMissing);
        if (toolMissing) {
            ASSERT_EQ(platform::fs::unlink(kTool.c_str()), 0);
        }
        Click();
        EXPECT_TRUE(ToolRuns().empty());
        ExpectPresent(kInstalled, true);
        // Every line was tried; the user is told that none could start.
        const std::string failed = "Could not execute script with auth rights.  Got error -60031";
        // One failure for each of the three listed paths: the first does not stop the others from
        // being tried, and both causes give the same message.
        EXPECT_EQ(log.Count(failed), 3u);
        ExpectToldAndReady({failed, failed, failed});
        Reset();
    }
}

TEST_F(UninstallerTest, MissingListsAreToldAndTheRunCanBeRepeated)
{
    ::unlink(root.Host(kResources + "uninstall.sh").c_str());
    ::unlink(root.Host(kResources + "rmuserfiles.sh").c_str());
    ui.removeUserData.setState(NSOnState);
    SetAdminAnswer(AdminAnswer::Grant);
    Click();
    EXPECT_TRUE(ToolRuns().empty());
    // The first missing list does not end the run; the second is still tried and told on its own.
    EXPECT_EQ(log.Count("Could not open"), 2u);
    ExpectPresent(kInstalled, true);
    ExpectToldAndReady({"Could not open " + kResources + "uninstall.sh: No such file or directory",
                        "Could not open " + kResources + "rmuserfiles.sh: No such file or directory"});
}

TEST_F(UninstallerTest, AListThatIsASymbolicLinkIsNotRead)
{
    // Whoever could make the link would choose what the administrator
    // removes.
    ASSERT_TRUE(root.WriteFile("/Users/tester/list.sh", "/Library/Application Support/Other\n"));
    // The real list has to go first, since symlink fails on a name that is taken.
    ASSERT_EQ(::unlink(root.Host(kResources + "uninstall.sh").c_str()), 0);
    ASSERT_EQ(::symlink(root.Host("/Users/tester/list.sh").c_str(), root.Host(kResources + "uninstall.sh").c_str()), 0);
    SetAdminAnswer(AdminAnswer::Grant);
    Click();

    EXPECT_TRUE(ToolRuns().empty());
    ExpectPresent(kOthers, true);
    ExpectPresent(kInstalled, true);
    ExpectToldAndReady({"Could not open " + kResources + "uninstall.sh: it is a symbolic link"});
}

// What the uninstaller refuses, it tells: a tool or a list another user may
// change removes nothing, and the run does not end as a whole one. The panel
// stays ready, and once the cause is mended a second run removes the rest.
TEST_F(UninstallerTest, ARefusedToolOrListIsToldAndTheRunCanBeRepeated)
{
    const std::string kMacOS = kBundle + "/Contents/MacOS";
    const std::string kList = kResources + "uninstall.sh";
    struct Case {
        std::string changed; // made writable by anyone, then mended
        std::string told;
    } cases[] = {
        {kMacOS, "Not starting " + kTool + " as administrator: the folder " + kMacOS +
                     " may be changed by any user; 3 paths not removed"},
        {kList, "Could not open " + kList + ": it may be changed by any user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changed);
        // The mended run of the case before removed these files and left the panel at "Quit";
        // files, flag and title are put back so that the click starts a run.
        for (const char* path : kInstalled)
            root.WriteFile(path, "x");
        gUninstallDone = false;
        ui.uninstallButton.setTitle("Uninstall");
        SetAdminAnswer(AdminAnswer::Grant);
        struct stat st;
        ASSERT_EQ(platform::fs::stat(c.changed.c_str(), &st), 0);
        // Masking with 07777 drops the file type from st_mode and keeps the permission bits. The
        // same saved mode, without the added write bit, mends the file or folder below.
        ASSERT_EQ(platform::fs::chmod(c.changed.c_str(), (st.st_mode & 07777) | S_IWOTH), 0);
        Click();
        EXPECT_TRUE(ToolRuns().empty());
        ExpectPresent(kInstalled, true);
        // A refused tool is told in one line with the number of paths, not once for each path as
        // when a start fails.
        ExpectToldAndReady({c.told});

        ASSERT_EQ(platform::fs::chmod(c.changed.c_str(), st.st_mode & 07777), 0);
        log.Clear();
        Click();
        ExpectPresent(kInstalled, false);
        ExpectPresent(kOthers, true);
        ExpectFinished();
        // Forgets the mended run's tools; the next case expects ToolRuns() to be empty after its
        // first click.
        Reset();
    }
}

// Once something was not done, the uninstaller's own bundle (its tool and
// lists) stays, so the run can be repeated; the rest of the list goes.
TEST_F(UninstallerTest, TheUninstallerIsKeptWhileSomethingWasNotDone)
{
    const std::string kUserList = kResources + "rmuserfiles.sh";
    root.WriteFile(kResources + "uninstall.sh", "/Library/Application Support/Talvo\n" + kBundle + "\n");
    // 0666 lets anyone write to the user-data list, so that list is refused while the installed
    // list is still read and followed.
    ASSERT_EQ(platform::fs::chmod(kUserList.c_str(), 0666), 0);
    SetToolsRunToEnd(true);
    SetAdminAnswer(AdminAnswer::Grant);
    ui.removeUserData.performClick(nullptr);
    Click();
    EXPECT_EQ(RemovedPaths(), std::vector<std::string>{"/Library/Application Support/Talvo"});
    EXPECT_TRUE(Exists(kTool));
    ExpectPresent(kUserData, true);
    ExpectToldAndReady({"Could not open " + kUserList + ": it may be changed by any user",
                        "Not removing '" + kBundle + "': it holds the uninstaller, kept to run again"});

    ASSERT_EQ(platform::fs::chmod(kUserList.c_str(), 0644), 0);
    // The box is still checked and the answer still granted, so a click is enough. The Talvo
    // folder went in the first run, and its line does not keep this one from finishing.
    Click();
    EXPECT_FALSE(Exists(kBundle));
    ExpectPresent(kUserData, false);
    ExpectFinished();
}

TEST_F(UninstallerTest, ClickAfterAFinishedRunEndsTheApplication)
{
    SetAdminAnswer(AdminAnswer::Grant);
    Click();
    size_t runs = ToolRuns().size();
    // Puts a listed file back, so that a second click which removed again instead of quitting
    // would be seen by the file's absence.
    root.WriteFile("/Library/Application Support/Talvo/firmware.bin", "x");

    Click();
    EXPECT_TRUE(NSApplication::sharedApplication()->terminated());
    EXPECT_EQ(ToolRuns().size(), runs);
    EXPECT_EQ(AdminRequests().size(), 1u);
    EXPECT_TRUE(Exists("/Library/Application Support/Talvo/firmware.bin"));
}

// The program's path: the main interface loaded by NSApplicationMain, the
// user's clicks arriving as events of the main loop.
UninstallerInterface* gLoaded = nullptr;

// Keeps a plain pointer before handing the interface over. The caller owns the object, so gLoaded
// may be used only while the application still holds it.
std::unique_ptr<NSObject> LoadAndRemember()
{
    auto interface = LoadUninstallerInterface();
    gLoaded = static_cast<UninstallerInterface*>(interface.get());
    return interface;
}

TEST_F(UninstallerTest, ApplicationRunsUntilTheButtonReadsQuitAndIsClicked)
{
    SetAdminAnswer(AdminAnswer::Grant);
    platform::cocoa::SetMainInterface(LoadAndRemember);
    std::string titleAfterRun;
    // Both events are queued before the interface exists. They read gLoaded only when the main
    // loop runs them, after it has been loaded.
    platform::cocoa::PostEvent([] { gLoaded->uninstallButton.performClick(nullptr); });
    platform::cocoa::PostEvent([&] {
        // Read before the second click, which ends the application, and kept in a local because
        // the interface belongs to the application.
        titleAfterRun = gLoaded->uninstallButton.title();
        gLoaded->uninstallButton.performClick(nullptr);
    });
    const char* argv[] = {"TalvoUninstaller", nullptr};
    // Returns only because the second click ended the loop, so coming back at all is part of the
    // check.
    EXPECT_EQ(NSApplicationMain(1, argv), 0);
    // These clicks did not go through Click(), so the wait for the tools has to be made here
    // before the tree is checked.
    WaitForTools();
    EXPECT_EQ(titleAfterRun, "Quit");
    ExpectPresent(kInstalled, false);
    ExpectPresent(kOthers, true);
}

} // namespace
