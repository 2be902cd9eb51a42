#include "platform/security/Authorization.h"
#include "platform/security/Accounts.h"
#include "platform/security/testing/AccessEntries.h"
#include "platform/security/testing/AdminAnswer.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <climits>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using namespace platform::security;

constexpr AuthorizationFlags kAsk = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights;

struct SecurityTest : ::testing::Test {
    platform::test::TempRoot root;
    ~SecurityTest() override { Reset(); }

    static OSStatus AskAdmin(AuthorizationRef ref, AuthorizationFlags flags)
    {
        AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights{1, &item};
        return AuthorizationCopyRights(ref, &rights, nullptr, flags, nullptr);
    }
    static AuthorizationRef Create()
    {
        AuthorizationRef ref = nullptr;
        EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, kAsk, &ref), errAuthorizationSuccess);
        return ref;
    }
    bool Exists(const char* macPath) const
    {
        struct stat st;
        return platform::fs::stat(macPath, &st) == 0;
    }

    // A privileged start of a tool with its arguments, and what it answers.
    struct StartCase {
        const char* tool;
        std::vector<std::string> arguments;
        OSStatus status;
    };
    static void ExpectStart(AuthorizationRef ref, const StartCase& c)
    {
        SCOPED_TRACE(std::string(c.tool) + (c.arguments.empty() ? "" : " " + c.arguments[0]));
        std::vector<std::string> held = c.arguments;
        std::vector<char*> arguments;
        for (std::string& a : held)
            arguments.push_back(a.data());
        arguments.push_back(nullptr);
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, c.tool, 0, arguments.data(), nullptr), c.status);
        WaitForTools();
    }
};

TEST_F(SecurityTest, AdminRequestFollowsTheSimulatedAnswerAndFlags)
{
    struct Case {
        AdminAnswer answer;
        AuthorizationFlags flags;
        OSStatus expected;
        bool asked;
    } cases[] = {
        {AdminAnswer::Grant, kAsk, errAuthorizationSuccess, true},
        {AdminAnswer::Cancel, kAsk, errAuthorizationCanceled, true},
        {AdminAnswer::Deny, kAsk, errAuthorizationDenied, true},
        {AdminAnswer::Grant, kAuthorizationFlagInteractionAllowed, errAuthorizationDenied, false},
        {AdminAnswer::Grant, kAuthorizationFlagExtendRights, errAuthorizationInteractionNotAllowed, false},
    };
    for (const Case& c : cases) {
        Reset();
        SetAdminAnswer(c.answer);
        AuthorizationRef ref = Create();
        EXPECT_EQ(AskAdmin(ref, c.flags), c.expected);
        auto requests = AdminRequests();
        ASSERT_EQ(requests.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(requests[0].right, "system.privilege.admin");
            EXPECT_EQ(requests[0].flags, c.flags);
        }
        EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    }
}

TEST_F(SecurityTest, GrantedRightIsNotAskedForAgain)
{
    SetAdminAnswer(AdminAnswer::Grant);
    AuthorizationRef ref = Create();
    EXPECT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);
    SetAdminAnswer(AdminAnswer::Deny);
    EXPECT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);
    EXPECT_EQ(AdminRequests().size(), 1u);
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
}

TEST_F(SecurityTest, CreateFailureAndFreedReferencesAreReported)
{
    SetCreateFails(true);
    AuthorizationRef ref = reinterpret_cast<AuthorizationRef>(1);
    EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, kAsk, &ref), errAuthorizationInternal);
    EXPECT_EQ(ref, nullptr);
    SetCreateFails(false);

    ref = Create();
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDefaults), errAuthorizationInvalidRef);
    EXPECT_EQ(AskAdmin(ref, kAsk), errAuthorizationInvalidRef);
}

TEST_F(SecurityTest, PrivilegedToolRemovesOnlyBelowTheRoot)
{
    ASSERT_TRUE(root.WriteFile("/Library/Talvo/a/file.bin", "x"));
    ASSERT_TRUE(root.WriteFile("/Library/Talvo/keep.bin", "y"));
    SetAdminAnswer(AdminAnswer::Grant);
    AuthorizationRef ref = Create();
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);

    char rf[] = "-rf";
    char path[] = "/Library/Talvo/a";
    char* arguments[] = {rf, path, nullptr};
    FILE* pipe = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/rm", kAuthorizationFlagDefaults, arguments, &pipe),
              errAuthorizationSuccess);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(WaitForTools(), std::vector<int>{0});
    EXPECT_FALSE(Exists("/Library/Talvo/a"));
    EXPECT_TRUE(Exists("/Library/Talvo/keep.bin"));

    auto runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].tool, "/bin/rm");
    EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"-rf", "/Library/Talvo/a"}));
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
}

TEST_F(SecurityTest, AToolMadeToRunToEndHasFinishedWhenItsStartReturns)
{
    ASSERT_TRUE(root.WriteFile("/Library/Talvo/a/file.bin", "x"));
    SetAdminAnswer(AdminAnswer::Grant);
    SetToolsRunToEnd(true);
    AuthorizationRef ref = Create();
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);

    char rf[] = "-rf";
    char path[] = "/Library/Talvo/a";
    char* arguments[] = {rf, path, nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/rm", 0, arguments, nullptr), errAuthorizationSuccess);
    EXPECT_FALSE(Exists("/Library/Talvo/a"));
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/false", 0, arguments, nullptr), errAuthorizationSuccess);
    EXPECT_EQ(WaitForTools(), (std::vector<int>{0, 1})); // each status once, in start order
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
}

TEST_F(SecurityTest, ToolIsNotStartedWithoutRightsOrWithABadPath)
{
    ASSERT_TRUE(root.WriteFile("/Library/Talvo/file.bin", "x"));
    char rf[] = "-rf";
    char path[] = "/Library/Talvo";
    char* arguments[] = {rf, path, nullptr};

    AuthorizationRef ref = Create();
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/rm", 0, arguments, nullptr), errAuthorizationDenied);
    SetAdminAnswer(AdminAnswer::Grant);
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "bin/rm", 0, arguments, nullptr),
              errAuthorizationInvalidPointer);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/no/such/tool", 0, arguments, nullptr),
              errAuthorizationToolExecuteFailure);
    EXPECT_TRUE(ToolRuns().empty());
    EXPECT_TRUE(Exists("/Library/Talvo/file.bin"));
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
}

TEST_F(SecurityTest, AToolBelowTheRootTakesMacOSPathsAndWalksFromTheCallersRoot)
{
    // A program of the system laid out below the root: it notes the root it
    // was given and the argument it received.
    ASSERT_TRUE(root.WriteFile("/Library/Tools/note",
                               "#!/bin/sh\nprintf '%s|%s' \"$TALVO_ROOT\" \"$1\" > \"$TALVO_ROOT/Library/Tools/noted\"\n"));
    ASSERT_EQ(platform::fs::chmod("/Library/Tools/note", 0755), 0);
    SetAdminAnswer(AdminAnswer::Grant);
    AuthorizationRef ref = Create();
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);

    char path[] = "/Library/Talvo/a";
    char* arguments[] = {path, nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/Library/Tools/note", 0, arguments, nullptr),
              errAuthorizationSuccess);
    EXPECT_EQ(WaitForTools(), std::vector<int>{0});
    EXPECT_EQ(root.ReadFile("/Library/Tools/noted"), root.HostPath() + "|/Library/Talvo/a");
    ASSERT_EQ(ToolRuns().size(), 1u);
    EXPECT_EQ(ToolRuns()[0].tool, "/Library/Tools/note");

    // One that cannot be executed is not started.
    ASSERT_EQ(platform::fs::chmod("/Library/Tools/note", 0644), 0);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/Library/Tools/note", 0, arguments, nullptr),
              errAuthorizationToolExecuteFailure);
    EXPECT_EQ(ToolRuns().size(), 1u);
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
}

TEST_F(SecurityTest, TheToolGetsAFixedEnvironmentAndTheProgramTheRootHolds)
{
    // A macOS path that starts with the root's host path names a file below
    // the root like any other: the tool there notes what its environment
    // holds. The host path the macOS path spells holds another program.
    const std::string shaped = root.HostPath() + "/Library/Tools/note";
    ASSERT_TRUE(root.WriteFile("/Library/Tools/note", "#!/bin/sh\ntouch \"$TALVO_ROOT/Library/Tools/wrong\"\n"));
    ASSERT_TRUE(platform::fs::MakeFolders("/" + root.HostPath() + "/Library/Tools"));
    {
        std::ofstream tool(root.HostPath() + shaped);
        tool << "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$CALLERS_OWN\" \"$HOME\" \"$PATH\" \"$TALVO_LOG\" "
                "> \"$TALVO_ROOT/Library/Tools/noted\"\n";
    }
    for (const std::string& host : {root.HostPath() + "/Library/Tools/note", root.HostPath() + shaped})
        ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
    ::setenv("CALLERS_OWN", "x", 1);
    ::setenv("TALVO_LOG", "stderr", 1);
    SetAdminAnswer(AdminAnswer::Grant);
    AuthorizationRef ref = Create();
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);

    char* arguments[] = {nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, shaped.c_str(), 0, arguments, nullptr), errAuthorizationSuccess);
    ::unsetenv("CALLERS_OWN");
    ::unsetenv("TALVO_LOG");
    EXPECT_EQ(WaitForTools(), std::vector<int>{0});
    // Not even the caller's log setting: the administrator's program logs
    // where the administrator chose.
    EXPECT_EQ(root.ReadFile("/Library/Tools/noted"), "||/usr/bin:/bin:/usr/sbin:/sbin|");
    EXPECT_FALSE(Exists("/Library/Tools/wrong"));

    // Outside the root, only the host's system tools are started.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/usr/lib/no-tool", 0, arguments, nullptr),
              errAuthorizationToolExecuteFailure);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/../bin/true", 0, arguments, nullptr),
              errAuthorizationToolExecuteFailure);
    EXPECT_EQ(ToolRuns().size(), 1u);
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
}

// A path is resolved inside the file root, never above it, as the system's
// "/.." is "/": a tool path or a system tool's argument that climbs with ".."
// names the file below the root, and an argument in any other form than a
// path from the root or an option starts nothing. The root here lies one
// folder below the test's temporary folder, so what lies above it is the
// test's own.
TEST_F(SecurityTest, APathIsResolvedInsideTheRootNeverAboveIt)
{
    const std::string above = root.HostPath();
    ASSERT_EQ(::mkdir((above + "/inner").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((above + "/outer").c_str(), 0755), 0);
    for (const char* name : {"/outer/file", "/outer/relative"})
        std::ofstream(above + name) << "kept";
    {
        std::ofstream program(above + "/outer/program");
        program << "#!/bin/sh\ntouch \"" << above << "/outer/ran\"\n";
    }
    ASSERT_EQ(::chmod((above + "/outer/program").c_str(), 0755), 0);
    platform::fs::SetRoot(above + "/inner");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir((above + "/inner").c_str()), 0);
    SetAdminAnswer(AdminAnswer::Grant);
    AuthorizationRef ref = Create();
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);

    const StartCase cases[] = {
        {"/../outer/program", {}, errAuthorizationToolExecuteFailure},              // "/outer/program" below the root
        {"/Tools/../../../outer/program", {}, errAuthorizationToolExecuteFailure},
        {"/bin/rm", {"-rf", "/../outer/file"}, errAuthorizationSuccess},           // "/outer/file" below the root
        {"/bin/rm", {"-rf", "../outer/relative"}, errAuthorizationToolExecuteFailure}, // not a path from the root
        {"/bin/rm", {"-rf", "--", "-x"}, errAuthorizationToolExecuteFailure},      // an option's form, after "--"
        {"/bin/..", {}, errAuthorizationToolExecuteFailure},
    };
    for (const StartCase& c : cases)
        ExpectStart(ref, c);
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
    ASSERT_EQ(::chdir(cwd), 0);
    platform::fs::SetRoot(above);
    struct stat st;
    EXPECT_NE(::stat((above + "/outer/ran").c_str(), &st), 0) << "a program above the root ran";
    EXPECT_EQ(::stat((above + "/outer/file").c_str(), &st), 0) << "a file above the root was removed";
    EXPECT_EQ(::stat((above + "/outer/relative").c_str(), &st), 0) << "a relative path was removed";
}

TEST_F(SecurityTest, TheAccountsAreSettingsAndTheAuthorizingUserIsRecordedAtTheGrant)
{
    uid_t user = 7;
    AuthorizationRef ref = Create();
    EXPECT_FALSE(AuthorizingUser(ref, user)); // no right held yet
    SetAdminAnswer(AdminAnswer::Grant);
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);
    EXPECT_TRUE(AuthorizingUser(ref, user));
    EXPECT_EQ(user, ::getuid()); // by default, who runs the program
    EXPECT_EQ(AdministratorAccount(), 0u);
    EXPECT_EQ(AdministratorsGroup(), 0u);

    SetAuthorizingUser(501);
    SetAdministratorAccount(502);
    SetAdministratorsGroup(80);
    AuthorizationRef other = Create();
    ASSERT_EQ(AskAdmin(other, kAsk), errAuthorizationSuccess);
    EXPECT_TRUE(AuthorizingUser(other, user));
    EXPECT_EQ(user, 501u);
    EXPECT_TRUE(AuthorizingUser(ref, user));
    EXPECT_EQ(user, ::getuid()); // each reference keeps its own
    EXPECT_EQ(AdministratorAccount(), 502u);
    EXPECT_EQ(AdministratorsGroup(), 80u);

    AuthorizationFree(other, kAuthorizationFlagDefaults);
    EXPECT_FALSE(AuthorizingUser(other, user));
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
    Reset();
    EXPECT_EQ(AdministratorAccount(), 0u);
    EXPECT_EQ(AdministratorsGroup(), 0u);
}

// The tool works below its caller's file root: the root is handed on only
// when no one but the administrator and the user who authorized may change
// it or a folder on its way. A tool below the root makes its log folder and
// log there ("$TALVO_ROOT/Library/Logs/tool.log"); where another user may
// change the root, "Library" is a link that user put there, to a folder
// outside the root, and the tool is not started at all.
TEST_F(SecurityTest, TheFileRootIsHandedOnlyWhenOnlyTheTrustedMayChangeIt)
{
    const std::string above = root.HostPath();
    SetAdminAnswer(AdminAnswer::Grant);
    AuthorizationRef ref = Create();
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);
    const bool asRoot = ::geteuid() == 0;
    struct Case {
        const char* name;
        mode_t wayMode;  // the folder holding the root
        mode_t rootMode; // the root itself
        bool otherGroup; // the root's group is not the administrators' (as root only)
        bool otherOwner; // the root is another user's (as root only)
        bool linked;     // the root is named through a link
        bool started;
        // Access-control entries (setfacl's options) on the root and on the
        // folder holding it; the owner of the link it is named through.
        std::vector<std::string> rootEntries = {};
        std::vector<std::string> wayEntries = {};
        uid_t linkOwner = 0;
        bool relative = false; // named from the working folder
    } cases[] = {
        {"only its owner may change it", 0755, 0755, false, false, false, true},
        {"named through a link: its real path", 0755, 0755, false, false, true, true},
        {"anyone may change the root", 0755, 0777, false, false, false, false},
        {"anyone may change the root, sticky", 0755, 01777, false, false, false, false},
        {"anyone may change the folder holding it", 0777, 0755, false, false, false, false},
        {"the folder holding it sticky", 01777, 0755, false, false, false, true},
        {"its group may change it", 0755, 0775, true, false, false, false},
        {"another user's", 0755, 0755, false, true, false, false},
        // The root's group is the administrators' here: the mask an entry
        // sets shows as the group's write bit, which alone reads as trusted.
        {"another user may change the root through an entry", 0755, 0755, false, false, false, false,
         {"-m", "u:4242:rwx"}},
        {"another group may change the folder holding it through an entry", 0755, 0755, false, false, false, false,
         {}, {"-m", "g:4245:rwx"}},
        {"the root's new entries inherit another user's entry", 0755, 0755, false, false, false, false,
         {"-d", "-m", "u:4242:rwx"}},
        {"another user's entry, its write masked off", 0755, 0755, false, false, false, true,
         {"-m", "u:4242:rwx,m::rx"}},
        // Another user's link could show the caller one root and the tool
        // another.
        {"named through another user's link", 0755, 0755, false, false, true, false, {}, {}, 4242},
        {"named from the working folder: its real path", 0755, 0755, false, false, false, true, {}, {}, 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.otherGroup || c.otherOwner || c.linkOwner != 0) && !asRoot)
            continue; // giving a folder away needs root
        const std::string way = above + "/way" + std::to_string(n++);
        const std::string inner = way + "/inner";
        const std::string outside = way + "-outside";
        ASSERT_EQ(::mkdir(way.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((inner + "/Tools").c_str(), 0755), 0);
        {
            std::ofstream tool(inner + "/Tools/logs");
            tool << "#!/bin/sh\nmkdir -p \"$TALVO_ROOT/Library/Logs\" && printf '%s' \"$TALVO_ROOT\" >> "
                    "\"$TALVO_ROOT/Library/Logs/tool.log\"\n";
        }
        ASSERT_EQ(::chmod((inner + "/Tools/logs").c_str(), 0755), 0);
        if (!c.started) // what another user could put there
            ASSERT_EQ(::symlink(outside.c_str(), (inner + "/Library").c_str()), 0);
        ASSERT_EQ(::chmod(way.c_str(), c.wayMode), 0);
        ASSERT_EQ(::chmod(inner.c_str(), c.rootMode), 0);
        if (c.otherGroup || c.otherOwner)
            ASSERT_EQ(::chown(inner.c_str(), c.otherOwner ? 4242 : uid_t(-1), c.otherGroup ? 4242 : gid_t(-1)), 0);
        if (!c.rootEntries.empty())
            test::SetEntries(c.rootEntries, inner);
        if (!c.wayEntries.empty())
            test::SetEntries(c.wayEntries, way);
        std::string named = inner;
        if (c.linked) {
            named = above + "/link" + std::to_string(n);
            ASSERT_EQ(::symlink(inner.c_str(), named.c_str()), 0);
            if (c.linkOwner != 0)
                ASSERT_EQ(::lchown(named.c_str(), c.linkOwner, gid_t(-1)), 0);
        }
        char workingFolder[PATH_MAX];
        ASSERT_NE(::getcwd(workingFolder, sizeof workingFolder), nullptr);
        if (c.relative) {
            ASSERT_EQ(::chdir(above.c_str()), 0);
            named = named.substr(above.size() + 1);
        }
        platform::fs::SetRoot(named);
        char* arguments[] = {nullptr};
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/Tools/logs", 0, arguments, nullptr),
                  c.started ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure);
        WaitForTools();
        EXPECT_EQ(::chdir(workingFolder), 0);
        platform::fs::SetRoot(above);
        struct stat st;
        EXPECT_NE(::stat((outside + "/Logs").c_str(), &st), 0) << "the tool made its log folder outside the root";
        if (c.started) {
            std::ifstream log(inner + "/Library/Logs/tool.log");
            std::string noted((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            EXPECT_EQ(noted, inner); // the real path
        }
        ::chmod(inner.c_str(), 0755);
        ::chmod(way.c_str(), 0755);
    }
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
}

// A system tool's option carries no command and no path past the root: only
// the flags the tool takes without a value are handed on ("-rf" to rm). An
// option with a command joined to it (env's "-S"), a path joined to a flag
// (cp's "-t"), a long option or a flag the tool does not take starts
// nothing; a path stays an argument of its own, put below the root.
TEST_F(SecurityTest, ASystemToolsOptionsCarryNeitherACommandNorAPath)
{
    const std::string above = root.HostPath();
    ASSERT_EQ(::mkdir((above + "/inner").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((above + "/outer").c_str(), 0755), 0);
    std::ofstream(above + "/inner/kept") << "kept";
    std::ofstream(above + "/inner/gone") << "gone";
    platform::fs::SetRoot(above + "/inner");
    SetAdminAnswer(AdminAnswer::Grant);
    AuthorizationRef ref = Create();
    ASSERT_EQ(AskAdmin(ref, kAsk), errAuthorizationSuccess);
    const StartCase cases[] = {
        {"/usr/bin/env", {"-Stouch " + above + "/outer/by-env"}, errAuthorizationToolExecuteFailure},
        {"/bin/cp", {"-t" + above + "/outer", "/kept"}, errAuthorizationToolExecuteFailure},
        {"/bin/rm", {"--recursive", "/kept"}, errAuthorizationToolExecuteFailure},
        {"/bin/rm", {"-rfZ", "/kept"}, errAuthorizationToolExecuteFailure},
        {"/bin/rm", {"-rf", "/gone"}, errAuthorizationSuccess},
    };
    for (const StartCase& c : cases)
        ExpectStart(ref, c);
    AuthorizationFree(ref, kAuthorizationFlagDefaults);
    platform::fs::SetRoot(above);
    struct stat st;
    EXPECT_NE(::stat((above + "/outer/by-env").c_str(), &st), 0) << "a command carried in an option ran";
    EXPECT_NE(::stat((above + "/outer/kept").c_str(), &st), 0) << "a path carried in an option was written";
    EXPECT_EQ(::stat((above + "/inner/kept").c_str(), &st), 0);
    EXPECT_NE(::stat((above + "/inner/gone").c_str(), &st), 0);
}

} // namespace
