#include "platform/security/Authorization.h"
#include "platform/security/PrivilegedWork.h"
#include "platform/security/testing/AdminAnswer.h"
#include "platform/system/FileRoot.h"

#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct AuthorizationOpaqueRef {
    std::set<std::string> rights; // rights granted to this reference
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

} // namespace

void SetAdminAnswer(AdminAnswer answer)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.answer = answer;
}

void SetCreateFails(bool fails)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.createFails = fails;
}

void SetExecuteFails(bool fails)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.executeFails = fails;
}

void SetToolsRunToEnd(bool runToEnd)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.toolsRunToEnd = runToEnd;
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

OSStatus ExecuteOwnWithPrivileges(AuthorizationRef authorization, const char* task,
                                  const std::vector<std::string>& arguments, const std::function<int()>& work)
{
    State& s = Shared();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (OSStatus status = MayExecute(s, authorization); status != errAuthorizationSuccess)
            return status;
    }
    const int status = work();
    // The tools started before it are reaped first: their statuses and this
    // one stay in start order.
    WaitForTools();
    std::lock_guard<std::mutex> hold(s.lock);
    s.runs.push_back({task, arguments, -1});
    s.statuses.push_back(status);
    return errAuthorizationSuccess;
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
    // System tools are the host's own; only the arguments name places of the
    // simulated file system.
    if (::access(pathToTool, X_OK) != 0)
        return errAuthorizationToolExecuteFailure;

    ToolRun run{pathToTool, {}, -1};
    std::vector<std::string> hostArguments;
    for (char* const* a = arguments; a && *a; ++a) {
        run.arguments.push_back(*a);
        hostArguments.push_back((*a)[0] == '/' ? platform::fs::Host(*a) : std::string(*a));
    }
    // Everything the child needs is made before fork: it only calls execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(pathToTool));
    for (std::string& a : hostArguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        return errAuthorizationToolExecuteFailure;
    if (pid == 0) {
        ::execv(pathToTool, argv.data());
        ::_exit(127);
    }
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
