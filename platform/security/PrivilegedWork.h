#pragma once
// The application's own work run with the administrator rights of an
// authorization. On the platform such work is the application's helper
// tool, started with AuthorizationExecuteWithPrivileges and run to its end;
// the stand-in runs it in this process, which stands for the administrator
// as the privileged tools do, and waits for it.
#include "platform/security/Authorization.h"

#include <functional>
#include <string>
#include <vector>

namespace platform::security {

// Runs `work` when the reference holds "system.privilege.admin" and returns
// once it has ended. Refused as AuthorizationExecuteWithPrivileges refuses a
// tool (errAuthorizationInvalidRef, errAuthorizationDenied, and
// errAuthorizationToolExecuteFailure while tools fail to start), `work` then
// not run. A run is listed among the tool runs as `task` with `arguments`
// (no process id), `work`'s result its exit status.
OSStatus ExecuteOwnWithPrivileges(AuthorizationRef authorization, const char* task,
                                  const std::vector<std::string>& arguments, const std::function<int()>& work);

} // namespace platform::security
