#pragma once
// The file root a privileged tool is handed (TALVO_ROOT): every macOS path
// the tool names (its log folder and file, what it removes) lies below it,
// so whoever may change the root, or a folder on its way, chooses where the
// administrator's tool writes and what it removes. The root is handed on
// only when no one but the trusted may change it or anything on its way:
//
//   folder                 | owned by                            | may be written by
//   the root itself        | the administrator account or the    | its owner, and its group only when that is
//                          | user who authorized the start       | the administrators' group (not by others,
//                          |                                     | sticky or not: another user could put a
//                          |                                     | link where the tool makes its folders)
//   each folder above it,  | the same                            | the same, or anyone when sticky (then only
//   from "/"               |                                     | an entry's owner renames it: the way stays)
//
// The way is walked from "/" through descriptors without following a link,
// along the root's real path (a link on the given path is resolved first,
// and the real path is what the tool is handed). Only the mode bits are
// read. The host's own root (no file root) is the system's and not checked.
#include <string>
#include <sys/types.h>

namespace platform::security {

struct RootOwners {
    uid_t administrator;
    uid_t authorizer;
    gid_t administrators;
};

// True when `root` (a host path) may be handed to a privileged tool; then
// `resolved` is its real path. Otherwise `problem` says why ("the folder
// /tmp/x may be changed by any user", "... is owned by another user").
[[nodiscard]] bool TrustedFileRoot(const std::string& root, const RootOwners& owners, std::string& resolved,
                     std::string& problem);

} // namespace platform::security
