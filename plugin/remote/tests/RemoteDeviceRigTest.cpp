// The remote device on the full-stack rig: the real device link, the
// outside MIDI driver's bridge, the kernel driver and the simulated
// synthesizer's SysEx engine. A connection takes the synchronisation of
// every device bank to its end over that path.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/testing/RemoteDeviceRig.h"

#include <cstring>
#include <string>

// The test program's process-wide lock of its device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

constexpr int kRamBanks = 4;
constexpr int kPrograms = 128;

class RemoteDeviceRigTest : public RemoteDeviceTest {};

TEST_F(RemoteDeviceRigTest, TheInitialSynchronisationReachesEveryBankOverTheWholeStack)
{
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    const remotetest::InitialSyncReport report = rig.RunInitialSync();
    ASSERT_TRUE(report.connected);
    EXPECT_TRUE(report.finished) << report.ticks << " ticks";
    EXPECT_LT(report.lowestProgress, 127) << "the synchronisation had work to do";
    EXPECT_EQ(127, rig.Device().getParameter("TalvoControl/SyncProgress")->getListIndex(0));
    EXPECT_EQ(127, rig.Device().getParameter("TalvoControl/InitialSyncProgress")->getListIndex(0));

    EXPECT_EQ(4 + 26, rig.DeviceBankCount());
    std::string mismatch;
    EXPECT_TRUE(rig.BanksEqualEngine(&mismatch)) << mismatch;
    EXPECT_GE(rig.Engine().Counters().answered, unsigned(kRamBanks * (kPrograms + 1)))
        << "every RAM bank's CRCs and patches were asked for";

    // The connection's multi dump reached the engine; its version came back.
    const std::vector<uint8_t> multi =
        rig.Engine().WithMemory([](sim::PatchMemory& memory) { return memory.MultiEditBuffer(); });
    ASSERT_GE(multi.size(), 23u);
    EXPECT_EQ(0, std::memcmp(multi.data() + 13, "MultiCtrl!", 10));
    EXPECT_EQ(rig.FirmwareVersion(), rig.Device().getDeviceVersionText());
    EXPECT_EQ(0, rig.StatusCode());
}

} // namespace

namespace {

// The simulated synthesizer's default firmware text is older than the one
// the plug-in requires: the registry reads it from the flash header.
TEST_F(RemoteDeviceRigTest, AnOlderFirmwareShowsStatusSix)
{
    remotetest::RemoteDeviceRigOptions options;
    options.firmwareVersion = sim::SysExOptions().firmwareVersion;
    remotetest::RemoteDeviceRig rig(options);
    ASSERT_TRUE(rig.Ready());
    EXPECT_TRUE(rig.IdleUntil([&] { return rig.StatusCode() == 6; }, 2000)) << rig.StatusCode();
}

} // namespace
