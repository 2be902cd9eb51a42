// The demo's repository step on the full-stack rig: every RAM slot fetched
// once, nothing fetched again when the banks come back from their caches.
#include "tools/demo/RepositoryDemo.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/devicelink/DeviceLinkHooks.h"

#include <gtest/gtest.h>

// The test program's process-wide lock of its device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

TEST(RepositoryDemo, MirrorsTheBanksThenTrustsTheCaches)
{
    platform::test::TempRoot root;
    const demo::RepositorySyncReport report = demo::MirrorDeviceBanks();
    EXPECT_TRUE(report.settled);
    EXPECT_EQ(report.banks, 4);
    EXPECT_EQ(report.requested, 4 * 128);
    EXPECT_EQ(report.progress, 127);
    EXPECT_EQ(report.requestedFromCaches, 0);
    EXPECT_EQ(report.progressFromCaches, 127);
}
