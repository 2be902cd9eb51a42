#pragma once
// Who may change a file or folder besides its owner: what the system's own
// check of a write would let through, access-control entries included. The
// mode bits alone do not tell: once a file carries an access-control entry,
// the group's write bit shows the most any entry grants (the mask), so an
// entry that lets another user write looks like the group's write bit.
//
// What counts as a write: changing the file's content (writing, appending)
// or, for a folder, adding, removing or renaming its entries. On the
// platform an entry is read through acl_get_fd_np (ACL_TYPE_EXTENDED), every
// allow entry granting one of write, append, add file, add subfolder,
// delete child, delete, write attributes or security, or change owner
// counting, inheritable entries included; the stand-in reads the host's
// POSIX access lists of the open file ("system.posix_acl_access", and a
// folder's "system.posix_acl_default", the entries its new entries
// inherit), each entry's write bit limited by the mask as the host's check
// limits it.
//
//   the file has                 | who may write besides the owner
//   no access-control entry      | its group when the mode's group write bit is set, anyone when
//                                | the others' write bit is set
//   access-control entries       | each entry that grants writing: a named user, a named group, the
//                                | owning group, anyone (others); an inheritable entry as if it
//                                | applied to the folder itself
//   entries that cannot be read  | unknown: the caller trusts nothing (the call fails)
//
// A volume that keeps no access-control entries (the host answers "not
// supported") has none: its mode bits tell everything.
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace platform::security {

struct Writer {
    enum class Kind {
        OwningGroup, // the file's own group
        User,        // a user named by an access-control entry
        Group,       // a group named by an access-control entry
        Anyone,      // every user (the others' write bit or entry)
    };
    Kind kind;
    unsigned id = 0; // the user or group of User and Group
    bool byEntry;    // granted by an access-control entry, not by the mode bits
};

// Who besides its owner may write the open file `descriptor`, whose status
// is `st`. False (writers unset) when its access-control entries cannot be
// read or are not understood.
[[nodiscard]] bool WritersBesidesTheOwner(int descriptor, const struct stat& st, std::vector<Writer>& writers);

} // namespace platform::security
