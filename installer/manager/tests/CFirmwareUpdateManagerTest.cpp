// The firmware update manager on its own thread against simulated
// synthesizers on the simulated bus, through the device registry's installer
// build. The virtual clock moves only while every thread waits on it.
#include "installer/manager/tests/UpdateManagerFixture.h"

#include "device/registry/TalvoDeviceManager.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "installer/update/testing/InterceptedVendor.h"
#include "platform/carbon/Power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// A manager whose publish of a status with its action text lets a reader in
// between the two halves: once the status is written, a reader thread reads
// the progress, and the publish goes on only when the reader has read or
// waits for the change to end.
class HalvedPublishManager : public CFirmwareUpdateManager {
public:
    HalvedPublishManager() : CFirmwareUpdateManager(true) {}

    Progress PublishWithAReadBetweenTheHalves(int32_t status, const char* action)
    {
        Progress seen;
        std::atomic<bool> read{false};
        std::thread reader;
        Publish([&](Progress& p) {
            p.status = status;
            reader = std::thread([&] {
                seen = GetProgress();
                read = true;
            });
            while (!read && !mReaderWaits)
                std::this_thread::yield();
            p.action = action;
        });
        reader.join();
        return seen;
    }
    void ReadWaits() const override { mReaderWaits = true; }

private:
    mutable std::atomic<bool> mReaderWaits{false};
};

// The pane reads one snapshot: a read forced between the halves of a publish
// sees all of it (after waiting), never the new status with the old text.
TEST(ProgressSnapshot, AReadBetweenTheHalvesOfAPublishSeesAllOfIt)
{
    HalvedPublishManager manager;
    const CFirmwareUpdateManager::Progress seen =
        manager.PublishWithAReadBetweenTheHalves(CFirmwareUpdateManager::kStatusDeviceOccupied, "Device in use");
    EXPECT_EQ(seen.status, CFirmwareUpdateManager::kStatusDeviceOccupied);
    EXPECT_STREQ(static_cast<const char*>(seen.action), "Device in use");
}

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

// One of two synthesizers refuses the restart into update mode: the other
// one is updated, but the installation is no success, since a synthesizer it
// claimed was left as it was.
TEST_F(CFirmwareUpdateManagerTest, ASynthesizerThatRefusedTheRestartIsNoSuccess)
{
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 2, 0)));
    Device& a = Plug(1, false, "DR000000001");
    Device& b = Plug(2, false, "DR000000002");
    Intercept(*b.synth, b.vendor, RestartNotMade(true));
    const std::vector<uint8_t> before = Flash(b, 128);
    Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(Logged(" ERROR: a device could not be restarted, will ignore"));
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusFinished);
    EXPECT_EQ(manager->GetNumberOfUpdatedDevices(), 1);
    EXPECT_FALSE(manager->AllUpdatesOkay());
    bus.Step(5);
    ExpectUpdated(a);
    EXPECT_EQ(Flash(b, 128), before);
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

// A package the reader refused is not written, not even the banks it read
// before the damage: the installation ends with its error before any device
// is restarted or erased. So is a package read whole whose image of a
// product lacks a pair of the system it installs (WholeSystem.h), the
// synthesizer's own product or another's: the old pair would have stayed
// beside the new ones, and the update reported done.
TEST_F(CFirmwareUpdateManagerTest, APackageNotReadWholeEndsBeforeAnythingIsTouched)
{
    ProductImageBuilder damagedLate; // two good banks, then a bank letter no image has
    damagedLate.AddBank('F', 0, ReleasePackage::ReleaseBank(0, 128))
        .AddBank('F', 1, ReleasePackage::ReleaseBank(0, 129))
        .AddChunk("X002", PatternBank(7));
    ProductImageBuilder withoutAPair; // 128/129 and 132/133: pair 130/131 missing whole
    for (int n : {0, 1, 4, 5})
        withoutAPair.AddBank('F', n, ReleasePackage::ReleaseBank(0, 128 + n), BankForm::Records);
    ProductImageBuilder whole2; // the Talvo ZN image whole
    for (int n : {0, 1})
        whole2.AddBank('F', n, ReleasePackage::ReleaseBank(0, 128 + n), BankForm::Records);
    const std::string whole = ReleasePackage::Bytes(2, 2, 0);
    const char* unread = "The firmware package could not be read.";
    const char* notWhole = "The firmware package is not whole.";
    struct Case {
        const char* name;
        std::string package;
        const char* action;
        const char* line;
    } cases[] = {
        {"cut in half", whole.substr(0, whole.size() / 2), unread, "WARNING: UNABLE TO LOAD FIRMWARE PACKAGE*****"},
        {"damaged after two banks", FirmwarePackageBuilder().AddEntry("tzn.bin", damagedLate.Bytes()).Bytes(), unread,
         "WARNING: UNABLE TO LOAD FIRMWARE PACKAGE*****"},
        {"a firmware pair missing", FirmwarePackageBuilder().AddEntry("tzn.bin", withoutAPair.Bytes()).Bytes(),
         notWhole, "The firmware package does not hold the whole firmware of Talvo ZN: bank 130 is missing; nothing "
                   "is installed"},
        {"another product's pair missing",
         FirmwarePackageBuilder()
             .AddEntry("tzn.bin", whole2.Bytes())
             .AddEntry("tzn_mirel.bin", withoutAPair.Bytes())
             .Bytes(),
         notWhole, "The firmware package does not hold the whole firmware of Talvo ZN Mirel: bank 130 is missing; "
                   "nothing is installed"},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", c.package));
        Device& d = Plug(port, false, "DR00000000" + std::to_string(port));
        ++port;
        const std::vector<uint8_t> before = Flash(d, 128);
        bus.ClearCapture();
        Start();
        ASSERT_TRUE(RunToTheEnd());
        EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusError);
        EXPECT_STREQ(manager->GetCurrentActionInfo(), c.action);
        EXPECT_FALSE(manager->AllUpdatesOkay());
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(Commands(d.id, 'U', talvo::vendor::kRestartToBootLoader), 0u);
        EXPECT_EQ(Commands(d.id, talvo::vendor::kCmdErase) + Commands(d.id, talvo::vendor::kCmdWriteFlash), 0u);
        EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal);
        EXPECT_EQ(Flash(d, 128), before);
        manager.reset();
    }
}

// A cancel while the update thread writes: the thread stops at its next safe
// point (the pair it writes finished and verified), and the manager ends only
// after it, keeping its claim until then; nothing is written after the end.
// The synthesizer, left with whole pairs and its mark erased, is updated by
// the next installation.
TEST_F(CFirmwareUpdateManagerTest, ACancelWhileWritingEndsOnlyWhenTheThreadHas)
{
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 2, 0)));
    Device& d = Plug(1, true, "DR000000001");
    const std::vector<uint8_t> before192 = Flash(d, 192);
    Intercept(*d.synth, d.vendor, [this](const platform::usb::SetupPacket& setup, std::span<uint8_t> data) {
        if (InterceptedVendor::IsBootCommand(setup, data, talvo::vendor::kCmdWriteFlash, 129))
            manager->UserWishesToCancel();
        return std::optional<platform::usb::ControlReply>();
    });
    Start(false);
    size_t atTheEnd = SIZE_MAX;
    ASSERT_TRUE(RunUntil([&] {
        if (atTheEnd == SIZE_MAX && manager->IsTerminated())
            atTheEnd = Commands(d.id, talvo::vendor::kCmdErase) + Commands(d.id, talvo::vendor::kCmdWriteFlash);
        return false;
    }) || manager->IsTerminated());
    ASSERT_NE(atTheEnd, SIZE_MAX);
    EXPECT_EQ(Commands(d.id, talvo::vendor::kCmdErase) + Commands(d.id, talvo::vendor::kCmdWriteFlash), atTheEnd);
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusCancelled);
    EXPECT_FALSE(manager->AllUpdatesOkay());
    EXPECT_TRUE(Logged("Talvo ZN ('DR000000001') was not updated completely: the update was cancelled"));
    EXPECT_EQ(Flash(d, 128), Bytes(ReleasePackage::ReleaseBank(0, 128))); // the pair being written, finished
    EXPECT_EQ(Flash(d, 192), before192);                                   // the next one not begun
    EXPECT_EQ(Flash(d, 191)[0], 0xFF);
    manager.reset();

    d.synth->SetVendorHandler(d.vendor);
    Start(false);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(manager->AllUpdatesOkay());
    bus.Step(5);
    ExpectUpdated(d);
}

// The restart into update mode answered but never made.
void RestartNeverMade(PluggedSynthesizer& d) { Intercept(*d.synth, d.vendor, RestartNotMade(false)); }

// While the manager waits for the restarts, a synthesizer it claimed back is
// pulled out and another one, in update mode, plugged into its port: the
// departed one's record is dropped, the newcomer (not found at the start) is
// neither counted as restarted nor updated under the departed one's record.
TEST_F(CFirmwareUpdateManagerTest, ADepartedSynthesizerIsDroppedAndTheNewcomerNotUpdated)
{
    Device& a = Plug(1, true, "DR000000001");
    Device& b = Plug(2, false, "DR000000002"); // still restarting while the swap happens
    RestartNeverMade(b);
    Start();
    // The wait began and `a` (already in update mode) is claimed back.
    ASSERT_TRUE(RunUntil([&] { return manager->GetState() == 5 && manager->GetCurrentStep() >= 7; }));
    EXPECT_TRUE(bus.Unplug(a.id));
    Device& c = Plug(1, true, "DR000000003");
    // It waits for `a` and `b` until it asks the user, who cancels.
    EXPECT_TRUE(RunUntil([&] { return manager->GetCurrentStatus() == Manager::kStatusAskUser; }));
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusAskUser);
    manager->UserWishesToCancel();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(Logged(" -Device left: DR000000001"));
    EXPECT_TRUE(Logged(" +Ignored a device not found at the start: DR000000003"));
    for (const Device* device : {&b, &c})
        EXPECT_EQ(Commands(device->id, talvo::vendor::kCmdErase) + Commands(device->id, talvo::vendor::kCmdWriteFlash),
                  0u)
            << device->content.info.serial;
    EXPECT_EQ(manager->GetNumberOfUpdatedDevices(), 0);
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusCancelled);
}

// A cancel while the synthesizers restart brings the ones in update mode back
// into normal operation, and says which one had not come back.
TEST_F(CFirmwareUpdateManagerTest, ACancelWhileTheSynthesizersRestartBringsThemBack)
{
    Device& a = Plug(1, false, "DR000000001");
    Device& b = Plug(2, false, "DR000000002");
    RestartNeverMade(b);
    Start();
    ASSERT_TRUE(RunUntilStatus(Manager::kStatusAskUser)); // `b` never came back
    ASSERT_EQ(a.vendor->Mode(), sim::DeviceMode::BootLoader);
    manager->UserWishesToCancel();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(manager->GetCurrentStatus(), Manager::kStatusCancelled);
    bus.Step(5);
    EXPECT_EQ(a.vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_EQ(Flash(a, 191)[0], 0); // untouched: still whole
    EXPECT_TRUE(Logged("Talvo ZN ('DR000000002') was not back from its restart when the update was cancelled; a "
                       "device left in USB Update Mode is updated by the next installation"));
}

// Between two restarts into update mode, the synthesizer in a claimed one's
// port is swapped for another one: the restart meant for the claimed one
// goes to no other synthesizer. The one that left counts as not updated.
TEST_F(CFirmwareUpdateManagerTest, ASynthesizerSwappedIntoAClaimedOnesPortIsNotRestarted)
{
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 2, 0)));
    Device& a = Plug(1, false, "DR000000001");
    Device& b = Plug(2, false, "DR000000002");
    Start();
    // The first restart (port 2's) is under way; port 1's comes next tick.
    ASSERT_TRUE(RunUntil([&] { return manager->GetState() == 4 && AtAQuietPoint(); }));
    ASSERT_TRUE(Logged(" rebooting Talvo ZN ('DR000000002').."));
    EXPECT_TRUE(bus.Unplug(a.id));
    Device& c = Plug(1, false, "DR000000003");
    // Until every thread ended: `done` never holds, so the drive answers false; the end is checked below.
    (void)RunUntil([&] {
        if (manager->GetCurrentStatus() == Manager::kStatusAskUser)
            manager->UserWishesToCancel();
        return false;
    });
    ASSERT_TRUE(manager->IsTerminated());
    EXPECT_EQ(Commands(c.id, 'U', talvo::vendor::kRestartToBootLoader), 0u) << "the newcomer was restarted";
    EXPECT_EQ(Commands(c.id, talvo::vendor::kCmdErase) + Commands(c.id, talvo::vendor::kCmdWriteFlash), 0u);
    EXPECT_EQ(c.vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_TRUE(Logged(" ERROR: the synthesizer at the port of Talvo ZN ('DR000000001') is 'DR000000003'; it is "
                       "not restarted"));
    EXPECT_FALSE(manager->AllUpdatesOkay());
    bus.Step(5);
    ExpectUpdated(b);
}

// An update that failed leaves its synthesizer in its boot loader with the
// completion mark erased, for the next installation to finish: the end of
// the installation does not start it on its half-written firmware.
TEST_F(CFirmwareUpdateManagerTest, AFailedUpdateIsNotStartedOnHalfWrittenFirmware)
{
    Device& a = Plug(1, true, "DR000000001");
    Device& b = Plug(2, true, "DR000000002");
    Intercept(*a.synth, a.vendor, Refuse(talvo::vendor::kCmdWriteFlash, 129));
    Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_FALSE(manager->AllUpdatesOkay());
    bus.Step(5);
    EXPECT_EQ(Flash(a, 191)[0], 0xFF);
    EXPECT_EQ(Commands(a.id, talvo::vendor::kCmdRunFirmware), 0u);
    EXPECT_EQ(a.vendor->Mode(), sim::DeviceMode::BootLoader);
    EXPECT_TRUE(Logged("Talvo ZN ('DR000000001') is left in USB Update Mode: its update is not complete; the next "
                       "installation updates it"));
    ExpectUpdated(b); // the other one, complete, is started
}

// Another program asks for the synthesizers at every point where the threads
// all wait: from the manager's claim to its end it is refused (the restarts
// at the end and a retry of the restarts included), and it gets them once the
// installation has ended.
TEST_F(CFirmwareUpdateManagerTest, TheClaimIsHeldFromTheFirstStepToTheEnd)
{
    struct Case {
        const char* name;
        // Else the synthesizer (its information unreadable, so it is not
        // claimed back in normal operation) never restarts, and the wait runs
        // out and, without asking, starts over.
        bool restartMade;
    } cases[] = {{"an update and the restarts at its end", true}, {"the restarts tried again", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecondClaimant other; // before the manager starts
        Device::Options options;
        options.bootLoader = false;
        options.content.info.serial = "DR000000001";
        if (!c.restartMade)
            options.flash = [](sim::FlashMemory& f) {
                const std::vector<uint8_t> erased(96, 0xFF);
                for (int bank : {129, 255}) {
                    EXPECT_TRUE(f.Load(bank, sim::flashlayout::kInfoBlockOffset, erased));
                }
            };
        Device& d = devices.emplace_back(bus, 1, options);
        bus.SetCapture(true);
        if (!c.restartMade)
            Intercept(*d.synth, d.vendor, RestartNotMade(false));
        Start(c.restartMade);
        std::vector<int> lost; // the manager's states where the other program got them
        uint64_t lastPoint = 0;
        bool claimed = false; // the manager's first claim is made
        // Until every thread ended: `done` never holds, so the drive answers false; the end is checked below.
        (void)RunUntil([&] {
            const int state = manager->GetState();
            claimed = claimed || state >= 2;
            if (AtAQuietPoint() && platform::clock::Now() != lastPoint && claimed && !manager->IsTerminated()) {
                lastPoint = platform::clock::Now();
                if (other.Claims())
                    lost.push_back(state);
            }
            if (manager->GetCurrentStatus() == Manager::kStatusAskUser)
                manager->UserWishesToCancel();
            return false;
        });
        ASSERT_TRUE(manager->IsTerminated());
        EXPECT_TRUE(lost.empty()) << "another program got the synthesizers in state " << lost.front();
        if (!c.restartMade) {
            EXPECT_TRUE(Logged("Not all devices rebooted, retrying"));
        }
        EXPECT_TRUE(other.Claims()) << "the claim was not given up at the end";
        manager.reset();
        for (platform::usb::DeviceId id : bus.Devices()) // restarted: a new id
            if (bus.Info(id) && !bus.Info(id)->isHub) {
                EXPECT_TRUE(bus.Unplug(id));
            }
        devices.clear();
    }
}

// An up-to-date synthesizer counts its whole total at once: the manager's
// total is the threads' totals, so the progress never passes it.
TEST_F(CFirmwareUpdateManagerTest, ProgressNeverPassesItsTotal)
{
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 2, 0)));
    Device::Options options;
    options.content.build = ReleasePackage::kBuild[0];
    options.content.version = ReleasePackage::kVersion[0];
    options.content.info.serial = "DR000000001";
    Device& upToDate = devices.emplace_back(bus, 1, options);
    Plug(2, true, "DR000000002");
    Start();
    uint64_t worst = 0; // the most the step ever passed the total
    ASSERT_TRUE(RunUntil([&] {
        const Manager::Progress p = manager->GetProgress();
        worst = std::max(worst, p.step > p.total ? p.step - p.total : 0);
        return false;
    }) || manager->IsTerminated());
    EXPECT_EQ(worst, 0u);
    EXPECT_TRUE(manager->AllUpdatesOkay());
    EXPECT_EQ(manager->GetCurrentStep(), manager->GetCurrentStepsTotal());
    EXPECT_EQ(Commands(upToDate.id, talvo::vendor::kCmdErase), 0u);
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

