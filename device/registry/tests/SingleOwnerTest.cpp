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
int InChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LockFile() { return platform::fs::TemporaryFolder() + "/Morvex-IPC-shared/DeMorvexTalvoDevMgr"; }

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

    // The claim lives in the shared folder below the root, sticky and
    // writable by everyone, and ends with the registry.
    struct stat folder {};
    ASSERT_EQ(::lstat(root.Host(platform::fs::TemporaryFolder() + "/Morvex-IPC-shared").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 01777u);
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

} // namespace
