#include "framework/ipc/ProcessLock.h"
#include "IpcProcesses.h"
#include "IpcTestNames.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using Morvex::Threading::IPC::LockFolder;
using Morvex::Threading::IPC::ProcessLock;

// The rows of ProcessLock.h: a free lock is taken; one that a thread or a
// program holds is waited for until the holder lets go (and removes its
// file) or its program is killed.
TEST(ProcessLock, EachTakesItsTurn)
{
    enum class Holder { None, Thread, KilledProgram };
    struct Case {
        const char* what;
        Holder holder;
    } cases[] = {
        {"a free lock", Holder::None},
        {"held by another thread, which lets go", Holder::Thread},
        {"held by a program that is killed", Holder::KilledProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::test::TempRoot root;
        const std::string name = ipctest::Unique(root, "turn");
        const std::string path = LockFolder() + "/" + name;
        ProcessLock held(name.c_str());
        std::unique_ptr<ipctest::Program> holder;
        if (c.holder == Holder::Thread) {
            ASSERT_TRUE(held.Acquire());
        } else if (c.holder == Holder::KilledProgram) {
            holder = std::make_unique<ipctest::Program>("holder", [&](const ipctest::Program::Line& line) {
                ProcessLock lock(name.c_str());
                line.Say(lock.Acquire() ? "holds" : "does not hold");
                line.Await(); // until killed
                return 0;
            });
            ASSERT_EQ(holder->Next(), "holds");
        }
        EXPECT_EQ(ProcessLock::IsHeldAt(path.c_str()), c.holder != Holder::None);
        ProcessLock waiter(name.c_str());
        std::atomic<pid_t> task{0};
        bool taken = false;
        std::thread waiting([&] {
            task = ::gettid();
            taken = waiter.Acquire();
        });
        if (c.holder != Holder::None) {
            while (!task)
                std::this_thread::yield();
            EXPECT_TRUE(ipctest::ThreadSleeps(task, "lock")) << "the waiter did not wait";
            if (holder)
                holder->Kill();
            else
                held.Release();
        }
        waiting.join();
        EXPECT_TRUE(taken);
        EXPECT_TRUE(ProcessLock::IsHeldAt(path.c_str()));
        waiter.Release();
        EXPECT_FALSE(ProcessLock::IsHeldAt(path.c_str())); // its file is removed
        EXPECT_NE(platform::fs::access(path.c_str(), F_OK), 0);
    }
}

// A link where the lock file belongs is never followed, and a name that
// names no file is refused; both are logged.
TEST(ProcessLock, WhatIsNoFileOfThisUsersIsRefused)
{
    platform::test::TempRoot root;
    const std::string name = ipctest::Unique(root, "planted");
    const std::string path = LockFolder() + "/" + name;
    root.WriteFile("/Users/tester/precious.txt", "keep");
    ASSERT_EQ(::symlink(root.Host("/Users/tester/precious.txt").c_str(), platform::fs::Host(path).c_str()), 0);
    platform::log::Capture log;
    ProcessLock linked(name.c_str());
    EXPECT_FALSE(linked.Acquire());
    EXPECT_FALSE(linked.IsHeld());
    EXPECT_TRUE(log.Contains("ProcessLock: cannot use " + path)) << log.Text();
    EXPECT_EQ(root.ReadFile("/Users/tester/precious.txt"), "keep");

    ProcessLock noName("");
    EXPECT_FALSE(noName.Acquire());
    EXPECT_TRUE(log.Contains("ProcessLock: no lock file for \"\""));
}

} // namespace
