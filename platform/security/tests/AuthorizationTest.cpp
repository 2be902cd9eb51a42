#include "platform/security/Authorization.h"
#include "platform/security/Accounts.h"
#include "platform/security/testing/AdminAnswer.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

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

    struct Case {
        const char* tool;
        std::vector<std::string> arguments;
        OSStatus status;
    } cases[] = {
        {"/../outer/program", {}, errAuthorizationToolExecuteFailure},              // "/outer/program" below the root
        {"/Tools/../../../outer/program", {}, errAuthorizationToolExecuteFailure},
        {"/bin/rm", {"-rf", "/../outer/file"}, errAuthorizationSuccess},           // "/outer/file" below the root
        {"/bin/rm", {"-rf", "../outer/relative"}, errAuthorizationToolExecuteFailure}, // not a path from the root
        {"/bin/rm", {"-rf", "--", "-x"}, errAuthorizationToolExecuteFailure},      // an option's form, after "--"
        {"/bin/..", {}, errAuthorizationToolExecuteFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        std::vector<std::string> held = c.arguments;
        std::vector<char*> arguments;
        for (std::string& a : held)
            arguments.push_back(a.data());
        arguments.push_back(nullptr);
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, c.tool, 0, arguments.data(), nullptr), c.status);
        WaitForTools();
    }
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

} // namespace
