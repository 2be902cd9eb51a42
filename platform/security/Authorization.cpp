#include "platform/security/Authorization.h"
#include "platform/security/Accounts.h"
#include "platform/security/SystemTools.h"
#include "platform/security/TrustedRoot.h"
#include "platform/security/testing/AdminAnswer.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>


struct AuthorizationOpaqueRef {
    std::set<std::string> rights; // rights granted to this reference
    uid_t authorizer = 0;         // who answered the administrator request, once granted
};

namespace platform::security {
namespace {

struct State {
    std::mutex lock;
    std::set<AuthorizationRef> live;
    AdminAnswer answer = AdminAnswer::Deny;
    bool createFails = false;
    bool executeFails = false;
    bool toolsRunToEnd = false;
    uid_t administrator = 0;
    gid_t administrators = 0;
    std::optional<uid_t> authorizer; // unset: the process's real user
    std::map<uid_t, std::string> homes; // the home folders the accounts record
    std::vector<AdminRequest> requests;
    std::vector<ToolRun> runs;
    std::vector<int> statuses; // exit statuses of the runs waited for, in order
};

State& Shared()
{
    static State* state = new State; // outlives every static destructor
    return *state;
}

bool IsLive(State& s, AuthorizationRef ref) { return ref && s.live.count(ref) != 0; }

// Whether the reference may run privileged work now (the state held).
OSStatus MayExecute(State& s, AuthorizationRef ref)
{
    if (!IsLive(s, ref))
        return errAuthorizationInvalidRef;
    if (!ref->rights.count(kAuthorizationRightExecute))
        return errAuthorizationDenied;
    if (s.executeFails)
        return errAuthorizationToolExecuteFailure;
    return errAuthorizationSuccess;
}

// One setting of the shared state, set or read under its lock.
template <typename T>
void Set(T State::*setting, T value)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.*setting = std::move(value);
}

template <typename T>
T Get(T State::*setting)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.*setting;
}

} // namespace

void SetAdminAnswer(AdminAnswer answer) { Set(&State::answer, answer); }
void SetCreateFails(bool fails) { Set(&State::createFails, fails); }
void SetExecuteFails(bool fails) { Set(&State::executeFails, fails); }
void SetToolsRunToEnd(bool runToEnd) { Set(&State::toolsRunToEnd, runToEnd); }
void SetAdministratorAccount(uid_t user) { Set(&State::administrator, user); }
void SetAdministratorsGroup(gid_t group) { Set(&State::administrators, group); }
void SetAuthorizingUser(uid_t user) { Set(&State::authorizer, std::optional<uid_t>(user)); }

void SetHomeFolder(uid_t user, std::string macPath)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.homes[user] = std::move(macPath);
}

bool HomeFolder(uid_t user, std::string& macPath)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto home = s.homes.find(user);
    if (home == s.homes.end())
        return false;
    macPath = home->second;
    return true;
}
uid_t AdministratorAccount() { return Get(&State::administrator); }
gid_t AdministratorsGroup() { return Get(&State::administrators); }

bool AuthorizingUser(AuthorizationRef authorization, uid_t& user)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!IsLive(s, authorization) || !authorization->rights.count(kAuthorizationRightExecute))
        return false;
    user = authorization->authorizer;
    return true;
}

std::vector<AdminRequest> AdminRequests()
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.requests;
}

std::vector<ToolRun> ToolRuns()
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.runs;
}

std::vector<int> WaitForTools()
{
    State& s = Shared();
    std::vector<int> pids;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (size_t i = s.statuses.size(); i < s.runs.size(); ++i)
            pids.push_back(s.runs[i].pid);
    }
    std::vector<int> codes;
    for (int pid : pids) {
        int status = 0;
        int code = -1;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            code = WEXITSTATUS(status);
        codes.push_back(code);
    }
    std::lock_guard<std::mutex> hold(s.lock);
    s.statuses.insert(s.statuses.end(), codes.begin(), codes.end());
    return s.statuses;
}

void Reset()
{
    WaitForTools();
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.answer = AdminAnswer::Deny;
    s.createFails = false;
    s.executeFails = false;
    s.toolsRunToEnd = false;
    s.administrator = 0;
    s.administrators = 0;
    s.authorizer.reset();
    s.homes.clear();
    s.requests.clear();
    s.runs.clear();
    s.statuses.clear();
}

} // namespace platform::security

using namespace platform::security;

extern "C" {

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization)
{
    if (!authorization)
        return errAuthorizationInvalidPointer;
    *authorization = nullptr;
    {
        State& s = Shared();
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.createFails)
            return errAuthorizationInternal;
    }
    AuthorizationRef ref = new AuthorizationOpaqueRef;
    {
        State& s = Shared();
        std::lock_guard<std::mutex> hold(s.lock);
        s.live.insert(ref);
    }
    if (rights && rights->count > 0) {
        OSStatus status = AuthorizationCopyRights(ref, rights, environment, flags, nullptr);
        if (status != errAuthorizationSuccess) {
            AuthorizationFree(ref, kAuthorizationFlagDefaults);
            return status;
        }
    }
    *authorization = ref;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!IsLive(s, authorization))
        return errAuthorizationInvalidRef;
    s.live.erase(authorization);
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights)
{
    if (authorizedRights)
        *authorizedRights = nullptr;
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!IsLive(s, authorization))
        return errAuthorizationInvalidRef;
    if (!rights || (rights->count > 0 && !rights->items))
        return errAuthorizationInvalidSet;
    for (UInt32 i = 0; i < rights->count; ++i) {
        const AuthorizationItem& item = rights->items[i];
        if (!item.name)
            return errAuthorizationInvalidSet;
        if (authorization->rights.count(item.name))
            continue;
        if (!(flags & kAuthorizationFlagExtendRights))
            return errAuthorizationDenied;
        if (!(flags & kAuthorizationFlagInteractionAllowed))
            return errAuthorizationInteractionNotAllowed;
        s.requests.push_back({item.name, flags});
        switch (s.answer) {
        case AdminAnswer::Grant:
            authorization->rights.insert(item.name);
            authorization->authorizer = s.authorizer.value_or(::getuid());
            break;
        case AdminAnswer::Cancel:
            return errAuthorizationCanceled;
        case AdminAnswer::Deny:
            return errAuthorizationDenied;
        }
    }
    return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags, char* const* arguments,
                                            FILE** communicationsPipe)
{
    if (communicationsPipe)
        *communicationsPipe = nullptr;
    State& s = Shared();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (OSStatus status = MayExecute(s, authorization); status != errAuthorizationSuccess)
            return status;
    }
    if (!pathToTool || pathToTool[0] != '/')
        return errAuthorizationInvalidPointer;

    // A tool laid out below the file root is one of the system's programs:
    // its arguments are macOS paths, as its caller's are, handed on as they
    // are. The host's own system tools ("/bin/rm", named plainly) stand for
    // the platform's and take host paths: their paths from the root are put
    // below it. Nothing else is started. Every macOS path is put below the
    // root as it is, even one that already starts with the root's host path,
    // and resolved inside the root (InsideRoot), so the program started, and
    // the file a system tool is given, are the ones a caller walking from the
    // root (the uninstaller's check) looked at, never one above the root.
    // The tool works below its caller's file root: handed on only when no one
    // but the administrator and the user who authorized may change it or a
    // folder on its way (TrustedRoot.h), as its real path.
    std::string root = platform::fs::Root();
    if (!root.empty()) {
        uid_t authorizer = 0;
        AuthorizingUser(authorization, authorizer);
        std::string resolved, problem;
        if (!TrustedFileRoot(root, {AdministratorAccount(), authorizer, AdministratorsGroup()}, resolved, problem)) {
            platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                                  "Not starting %s as administrator: %s", pathToTool, problem.c_str());
            return errAuthorizationToolExecuteFailure;
        }
        root = resolved;
    }
    const std::string belowRoot = InsideRoot(root, pathToTool);
    struct stat st;
    const bool ours = ::stat(belowRoot.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!ours && !IsHostSystemTool(pathToTool))
        return errAuthorizationToolExecuteFailure;
    const std::string program = ours ? belowRoot : std::string(pathToTool);
    ToolRun run{pathToTool, {}, -1};
    std::vector<std::string> toolArguments;
    for (char* const* a = arguments; a && *a; ++a) {
        run.arguments.push_back(*a);
        if (ours)
            toolArguments.push_back(*a);
    }
    if (!ours && !SystemToolArguments(root, pathToTool, arguments, toolArguments))
        return errAuthorizationToolExecuteFailure;
    // The tool runs as the administrator: it gets a fixed search path and
    // its caller's file root only, never the caller's whole environment (a
    // loader variable there would run the caller's code with the
    // administrator's rights). TALVO_ROOT: every tool walks from its
    // caller's file root. Not TALVO_LOG: a log file the caller names would be
    // created or appended to with the administrator's rights; a tool logs
    // where the administrator chose (the platform's to the system's own log).
    std::vector<std::string> environment{"TALVO_ROOT=" + root, "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};

    // Everything the child needs is made before fork: it only calls execve.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& a : toolArguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The start returns once the tool runs: a tool that cannot be executed
    // writes why into the pipe, which a started one closes unread.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0)
        return errAuthorizationToolExecuteFailure;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(started[0]);
        ::execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        (void)!::write(started[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(started[1]);
    bool runs = false;
    if (pid > 0) {
        int error = 0;
        ssize_t got;
        while ((got = ::read(started[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        runs = got == 0;
        if (!runs)
            ::waitpid(pid, nullptr, 0);
    }
    ::close(started[0]);
    if (!runs)
        return errAuthorizationToolExecuteFailure;
    run.pid = pid;
    bool runToEnd = false;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.runs.push_back(std::move(run));
        runToEnd = s.toolsRunToEnd;
    }
    if (runToEnd)
        WaitForTools(); // its status is kept in start order with the others
    return errAuthorizationSuccess;
}

} // extern "C"
