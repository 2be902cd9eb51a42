#include "framework/ipc/Mutex.h"
#include "framework/ipc/Signal.h"
#include "IpcTestNames.h"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <thread>

namespace {

using Morvex::Threading::Mutex;
using Morvex::Threading::Signal;

// The count of the semaphore behind a signal name, or -1 when it is missing.
int Count(const std::string& name)
{
    sem_t* s = ::sem_open(Morvex::Threading::IPC::SemaphoreName(name).c_str(), 0);
    if (s == SEM_FAILED)
        return -1;
    int value = -1;
    ::sem_getvalue(s, &value);
    ::sem_close(s);
    return value;
}

TEST(Signal, SetStaysSetForEveryWaiterUntilReset)
{
    platform::test::TempRoot root;
    const std::string name = ipctest::Unique(root, "signal");
    {
        Signal a(name.c_str());
        Signal b(name.c_str()); // the same signal, as another process sees it
        ASSERT_TRUE(a.IsOkay() && b.IsOkay());
        EXPECT_EQ(Count(name), 0); // made clear

        EXPECT_TRUE(a.Set());
        EXPECT_TRUE(a.Set()); // setting twice is still one set state
        EXPECT_EQ(Count(name), 1);
        EXPECT_TRUE(b.Wait());
        EXPECT_TRUE(a.Wait()); // waiting leaves it set
        EXPECT_EQ(Count(name), 1);

        EXPECT_TRUE(b.Reset());
        EXPECT_EQ(Count(name), 0);
        EXPECT_TRUE(b.Reset()); // resetting a clear signal succeeds too

        // A waiter blocks until the signal is set.
        bool passed = false;
        std::thread waiter([&] { passed = b.Wait(); });
        EXPECT_TRUE(a.Set());
        waiter.join();
        EXPECT_TRUE(passed);
        EXPECT_EQ(Count(name), 1);
    }
    ipctest::UnlinkSignals({name});
}

TEST(Mutex, OwnedFlagFollowsAcquireAndRelease)
{
    Mutex started("unused", true);
    EXPECT_TRUE(started.IsOwned());
    started.Release();
    EXPECT_FALSE(started.IsOwned());

    Mutex mutex("unused", false);
    EXPECT_FALSE(mutex.IsOwned());
    EXPECT_TRUE(mutex.Acquire());
    EXPECT_TRUE(mutex.IsOwned());
#ifndef __SANITIZE_THREAD__
    // Another thread cannot release it. (ThreadSanitizer reports this
    // deliberate misuse itself, so its build leaves the step out.)
    std::thread other([&] { mutex.Release(); });
    other.join();
    EXPECT_TRUE(mutex.IsOwned());
#endif
    mutex.Release();
    EXPECT_FALSE(mutex.IsOwned());
}

} // namespace
