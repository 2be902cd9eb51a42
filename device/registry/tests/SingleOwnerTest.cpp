// The registry's single owner with real processes: the second process is
// forked before any thread starts; every lock file and segment lies below
// the test's temporary root.
#include "device/registry/TalvoDeviceManager.h"
#include "framework/ipc/SharedMemory.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

using installer::TalvoDeviceManager;
using installer::TalvoDeviceManagerOwner;
using Morvex::Threading::IPC::Scope;
using Morvex::Threading::IPC::SharedMemory;

namespace {

// Runs `body` in a forked child and returns its exit code; the child leaves
// with _exit so nothing of the parent is torn down twice.
template <class Body>
[[nodiscard]] int InChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `body` in a process of `user` (root stays root) with `mask` as its umask;
// its exit code.
template <class Body>
[[nodiscard]] int AsUser(uid_t user, mode_t mask, Body body)
{
    return InChild([=] {
        ::umask(mask);
        if (user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0))
            return 100;
        return body();
    });
}

// The root and its temporary folder open to every user, as the system's are.
void OpenToEveryUser(const platform::test::TempRoot& root)
{
    ASSERT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.Host(platform::fs::TemporaryFolder()).c_str(), 01777), 0);
}

// A user's folder of system-wide lock files, and the registry's lock file in it.
std::string SharedFolder(uid_t user) { return platform::fs::TemporaryFolder() + "/Morvex-IPC-shared-" + std::to_string(user); }
std::string LockFile(uid_t user = ::geteuid()) { return SharedFolder(user) + "/DeMorvexTalvoDevMgr"; }

TEST(SingleOwner, SecondProcessIsRefusedAndSeesTheOwnerRecord)
{
    platform::test::TempRoot root;
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("Talvo Control Center", "2.1.0"));
    EXPECT_TRUE(registry.IsMaster());

    const int code = InChild([] {
        TalvoDeviceManager second;
        if (second.Initialize("Talvo Plug-in", "1.0"))
            return 1;
        if (second.IsMaster())
            return 2;
        second.Idle(); // retries, still refused
        if (second.IsMaster())
            return 3;
        SharedMemory segment(TalvoDeviceManager::kSegmentName, TalvoDeviceManager::kSegmentSize, Scope::System);
        if (!segment.GetMemory())
            return 4;
        TalvoDeviceManagerOwner owner;
        std::memcpy(&owner, segment.GetMemory(), sizeof owner);
        if (owner.mSize != 264 || owner.mVersion != 1)
            return 5;
        if (std::strcmp(owner.mAppName, "Talvo Control Center") != 0 || std::strcmp(owner.mAppVersion, "2.1.0") != 0)
            return 6;
        return 0;
    });
    EXPECT_EQ(code, 0);

    // The claim lives in the user's own folder of system-wide lock files
    // below the root, which every user may look into and only its user may
    // change, and ends with the registry.
    struct stat folder {};
    ASSERT_EQ(::lstat(root.Host(SharedFolder(::geteuid())).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    struct stat lock {};
    ASSERT_EQ(::lstat(root.Host(LockFile()).c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
}

TEST(SingleOwner, OwnerThatDiedIsTakenOver)
{
    platform::test::TempRoot root;
    const int code = InChild([] {
        auto* registry = new TalvoDeviceManager; // never released: the process dies owning the devices
        return registry->Initialize("Crashed", "0.1") ? 0 : 1;
    });
    ASSERT_EQ(code, 0);

    {
        TalvoDeviceManager registry;
        ASSERT_TRUE(registry.Initialize("Talvo Control Center", "2.1.0"));
        SharedMemory segment(TalvoDeviceManager::kSegmentName, TalvoDeviceManager::kSegmentSize, Scope::System);
        ASSERT_NE(segment.GetMemory(), nullptr);
        EXPECT_STREQ(static_cast<const TalvoDeviceManagerOwner*>(segment.GetMemory())->mAppName,
                     "Talvo Control Center");
    }
    // Giving up the claim removes the lock file; the next program owns.
    struct stat lock {};
    EXPECT_NE(::lstat(root.Host(LockFile()).c_str(), &lock), 0);
    TalvoDeviceManager next;
    EXPECT_TRUE(next.Initialize("Installer", "3"));
}

// A program refused while the owner ran keeps running; the owner then dies.
// The next program owns the devices: the refused one does not keep them
// claimed for a process that is gone.
TEST(SingleOwner, ADeadOwnersClaimIsTakenWhileARefusedProgramRuns)
{
    platform::test::TempRoot root;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A program that claims (or is refused, as it expects), says so, and runs on.
    const auto program = [&](bool owns) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto* registry = new TalvoDeviceManager; // never released: the process is killed
            char answer = registry->Initialize(owns ? "Crashed" : "Refused", "1") == owns ? 1 : 0;
            (void)!::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        char answer = 0;
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 1) << (owns ? "the owner" : "the refused program");
        return pid;
    };
    const pid_t owner = program(true);
    const pid_t refused = program(false);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);

    {
        TalvoDeviceManager next;
        EXPECT_TRUE(next.Initialize("Talvo Control Center", "2.1.0"));
    }
    ::kill(refused, SIGKILL);
    ::waitpid(refused, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SingleOwner, RefusedBeforeTheFirstInitialize)
{
    platform::test::TempRoot root;
    TalvoDeviceManager registry;
    EXPECT_FALSE(registry.IsMaster());
}

// Programs of two users (and root) in turn, each a process of its own: a
// claim nobody holds is free to every user, whoever claimed before; a claim
// one user's program holds is refused to the others, who can neither remove
// its lock file nor rename its folder away; a dead holder's claim is taken by
// the next user. Needs root (the programs change their user), skipped
// otherwise.
TEST(SingleOwner, ClaimsOfTwoUsersInTurn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "programs of two users need root";
    platform::test::TempRoot root;
    OpenToEveryUser(root);
    constexpr uid_t kFirst = 4242, kSecond = 4243;
    // A program of `user`: `body` runs in a process of that user.
    const auto as = [](uid_t user, auto body) { return AsUser(user, 022, body); };
    const auto claims = [] {
        TalvoDeviceManager registry;
        return registry.Initialize("Talvo Control Center", "2.1.0") ? 0 : 1;
    };
    const auto refused = [] {
        TalvoDeviceManager registry;
        return registry.Initialize("Talvo Plug-in", "1.0") ? 1 : 0;
    };

    EXPECT_EQ(as(kFirst, claims), 0) << "the first user";
    EXPECT_EQ(as(kSecond, claims), 0) << "the second user, after the first one's program quit";
    EXPECT_EQ(claims(), 0) << "root, after both";
    EXPECT_EQ(as(kFirst, claims), 0) << "the first user again, after root";

    // The second user's program holds the claim and runs on.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        char answer = 0;
        if (::setgid(kSecond) == 0 && ::setuid(kSecond) == 0) {
            auto* registry = new TalvoDeviceManager; // never released: the process is killed
            answer = registry->Initialize("Holder", "1") ? 1 : 0;
        }
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    // The holder goes at the end of the test, whatever happens before.
    const auto stop = [holder, ready] {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
    };
    char answer = 0;
    if (::read(ready[0], &answer, 1) != 1 || answer != 1) {
        stop();
        FAIL() << "the second user's program did not get the claim";
    }
    EXPECT_EQ(as(kFirst, refused), 0) << "the first user while the second one's program holds the claim";
    EXPECT_EQ(refused(), 0) << "root while the second user's program holds the claim";
    // The first user can neither remove the holder's lock file nor move its
    // folder away, nor make a claim of its own on top.
    const std::string held = root.Host(LockFile(kSecond));
    const std::string folder = root.Host(SharedFolder(kSecond));
    EXPECT_EQ(as(kFirst,
                 [&] {
                     const bool removed = ::unlink(held.c_str()) == 0;
                     const bool moved = ::rename(folder.c_str(), (folder + ".away").c_str()) == 0;
                     TalvoDeviceManager registry;
                     const bool granted = registry.Initialize("Taker", "1");
                     return (removed ? 1 : 0) | (moved ? 2 : 0) | (granted ? 4 : 0);
                 }),
              0);
    struct stat st {};
    EXPECT_EQ(::lstat(held.c_str(), &st), 0) << "the holder's lock file is gone";

    // The holder dies: the next user's program takes its claim.
    stop();
    // Another user's lock file that cannot be looked at counts as held.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(as(kFirst, refused), 0) << "the first user, the dead holder's folder closed to it";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(as(kFirst, claims), 0) << "the first user after the holder died";
}

// A program that dies holding the claim leaves its lock file, made through
// its user's umask. Whatever that umask, and whoever ran it (an ordinary user
// or root), the dead holder's claim is free to every other user's program
// and to root's, and its lock file is every user's to look at (0644); while
// such a holder runs, the others are refused. A lock file an earlier program
// left with another mode is set right by its user's next holder. (A lock
// file of mode 0600, left by a holder of umask 077, counted as held for every
// other ordinary user for good: "Talvo ZN in use?", and Retry never helped.)
// Needs root, skipped otherwise.
TEST(SingleOwner, ADeadHoldersClaimIsFreeToEveryUserWhateverItsUmask)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "programs of two users need root";
    platform::test::TempRoot root;
    OpenToEveryUser(root);
    constexpr uid_t kOther = 4250;
    const auto as = [](uid_t user, mode_t mask, auto body) { return AsUser(user, mask, body); };
    const auto claims = [] {
        TalvoDeviceManager registry;
        return registry.Initialize("Talvo Control Center", "2.1.0") ? 0 : 1;
    };
    // Each holder its own user (its lock file made by it), but the last,
    // whose user's earlier holder left its file with mode 0600.
    struct Case {
        uid_t holder;
        mode_t umask;
        bool leftBefore; // the user's dead holder's file is there, mode 0600
    } cases[] = {{4251, 022, false}, {4252, 077, false}, {4254, 0277, false}, {0, 077, false}, {4251, 022, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("holder " + std::to_string(c.holder) + ", umask 0" + std::to_string(c.umask / 64) +
                     std::to_string(c.umask / 8 % 8) + std::to_string(c.umask % 8) +
                     (c.leftBefore ? ", its file left 0600 before" : ""));
        if (c.leftBefore) {
            ASSERT_EQ(::chmod(root.Host(LockFile(c.holder)).c_str(), 0600), 0);
        }
        // The holder claims, tells, and runs until told to die, holding.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::umask(c.umask);
            char answer = 0;
            if (c.holder == 0 || (::setgid(c.holder) == 0 && ::setuid(c.holder) == 0)) {
                auto* registry = new TalvoDeviceManager; // never released: the process dies holding it
                answer = registry->Initialize("Holder", "1") ? 1 : 0;
            }
            (void)!::write(ready[1], &answer, 1);
            (void)!::read(go[0], &answer, 1);
            ::_exit(0);
        }
        char answer = 0;
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 1) << "the holder did not get the claim";
        struct stat lock {};
        EXPECT_EQ(::lstat(root.Host(LockFile(c.holder)).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 07777, 0644u) << "the lock file's mode";
        const uid_t second = c.holder == 0 ? kOther + 10 : 0; // root, or a second user when root holds
        EXPECT_EQ(as(kOther, 022, claims), 1) << "another user while the holder runs";
        (void)!::write(go[1], &answer, 1);
        ::waitpid(holder, nullptr, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);
        EXPECT_EQ(as(kOther, 077, claims), 0) << "another user after the holder died";
        EXPECT_EQ(as(second, 022, claims), 0) << "root (or a second user) after the holder died";
    }
}

} // namespace
