#include "framework/ipc/SharedMemory.h"
#include "IpcProcesses.h"
#include "IpcTestNames.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <csignal>
#include <fstream>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Morvex::Threading::IPC::Scope;
using Morvex::Threading::IPC::SharedMemory;
constexpr size_t kSize = 1024;
const char kRecord[] = "Talvo Control Center 1.2.3";

// Runs `body` in a forked child; its result is the child's exit code. The
// child leaves with _exit so nothing of the parent (the temporary root) is
// torn down twice.
template <class Body>
pid_t Fork(Body body, int readyPipe = -1)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = body();
        if (readyPipe >= 0)
            ::close(readyPipe);
        ::_exit(code);
    }
    return pid;
}

int ExitCode(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SharedMemory, FirstInstanceWinsAndAnotherProcessSeesTheSameBytes)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "owner");
    auto first = std::make_unique<SharedMemory>(name.c_str(), kSize);
    ASSERT_TRUE(first->IsFirstInstance());
    ASSERT_TRUE(first->IsOpen());
    std::memcpy(first->GetMemory(), kRecord, sizeof kRecord);

    pid_t child = Fork([&] {
        SharedMemory second(name.c_str(), kSize);
        if (second.IsFirstInstance())
            return 1;
        if (!second.GetMemory() || std::memcmp(second.GetMemory(), kRecord, sizeof kRecord) != 0)
            return 2;
        static_cast<char*>(second.GetMemory())[0] = 'X'; // the owner sees this
        return 0;
    });
    EXPECT_EQ(ExitCode(child), 0);
    EXPECT_EQ(static_cast<char*>(first->GetMemory())[0], 'X');

    // In one process a second object of the name is not first either.
    {
        SharedMemory again(name.c_str(), kSize);
        EXPECT_FALSE(again.IsFirstInstance());
        EXPECT_TRUE(again.IsOpen());
    }
    std::string lockFile = first->GetLockFilePath();
    first.reset();
    EXPECT_NE(platform::fs::access(lockFile.c_str(), F_OK), 0); // lock file removed

    // The segment went with its last user: a new owner starts from zeroes.
    SharedMemory fresh(name.c_str(), kSize);
    EXPECT_TRUE(fresh.IsFirstInstance());
    ASSERT_TRUE(fresh.IsOpen());
    EXPECT_EQ(static_cast<char*>(fresh.GetMemory())[0], 0);
}

TEST(SharedMemory, OwnerKilledIsTakenOverWithItsContents)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "takeover");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t owner = Fork(
        [&] {
            SharedMemory memory(name.c_str(), kSize);
            if (!memory.IsFirstInstance() || !memory.IsOpen())
                return 1;
            std::memcpy(memory.GetMemory(), kRecord, sizeof kRecord);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                return 2;
            for (;;)
                ::pause(); // until killed
        },
        ready[1]);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    {
        SharedMemory refused(name.c_str(), kSize);
        EXPECT_FALSE(refused.IsFirstInstance());
        ASSERT_TRUE(refused.IsOpen());
        EXPECT_STREQ(static_cast<char*>(refused.GetMemory()), kRecord);
    }
    ::kill(owner, SIGKILL);
    EXPECT_EQ(ExitCode(owner), -1);

    SharedMemory heir(name.c_str(), kSize);
    EXPECT_TRUE(heir.IsFirstInstance());
    ASSERT_TRUE(heir.IsOpen());
    EXPECT_STREQ(static_cast<char*>(heir.GetMemory()), kRecord); // contents kept
}

// A refused process stays attached to the segment while it runs; the owner
// then dies. Its claim is taken over by the next process all the same: the
// lock decides, whoever else is attached.
TEST(SharedMemory, ADeadOwnersClaimIsTakenWhileARefusedProcessStillRuns)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "deadowner");
    // Each child writes a byte once it holds its place, then waits to be killed.
    auto holdAndWait = [&](bool first, int ready) {
        return Fork(
            [&, first, ready] {
                SharedMemory memory(name.c_str(), kSize);
                if (memory.IsFirstInstance() != first || !memory.IsOpen())
                    return 1;
                if (first)
                    std::memcpy(memory.GetMemory(), kRecord, sizeof kRecord);
                char byte = 1;
                if (::write(ready, &byte, 1) != 1)
                    return 2;
                for (;;)
                    ::pause();
            },
            ready);
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t owner = holdAndWait(true, ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    pid_t refused = holdAndWait(false, ready[1]);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    ::kill(owner, SIGKILL);
    EXPECT_EQ(ExitCode(owner), -1);
    {
        SharedMemory heir(name.c_str(), kSize);
        EXPECT_TRUE(heir.IsFirstInstance());
        ASSERT_TRUE(heir.IsOpen());
        EXPECT_STREQ(static_cast<char*>(heir.GetMemory()), kRecord); // the same segment, contents kept
        // While the heir holds it, the next one is refused again.
        pid_t next = Fork([&] { return SharedMemory(name.c_str(), kSize).IsFirstInstance() ? 1 : 0; });
        EXPECT_EQ(ExitCode(next), 0);
    }
    ::kill(refused, SIGKILL);
    EXPECT_EQ(ExitCode(refused), -1);
}

TEST(SharedMemory, LockFileIsNeverReachedThroughASymbolicLink)
{
    // Per user: a private folder. System-wide: the user's own folder that
    // every user may look into and only its user may change.
    struct Case {
        Scope scope;
        mode_t folderMode;
    } cases[] = {{Scope::User, 0700}, {Scope::System, 0755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope == Scope::User ? "per user" : "system-wide");
        platform::test::TempRoot root;
        std::string name = ipctest::Unique(root, "planted");
        // Plant a link where the lock file goes, pointing at a file of value.
        root.WriteFile("/Users/tester/precious.txt", "keep");
        SharedMemory probe("probe", 16, c.scope); // makes the lock folder
        std::string link = std::string(probe.GetLockFilePath());
        link = link.substr(0, link.rfind('/') + 1) + name;
        ASSERT_EQ(::symlink(root.Host("/Users/tester/precious.txt").c_str(), platform::fs::Host(link).c_str()), 0);

        platform::log::Capture log;
        SharedMemory memory(name.c_str(), kSize, c.scope);
        EXPECT_FALSE(memory.IsFirstInstance());
        EXPECT_FALSE(memory.IsOpen());
        EXPECT_TRUE(log.Contains("cannot open lock file"));
        EXPECT_EQ(root.ReadFile("/Users/tester/precious.txt"), "keep");

        struct stat st {};
        std::string folder = link.substr(0, link.rfind('/'));
        ASSERT_EQ(platform::fs::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.folderMode);
    }
}

TEST(SharedMemory, SystemWideFolderReachedThroughALinkIsRefused)
{
    platform::test::TempRoot root;
    const std::string folder = platform::fs::TemporaryFolder() + "/Morvex-IPC-shared-" + std::to_string(::geteuid());
    EXPECT_TRUE(platform::fs::MakeFolders(platform::fs::TemporaryFolder()));
    ASSERT_EQ(::symlink(root.HostPath().c_str(), root.Host(folder).c_str()), 0); // a link, not a folder
    platform::log::Capture log;
    SharedMemory memory("linked", kSize, Scope::System);
    EXPECT_FALSE(memory.IsFirstInstance());
    EXPECT_FALSE(memory.IsOpen());
    EXPECT_TRUE(log.Contains("no lock files there"));
}

// The temporary folder holds every user's folder of system-wide lock files:
// one that others may write to without the sticky bit would let any user
// rename another user's folder, with the claim in it, away. No claim is made
// there; a sticky one (as the system's is) serves.
TEST(SharedMemory, TemporaryFolderWritableByOthersButNotStickyIsRefused)
{
    platform::test::TempRoot root;
    const std::string temporary = root.Host(platform::fs::TemporaryFolder());
    ASSERT_EQ(::chmod(temporary.c_str(), 0777), 0);
    {
        platform::log::Capture log;
        SharedMemory memory("unguarded", kSize, Scope::System);
        EXPECT_FALSE(memory.IsFirstInstance());
        EXPECT_FALSE(memory.IsOpen());
        EXPECT_TRUE(log.Contains("may be changed by another user"));
    }
    ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
    SharedMemory memory("unguarded", kSize, Scope::System);
    EXPECT_TRUE(memory.IsFirstInstance());
    EXPECT_TRUE(memory.IsOpen());
}

// The key of the segment a lock file stands for is no secret: every user
// sees the keys of the segments there are. A user's holder is killed while
// a refused program of the user's runs, which then ends and takes the
// segment with it; the dead holder's lock file stays. Another user makes a
// segment at its key, open to all, with a record of its own: the user's
// next program takes the claim but not that segment, says why, and what
// that user writes there reaches nobody.
TEST(SharedMemory, ASegmentAnotherUserMadeAtItsKeyIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "programs of two users need root";
    constexpr uid_t kUser = 4242, kOther = 4243;
    for (Scope scope : {Scope::User, Scope::System}) {
        SCOPED_TRACE(scope == Scope::User ? "per user" : "system-wide");
        platform::test::TempRoot root;
        ASSERT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
        ASSERT_TRUE(platform::fs::MakeFolders(platform::fs::TemporaryFolder()));
        ASSERT_EQ(::chmod(root.Host(platform::fs::TemporaryFolder()).c_str(), 01777), 0);
        const std::string name = ipctest::Unique(root, "planted");
        const auto as = [](uid_t user, auto body) {
            return [=](const ipctest::Program::Line& line) {
                return platform::test::BecomeUser(user) ? body(line) : 100;
            };
        };
        const auto holds = [&](bool first) {
            return as(kUser, [=](const ipctest::Program::Line& line) {
                SharedMemory memory(name.c_str(), kSize, scope);
                if (memory.IsFirstInstance() != first || !memory.IsOpen())
                    return 1;
                if (first)
                    std::memcpy(memory.GetMemory(), kRecord, sizeof kRecord);
                line.Say("holds");
                line.Await();
                return 0;
            });
        };
        ipctest::Program holder("holder", holds(true));
        ASSERT_EQ(holder.Next(), "holds");
        ipctest::Program refused("refused", holds(false));
        ASSERT_EQ(refused.Next(), "holds");
        // The key, as every user sees it.
        long key = -1;
        {
            std::ifstream table("/proc/sysvipc/shm");
            std::string header;
            std::getline(table, header);
            long k, id, perms, size, creator, last, attached;
            while (table >> k >> id >> perms >> size >> creator >> last >> attached) {
                std::getline(table, header);
                if (creator == holder.Pid())
                    key = k;
            }
        }
        ASSERT_NE(key, -1);
        holder.Kill();
        refused.Send();
        ASSERT_EQ(refused.End(), 0);
        ipctest::Program other("the other user", as(kOther, [=](const ipctest::Program::Line& line) {
            const int id = ::shmget(key_t(key), kSize, IPC_CREAT | IPC_EXCL | 0666);
            void* memory = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (memory == reinterpret_cast<void*>(-1))
                return 1;
            std::strcpy(static_cast<char*>(memory), "forged");
            line.Say(std::to_string(id));
            return 0;
        }));
        const auto planted = other.Next();
        ASSERT_TRUE(planted) << "the other user could not make the segment";
        ASSERT_EQ(other.End(), 0);
        ipctest::Program next("the next program", as(kUser, [=](const ipctest::Program::Line& line) {
            platform::log::Capture log;
            SharedMemory memory(name.c_str(), kSize, scope);
            line.Say(std::string(memory.IsFirstInstance() ? "first" : "not first") +
                     (memory.IsOpen() ? ", attached to \"" + std::string(static_cast<char*>(memory.GetMemory())) + "\""
                                      : ", nothing attached") +
                     (log.Contains("was made by another user; not used") ? ", logged" : ""));
            return 0;
        }));
        EXPECT_EQ(next.Next(), "first, nothing attached, logged");
        EXPECT_EQ(next.End(), 0);
        ::shmctl(std::stoi(*planted), IPC_RMID, nullptr);
    }
}

} // namespace
