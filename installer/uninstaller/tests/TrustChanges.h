#pragma once
// Test support: accounts and the changes a test makes to a file or folder
// of its tree to give it to, or open it for, someone other than the
// administrator. The trees are the administrator's: made by the account the
// test runs as, taken for the administrator account, in a group that is not
// the administrators'. Only root can give a file to another account: run as
// any other user, the cases that need that are left out.
#include "platform/security/testing/AdminAnswer.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The user who authorizes the uninstaller's run, another user, and the
// administrators' group.
constexpr uid_t kAuthorizer = 4243;
constexpr uid_t kAnother = 4242;
constexpr gid_t kAdministrators = 4244;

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
};
constexpr Change kChanges[] = {Change::OwnedByAnother, Change::OwnedByTheAuthorizer, Change::GroupMayWrite,
                               Change::AdministratorsMayWrite, Change::AnyoneMayWrite, Change::AnyoneMayAdd,
                               Change::ALink};

inline bool NeedsRoot(Change change)
{
    return (change == Change::OwnedByAnother || change == Change::OwnedByTheAuthorizer) && ::geteuid() != 0;
}

// Whether the change leaves the file or folder trusted: owned by the
// administrator or the authorizing user, writable by no one else.
inline bool KeepsTrust(Change change)
{
    return change == Change::OwnedByTheAuthorizer || change == Change::AdministratorsMayWrite;
}

// Makes `change` to the file or folder at the host path `host`.
inline void Make(Change change, const std::string& host)
{
    struct stat st;
    ASSERT_EQ(::lstat(host.c_str(), &st), 0) << host;
    const mode_t mode = st.st_mode & 07777;
    switch (change) {
    case Change::OwnedByAnother:
        EXPECT_EQ(::lchown(host.c_str(), kAnother, gid_t(-1)), 0);
        break;
    case Change::OwnedByTheAuthorizer:
        EXPECT_EQ(::lchown(host.c_str(), kAuthorizer, gid_t(-1)), 0);
        break;
    case Change::AdministratorsMayWrite:
        platform::security::SetAdministratorsGroup(st.st_gid);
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
    }
}
