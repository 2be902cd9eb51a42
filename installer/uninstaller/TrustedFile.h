#pragma once
// What the uninstaller trusts with the administrator's rights: the removal
// tool it starts with them, and the lists that choose what that tool
// removes. Whoever may change such a file, or any folder on its way (to
// rename it, or put another entry in its place), chooses what runs, or what
// goes, as the administrator. So a file is trusted only when it and every
// folder on its way from the file root (the root included) are owned by
//  - the administrator account, which may do anything anyway, or
//  - the user who authorized the run: that user gave the administrator's
//    rights to this run of a program they run themselves, so what their
//    own files say they could have had the administrator do already;
// and may be changed by no one else, access-control entries included
// (platform/security/TrustRule.h, AccessControl.h): not written by any user
// (sticky folder or not: no tool or list lies in one), by its group or a
// group's entry only when that is the administrators' group, whose members
// may act as the administrator, and by a user's entry only for the two
// accounts above. An entry counts as the system's own check counts it (the
// mask limits it); entries that cannot be read refuse. A symbolic link, on
// the way or as the file itself, is refused: what it leads to lies on a way
// that was not checked.
//
//   what is checked        | owner                         | who else may write it
//   the file root "/" and  | administrator or authorizer   | nobody; its group / a group's entry only
//   every folder on the    |                               | the administrators'; a user's entry only
//   way, the file itself   |                               | the administrator or the authorizer
//   a link on the way or   | refused whoever owns it       |
//   as the file            |                               |
//   a folder the user      | refused                       |
//   cannot look into       |                               |
//
// Tests: TrustedFileTest (every change, mode bits and access-control
// entries, at every place of a small tree, and every two), ListRemoverTest's
// trust table (through the removal), the package's removal test (the
// installed uninstaller, another user writing through an entry).
//
// The check walks from the root through descriptors, as the user who runs
// the uninstaller (a folder that user may not look into refuses). A file
// that passes is read through the descriptor that was checked; a tool that
// passes is started by its path, which leads to the same file while only
// the trusted may change anything on its way.
#include "platform/security/TrustRule.h"

#include <string>
#include <sys/types.h>

// Who may change what is trusted.
using TrustedOwners = platform::security::TrustedAccounts;

// Opens the plain file at `macPath` for reading when it is trusted;
// otherwise -1, with `problem` saying why ("it is owned by another user",
// "the folder /Applications may be changed by any user", ...). `missing`
// (when given) tells that -1 means only that nothing is there, on a way
// trusted as far as it goes, where only the trusted may put anything.
[[nodiscard]] int OpenTrustedFile(const std::string& macPath, const TrustedOwners& owners, std::string& problem,
                    bool* missing = nullptr);
