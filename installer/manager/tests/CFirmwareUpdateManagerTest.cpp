// The firmware update manager on its own thread against simulated
// synthesizers on the simulated bus, through the device registry's installer
// build. The virtual clock moves only while every thread waits on it.
#include "installer/manager/tests/UpdateManagerFixture.h"

#include "device/registry/TalvoDeviceManager.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "platform/carbon/Power.h"

#include <gtest/gtest.h>

using namespace installer;
using namespace installer::test;
using namespace talvo::test;

namespace {

// The manager with its device list reachable.
class ListingManager : public CFirmwareUpdateManager {
public:
    using CFirmwareUpdateManager::CFirmwareUpdateManager;
    void AddThread(FirmwareUpdateThread* thread) { mUpdateThreads.push_back(thread); }
    void List() { UpdateDeviceListString(); }
};

TEST_F(CFirmwareUpdateManagerTest, NoDeviceAsksAfterFiveSecondsThenRetryAndCancel)
{
    Start();
    ASSERT_TRUE(RunUntilStatus(Manager::kStatusNoDevice));
    const uint64_t first = platform::clock::Now();
    ASSERT_TRUE(RunUntilStatus(Manager::kStatusAskUser));
    EXPECT_GE(platform::clock::Now() - first, 5 * platform::clock::kNsPerSec);
    EXPECT_EQ(manager->GetState(), 3);

    manager->UserWishesToRetry(); // scan again
    EXPECT_EQ(manager->GetState(), 2);
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusNoDevice);
    EXPECT_FALSE(manager->IsSuspended());

    manager->UserWishesToCancel();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusCancelled);
    EXPECT_FALSE(manager->AllUpdatesOkay());
}

TEST_F(CFirmwareUpdateManagerTest, DeviceInNormalOperationIsRestartedAndUpdated)
{
    Device& d = Plug(1, false, "DR000000001");
    const size_t activity = platform::carbon::test::UserActivityReports();
    Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusFinished);
    EXPECT_TRUE(manager->AllUpdatesOkay());
    EXPECT_EQ(manager->GetNumberOfUpdatedDevices(), 1);
    EXPECT_EQ(Commands(d.id, 'U', talvo::vendor::kRestartToBootLoader), 1u);
    EXPECT_STREQ(manager->GetCurrentActionInfo(), "Updates finished");
    EXPECT_STREQ(manager->GetCurrentFirmwareRevision(), ReleasePackage::kVersion[0]);
    EXPECT_EQ(manager->GetCurrentStep(), manager->GetCurrentStepsTotal());
    EXPECT_GT(platform::carbon::test::UserActivityReports(), activity);
    for (const char* line : {"Found 1 Talvo ZN, switching to Update Mode", " rebooting Talvo ZN ('DR000000001')..",
                             " +Added a ZN device:", "DR000000001", "All devices rebooted - Configuring...",
                             "Updating 1 Talvo ZN", "Updates are finished, catching threads"})
        EXPECT_TRUE(Logged(line)) << line;
    bus.Step(5);
    ExpectUpdated(d);
}

// Already in update mode: given back, claimed again at once, no restart.
TEST_F(CFirmwareUpdateManagerTest, DeviceAlreadyInUpdateModeIsNotRestarted)
{
    Device& d = Plug(1, true, "DR000000001");
    Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(manager->AllUpdatesOkay());
    EXPECT_EQ(Commands(d.id, 'U', talvo::vendor::kRestartToBootLoader), 0u);
    EXPECT_TRUE(Logged("Returning device (already in BIOS mode):Talvo ZN"));
    bus.Step(5);
    ExpectUpdated(d);
}

TEST_F(CFirmwareUpdateManagerTest, TwoDevicesOneInEachMode)
{
    Device& a = Plug(1, false, "DR000000001");
    Device& b = Plug(2, true, "DR000000002");
    Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(manager->AllUpdatesOkay());
    EXPECT_EQ(manager->GetNumberOfUpdatedDevices(), 2);
    EXPECT_TRUE(Logged("Updating 2 Talvo ZN"));
    bus.Step(5);
    ExpectUpdated(a);
    ExpectUpdated(b);
}

// The only synthesizer refuses the restart into update mode: no device is
// left to wait for, and nothing updated never reads as success.
TEST_F(CFirmwareUpdateManagerTest, TheOnlyDeviceRefusingTheRestartEndsWithNoDevice)
{
    Device& d = Plug(1, false, "DR000000001");
    Start();
    ASSERT_TRUE(RunUntil([&] { return manager->GetState() == 4; }));
    bus.InjectFault(d.id, 0, platform::usb::Fault::Stall(100000)); // it answers nothing from now on
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(Logged(" ERROR: a device could not be restarted, will ignore"));
    EXPECT_EQ(manager->GetState(), 9);
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusNoDevice);
    EXPECT_STREQ(manager->GetCurrentActionInfo(), "No Talvo ZN can be found.");
    EXPECT_FALSE(Logged("All devices rebooted - Configuring..."));
    EXPECT_EQ(manager->GetNumberOfUpdatedDevices(), 0);
    EXPECT_FALSE(manager->AllUpdatesOkay());
    bus.ClearFaults(d.id);
}

// Another program holds the devices: status 11; Retry once it is gone.
TEST_F(CFirmwareUpdateManagerTest, DevicesInUseThenRetry)
{
    Device& d = Plug(1, true, "DR000000001");
    auto other = std::make_unique<TalvoDeviceManager>();
    platform::clock::SetSleepAdvances(true); // its client starts on this thread, alone
    ASSERT_TRUE(other->Initialize("Talvo Control Center", "1.0"));
    platform::clock::SetSleepAdvances(false);
    Start();
    ASSERT_TRUE(RunUntilStatus(Manager::kStatusDeviceOccupied));
    EXPECT_STREQ(manager->GetCurrentActionInfo(), "Device in use");
    EXPECT_EQ(manager->GetState(), 9);
    RunFor(3000); // it waits for the answer
    EXPECT_EQ(manager->GetState(), 9);
    EXPECT_FALSE(manager->IsTerminated());

    other.reset(); // gives up the claim
    manager->UserWishesToRetry();
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusNone);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(manager->AllUpdatesOkay());
    bus.Step(5);
    ExpectUpdated(d);
}

// A listed device that cannot be claimed (it needs service): the manager
// stops with status 10 and, with no question to ask, ends its thread.
TEST_F(CFirmwareUpdateManagerTest, UnclaimableDeviceEndsWithStatus10)
{
    Plug(1, false, "XX000000001"); // an unknown model
    Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusError);
    EXPECT_FALSE(manager->AllUpdatesOkay());
    EXPECT_TRUE(Logged("***ONE OR MORE DEVICES NEED SERVICE***"));
}

TEST_F(CFirmwareUpdateManagerTest, LogFileIsAppendedOverTwoRuns)
{
    for (int run = 0; run < 2; ++run) {
        Start();
        ASSERT_TRUE(RunUntilStatus(Manager::kStatusNoDevice));
        manager->UserWishesToCancel();
        ASSERT_TRUE(RunToTheEnd());
        manager.reset();
    }
    const std::string log = root.ReadFile(kCommon + "Talvo Flasher Log.txt");
    size_t starts = 0;
    for (size_t at = log.find("---- start ----\r\n"); at != std::string::npos;
         at = log.find("---- start ----\r\n", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u);
    EXPECT_NE(log.find("done\r\n---- start ----\r\n"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 6), "done\r\n");
}

TEST_F(CFirmwareUpdateManagerTest, DeviceListJoinsThreeThreadsOnOneLine)
{
    TalvoFirmwarePack package;
    TalvoDeviceInstanceInfo record;
    record.mModelName = "Talvo ZN";
    for (size_t count : {2u, 3u}) {
        ListingManager listing(true);
        for (size_t i = 0; i < count; ++i)
            listing.AddThread(new FirmwareUpdateThread(&listing, record, &package));
        listing.List();
        EXPECT_STREQ(listing.GetCurrentDeviceList(),
                     count == 3 ? "Talvo ZN (0%), Talvo ZN (0%), Talvo ZN (0%), " : "Talvo ZN (0%)\nTalvo ZN (0%)\n");
    }
}

} // namespace

