// The demo's repository step: every RAM slot fetched once, nothing fetched
// again when the banks come back from their caches.
#include "tools/demo/RepositoryDemo.h"

#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

TEST(RepositoryDemo, MirrorsTheBanksThenTrustsTheCaches)
{
    platform::test::TempRoot root;
    platform::clock::ScopedVirtual clock;
    const demo::RepositorySyncReport report = demo::MirrorDeviceBanks();
    EXPECT_TRUE(report.settled);
    EXPECT_EQ(report.banks, 4);
    EXPECT_EQ(report.requested, 4 * 128);
    EXPECT_EQ(report.progress, 127);
    EXPECT_EQ(report.requestedFromCaches, 0);
    EXPECT_EQ(report.progressFromCaches, 127);
}
