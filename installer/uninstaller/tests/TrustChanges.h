#pragma once
// Test support: accounts and the changes a test makes to a file or folder
// of its tree to give it to, or open it for, someone other than the
// administrator. The trees are the administrator's: made by the account the
// test runs as, taken for the administrator account, in a group that is not
// the administrators'. Only root can give a file to another account: run as
// any other user, the cases that need that are left out. Access-control
// entries are set with the system's own tool (setfacl, Debian's acl
// package, which scripts/install-deps.sh installs) on the temporary volume.
#include "platform/security/testing/AccessEntries.h"
#include "platform/security/testing/AdminAnswer.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The user who authorizes the uninstaller's run, another user, the
// administrators' group and another group.
constexpr uid_t kAuthorizer = 4243;
constexpr uid_t kAnother = 4242;
constexpr gid_t kAdministrators = 4244;
constexpr gid_t kAnotherGroup = 4245;

// The stand-in's accounts as above; the user running the test has the tree's
// home folder.
inline void SetAccounts()
{
    platform::security::SetAdministratorAccount(::geteuid());
    platform::security::SetAdministratorsGroup(kAdministrators);
    platform::security::SetAuthorizingUser(kAuthorizer);
    platform::security::SetHomeFolder(::getuid(), "/Users/tester");
}

enum class Change {
    OwnedByAnother,         // given to another user
    OwnedByTheAuthorizer,   // given to the user who authorized
    GroupMayWrite,          // its group (not the administrators') may write
    AdministratorsMayWrite, // its group may write, and is made the administrators' group
    AnyoneMayWrite,
    AnyoneMayAdd,           // anyone may write, in a sticky folder
    ALink,                  // moved aside, a link to it in its place
    // Access-control entries (the mode's group bits then show their mask).
    AnotherMayWriteByAnEntry,        // another user's entry that may write
    AnotherGroupMayWriteByAnEntry,   // another group's entry that may write
    TheAuthorizerMayWriteByAnEntry,  // the authorizing user's entry
    AdministratorsMayWriteByAnEntry, // the administrators' group's entry (kAdministrators)
    AnotherMayWriteMaskedOff,        // another user's entry, its write taken away by the mask
    AnotherMayWriteInNewEntries,     // a folder's inheritable entry for another user (folders only)
};
constexpr Change kChanges[] = {Change::OwnedByAnother,
                               Change::OwnedByTheAuthorizer,
                               Change::GroupMayWrite,
                               Change::AdministratorsMayWrite,
                               Change::AnyoneMayWrite,
                               Change::AnyoneMayAdd,
                               Change::ALink,
                               Change::AnotherMayWriteByAnEntry,
                               Change::AnotherGroupMayWriteByAnEntry,
                               Change::TheAuthorizerMayWriteByAnEntry,
                               Change::AdministratorsMayWriteByAnEntry,
                               Change::AnotherMayWriteMaskedOff,
                               Change::AnotherMayWriteInNewEntries};

inline bool NeedsRoot(Change change)
{
    return (change == Change::OwnedByAnother || change == Change::OwnedByTheAuthorizer) && ::geteuid() != 0;
}

// Whether the change can be made there: an inheritable entry only on a
// folder.
inline bool Applies(Change change, bool folder)
{
    return folder || change != Change::AnotherMayWriteInNewEntries;
}

// Whether the change leaves the file or folder trusted: owned by the
// administrator or the authorizing user, writable by no one else (an
// entry's write counts as far as the mask lets it). The administrators'
// group's entry names kAdministrators: trusted while that is the
// administrators' group (AdministratorsMayWrite elsewhere makes another
// group the administrators').
inline bool KeepsTrust(Change change)
{
    return change == Change::OwnedByTheAuthorizer || change == Change::AdministratorsMayWrite ||
           change == Change::TheAuthorizerMayWriteByAnEntry || change == Change::AdministratorsMayWriteByAnEntry ||
           change == Change::AnotherMayWriteMaskedOff;
}

// The refusal a change that ends the trust gives, after "it " or "the
// folder <path> ".
inline std::string Refusal(Change change)
{
    switch (change) {
    case Change::OwnedByAnother:
        return "is owned by another user";
    case Change::GroupMayWrite:
        return "may be changed by its group";
    case Change::AnyoneMayWrite:
    case Change::AnyoneMayAdd:
        return "may be changed by any user";
    case Change::AnotherMayWriteByAnEntry:
    case Change::AnotherMayWriteInNewEntries:
        return "may be changed by another user through an access-control entry";
    case Change::AnotherGroupMayWriteByAnEntry:
    case Change::AdministratorsMayWriteByAnEntry: // once another group is the administrators'
        return "may be changed by another group through an access-control entry";
    default:
        return "";
    }
}

using platform::security::test::SetEntries;

// Whether making the change also makes the tree's group (the host path's)
// the administrators': then the mode's group write bit, which an entry's
// mask shows, reads as the administrators' own, and only the entries tell
// who else may write.
inline bool MakesTheTreesGroupTheAdministrators(Change change)
{
    return change == Change::AdministratorsMayWrite || change == Change::AnotherMayWriteByAnEntry ||
           change == Change::AnotherGroupMayWriteByAnEntry || change == Change::AnotherMayWriteInNewEntries;
}

// Makes `change` to the file or folder at the host path `host`.
inline void Make(Change change, const std::string& host)
{
    struct stat st;
    ASSERT_EQ(::lstat(host.c_str(), &st), 0) << host;
    const mode_t mode = st.st_mode & 07777;
    if (MakesTheTreesGroupTheAdministrators(change))
        platform::security::SetAdministratorsGroup(st.st_gid);
    switch (change) {
    case Change::OwnedByAnother:
        EXPECT_EQ(::lchown(host.c_str(), kAnother, gid_t(-1)), 0);
        break;
    case Change::OwnedByTheAuthorizer:
        EXPECT_EQ(::lchown(host.c_str(), kAuthorizer, gid_t(-1)), 0);
        break;
    case Change::AdministratorsMayWrite:
        EXPECT_EQ(::chmod(host.c_str(), mode | S_IWGRP), 0);
        break;
    case Change::GroupMayWrite:
        EXPECT_EQ(::chmod(host.c_str(), mode | S_IWGRP), 0);
        break;
    case Change::AnyoneMayWrite:
        EXPECT_EQ(::chmod(host.c_str(), mode | S_IWOTH), 0);
        break;
    case Change::AnyoneMayAdd:
        EXPECT_EQ(::chmod(host.c_str(), mode | S_IWOTH | S_ISVTX), 0);
        break;
    case Change::ALink:
        EXPECT_EQ(::rename(host.c_str(), (host + ".moved").c_str()), 0);
        EXPECT_EQ(::symlink((host + ".moved").c_str(), host.c_str()), 0);
        break;
    case Change::AnotherMayWriteByAnEntry:
        SetEntries({"-m", "u:" + std::to_string(kAnother) + ":rwx"}, host);
        break;
    case Change::AnotherGroupMayWriteByAnEntry:
        SetEntries({"-m", "g:" + std::to_string(kAnotherGroup) + ":rwx"}, host);
        break;
    case Change::TheAuthorizerMayWriteByAnEntry:
        SetEntries({"-m", "u:" + std::to_string(kAuthorizer) + ":rwx"}, host);
        break;
    case Change::AdministratorsMayWriteByAnEntry:
        SetEntries({"-m", "g:" + std::to_string(kAdministrators) + ":rwx"}, host);
        break;
    case Change::AnotherMayWriteMaskedOff:
        SetEntries({"-m", "u:" + std::to_string(kAnother) + ":rwx,m::rx"}, host);
        break;
    case Change::AnotherMayWriteInNewEntries:
        SetEntries({"-d", "-m", "u:" + std::to_string(kAnother) + ":rwx"}, host);
        break;
    }
}
