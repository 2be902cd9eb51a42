#pragma once
// Whether a file or folder that something run as the administrator relies
// on (a tool, a list of what it removes, the file root it works below, a
// folder on their ways) may be trusted: whoever may change it chooses what
// runs, or what goes, with the administrator's rights. It is trusted only
// when its owner is one of the trusted accounts and no one else may write
// it, by its mode bits or by an access-control entry (AccessControl.h):
//
//   who may write (besides the owner)    | trusted when
//   its owner                            | the owner is the administrator account, or the user who
//                                        | authorized the run (who gave the administrator's rights to
//                                        | a program they run themselves)
//   its group (mode bit or entry)        | the group is the administrators' (its members may act as
//                                        | the administrator)
//   a user named by an entry             | that user is the administrator account or the authorizer
//   a group named by an entry            | that group is the administrators'
//   anyone (mode bit or entry)           | never
//   any of these, in a sticky folder     | where the caller allows it (a folder above the file
//   that is not the thing itself         | root, as "/tmp": only an entry's owner may rename it)
//   entries that cannot be read          | never
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::security {

struct TrustedAccounts {
    uid_t administrator;  // the administrator account
    uid_t authorizer;     // the user who authorized the run
    gid_t administrators; // the administrators' group
};

// Null when the open file `descriptor` of status `st` may be trusted;
// otherwise why not, to follow its name ("is owned by another user", "may be
// changed by any user", "may be changed by another user through an
// access-control entry", ...). `stickyMayBeShared`: a sticky folder others
// may write into passes.
[[nodiscard]] const char* WhyNotTrusted(int descriptor, const struct stat& st, const TrustedAccounts& accounts,
                                        bool stickyMayBeShared = false);

} // namespace platform::security
