#pragma once
// The accounts the system trusts with what runs as the administrator: the
// administrator account itself, the administrators' group, and the user who
// gave an authorization its administrator right. On the platform these are
// root (0), the group "admin", and the user the authorization's own
// information names. The stand-in's are settings (testing/AdminAnswer.h):
// by default root (0), the host's root group (0), and the real user of the
// process that asked (the user at the screen answers the request).
#include "platform/security/Authorization.h"

#include <string>
#include <sys/types.h>

namespace platform::security {

uid_t AdministratorAccount();
gid_t AdministratorsGroup();

// The user who gave `authorization` its administrator right; false (user
// unchanged) when the reference is not live or holds no such right.
bool AuthorizingUser(AuthorizationRef authorization, uid_t& user);

// The home folder the accounts record for `user` (on the platform, the user
// database's; the stand-in's is a setting); false when none is known.
bool HomeFolder(uid_t user, std::string& macPath);

} // namespace platform::security
