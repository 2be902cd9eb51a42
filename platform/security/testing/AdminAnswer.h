#pragma once
// Test control of the simulated administrator request and of the privileged
// tools it lets run.
#include "platform/system/MacTypes.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::security {

enum class AdminAnswer {
    Grant,  // the user gives an administrator's name and password
    Cancel, // the user cancels the request
    Deny,   // the name or password is refused
};

// The answer to every later administrator request (default: Deny, so nothing
// runs privileged unless a test allows it).
void SetAdminAnswer(AdminAnswer answer);
// Makes the next AuthorizationCreate calls fail (default: false).
void SetCreateFails(bool fails);
// Makes the next privileged tools fail to start with
// errAuthorizationToolExecuteFailure (default: false).
void SetExecuteFails(bool fails);
// Makes each later privileged tool end before the call that started it
// returns (default: false, the tool runs on its own): the ordering in which
// a tool finishes at once, before its caller goes on.
void SetToolsRunToEnd(bool runToEnd);

// The accounts of Accounts.h: the administrator account (default 0), the
// administrators' group (default 0), and the user recorded as the one who
// answers every later granted request (default: the process's real user
// at the time of the grant). A test that is not run as root makes its own
// files count as the administrator's, or as another user's, with these.
void SetAdministratorAccount(uid_t user);
void SetAdministratorsGroup(gid_t group);
void SetAuthorizingUser(uid_t user);
// The home folder the accounts record for a user (a macOS path; default:
// none known for anyone).
void SetHomeFolder(uid_t user, std::string macPath);

// What the simulated user was asked.
struct AdminRequest {
    std::string right;
    UInt32 flags;
};
std::vector<AdminRequest> AdminRequests();

// One privileged tool started: its path and arguments as handed in, and its
// process id.
struct ToolRun {
    std::string tool;
    std::vector<std::string> arguments;
    int pid;
};
std::vector<ToolRun> ToolRuns();
// Waits for every privileged tool started so far and returns their exit
// statuses (-1 when one ended abnormally), in start order.
std::vector<int> WaitForTools();

// Back to the defaults; forgets requests and runs (waits for running tools).
void Reset();

} // namespace platform::security
