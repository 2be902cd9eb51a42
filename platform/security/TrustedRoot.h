#pragma once
// The file root a privileged tool is handed (TALVO_ROOT): every macOS path
// the tool names (its log folder and file, what it removes) lies below it,
// so whoever may change the root, or a folder or link on its way, chooses
// where the administrator's tool writes and what it removes. The root is
// handed on only when no one but the trusted may change it or anything on
// its way (who may write, access-control entries included: TrustRule.h):
//
//   on the way             | owned by                            | may be written by
//   the root itself        | the administrator account or the    | its owner, and its group or a group's
//                          | user who authorized the start       | entry only when that is the
//                          |                                     | administrators' group, a user's entry
//                          |                                     | only for those two (not by anyone else,
//                          |                                     | sticky or not: another user could put a
//                          |                                     | link where the tool makes its folders)
//   each folder above it,  | the same                            | the same, or anyone when sticky (then only
//   from "/"               |                                     | an entry's owner renames it: the way stays)
//   each link on the way   | the same (its folder as any folder  | (a link's target is read once, and the
//   given                  | above: another user's link in a     | walk goes on where it leads, checked the
//                          | sticky folder is theirs to replace) | same way)
//
// The way is walked from "/" through descriptors without following a link;
// a link on the given path is read and the walk goes on from where it
// leads. The tool is handed the real path the walk ends at: no link is on
// the way the tool takes. A link's owner still matters: the caller (the
// uninstaller's check) looks up its paths through the given root, links and
// all, so another user's link could show the caller one tree and the tool
// another. The host's own root (no file root) is the system's and not
// checked.
#include "platform/security/TrustRule.h"

#include <string>
#include <sys/types.h>

namespace platform::security {

using RootOwners = TrustedAccounts;

// True when `root` (a host path) may be handed to a privileged tool; then
// `resolved` is its real path. Otherwise `problem` says why ("the folder
// /tmp/x may be changed by any user", "... is owned by another user", "the
// link /tmp/r is owned by another user").
[[nodiscard]] bool TrustedFileRoot(const std::string& root, const RootOwners& owners, std::string& resolved,
                     std::string& problem);

} // namespace platform::security
