// One program holds the real kernel driver, the device library's driver
// connection and the server driver's IOKit wrapper (linked without any
// linker flag): both user-space drivers open their user clients on the
// driver the rig started for the synthesizer, share its state block and get
// its answers.
#include "drivers/audioserver/IOKit/JvASPlugInIOKit.h"
#include "drivers/client/discovery/DriverConnection.h"
#include "sim/rig/FullStackRig.h"

#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(StackLinkTest, BothUserSpaceDriversReachTheRealKernelDriver)
{
    sim::rig::FullStackRig rig;
    ASSERT_NE(rig.SynthId(), 0u);
    ASSERT_TRUE(rig.DriverStarted(rig.SynthId()));
    io_service_t service = sim::rig::CopyFirstDriverService();
    ASSERT_NE(service, 0u);

    DriverConnection library(service);
    ASSERT_TRUE(library.ioIsOpen());
    ASSERT_NE(library.m_pDriverSM, nullptr);
    EXPECT_STREQ(library.m_pDriverSM->mProductName, "Talvo ZN");
    EXPECT_NE(library.mClientID, 0u);

    JvASPlugInIOKitObject server(service);
    ASSERT_NO_THROW(server.OpenConnection(UCT_AUDIOSERVER));
    UInt32 size = sizeof(DriverSM);
    auto* block = static_cast<DriverSM*>(server.MapMemory(SMT_DRIVER, 0, size));
    ASSERT_NE(block, nullptr);
    // One state block, written by the kernel, seen by both.
    EXPECT_EQ(std::memcmp(block->mDeviceUID, library.m_pDriverSM->mDeviceUID, sizeof block->mDeviceUID), 0);
    EXPECT_EQ(block->mBlockVersion, library.m_pDriverSM->mBlockVersion);

    // Each user client has its own identity in the kernel.
    OSXDispatch record{};
    ASSERT_TRUE(server.CallDriver(Req_getDriverClientID, record));
    uint64_t serverID = 0;
    std::memcpy(&serverID, record.body.bytes, sizeof serverID);
    EXPECT_NE(serverID, 0u);
    EXPECT_NE(serverID, library.mClientID);

    server.ReleaseMemory(block, SMT_DRIVER);
    server.CloseConnection();
    library.ioCloseConnection();
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
}

} // namespace
