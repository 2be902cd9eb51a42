// The firmware update manager on its own thread against simulated
// synthesizers on the simulated bus, through the device registry's installer
// build. The virtual clock moves only while every thread waits on it.
#include "installer/manager/CFirmwareUpdateManager.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "device/registry/TalvoDeviceManager.h"
#include "device/vendor/testing/InstallerHarness.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "installer/update/testing/PluggedSynthesizer.h"
#include "installer/update/testing/ThreadClock.h"
#include "platform/carbon/Power.h"
#include "sim/talvo/FlashContent.h"

#include <gtest/gtest.h>

#include <deque>
#include <span>

using namespace installer;
using namespace talvo::test;
using platform::usb::CapturedTransfer;

namespace {

const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";
using Manager = CFirmwareUpdateManager;

// The manager with its device list reachable.
class ListingManager : public CFirmwareUpdateManager {
public:
    using CFirmwareUpdateManager::CFirmwareUpdateManager;
    void AddThread(FirmwareUpdateThread* thread) { mUpdateThreads.push_back(thread); }
    void List() { UpdateDeviceListString(); }
};

class CFirmwareUpdateManagerTest : public ::testing::Test, public devicetest::InstallerHarness {
protected:
    using Device = installer::test::PluggedSynthesizer;

    void SetUp() override
    {
        platform::clock::SetSleepAdvances(false);
        ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 2)));
    }
    void TearDown() override
    {
        manager.reset();
        ExpectNothingLeaked();
    }

    Device& Plug(uint8_t port, bool bootLoader, const std::string& serial)
    {
        Device::Options options;
        options.bootLoader = bootLoader;
        options.content.info.serial = serial;
        Device& d = devices.emplace_back(bus, port, options);
        bus.SetCapture(true);
        return d;
    }

    void Start(bool askUser = true)
    {
        manager = std::make_unique<Manager>(askUser);
        ASSERT_TRUE(manager->Start(true));
    }
    // Runs the threads until `done` holds (or every thread ended).
    bool RunUntil(const std::function<bool()>& done = {})
    {
        return installer::test::DriveTasks(done, [this] { bus.Step(1); });
    }
    bool RunUntilStatus(int32_t status)
    {
        return RunUntil([&] { return manager->GetCurrentStatus() == status; });
    }
    void RunFor(uint64_t ms)
    {
        const uint64_t until = platform::clock::Now() + ms * platform::clock::kNsPerMs;
        RunUntil([&] { return platform::clock::Now() >= until; });
    }
    bool RunToTheEnd() { return RunUntil() && manager->IsTerminated(); }

    size_t Commands(platform::usb::DeviceId id, uint8_t code, uint16_t index = talvo::vendor::kBootCommand) const
    {
        const std::vector<CapturedTransfer> captured = bus.Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [&](const CapturedTransfer& t) {
            return t.device == id && t.setup.bmRequestType == talvo::vendor::kOutRequestType &&
                   t.setup.wIndex == index && !t.data.empty() && t.data[0] == code;
        }));
    }
    static std::vector<uint8_t> Flash(const Device& d, int bank) { return d.Flash(bank); }
    static std::vector<uint8_t> Bytes(const std::string& s) { return Device::Bytes(s); }
    bool Logged(const std::string& line) const
    {
        const auto& log = manager->GetLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    void ExpectUpdated(const Device& d)
    {
        EXPECT_EQ(Flash(d, 128), Bytes(ReleasePackage::ReleaseBank(0, 128))) << d.content.info.serial;
        EXPECT_EQ(Flash(d, 192), Bytes(ReleasePackage::ReleaseBank(0, 192))) << d.content.info.serial;
        EXPECT_EQ(Flash(d, 191)[0], 0) << d.content.info.serial;
        EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal) << d.content.info.serial;
    }

    std::deque<Device> devices;
    std::unique_ptr<Manager> manager;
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

namespace {

// Power cut, or the cable pulled, at each phase of an update from the
// installer pane (its manager and update thread): the synthesizer comes back
// in its boot loader, or running a whole image, the cut update never reads
// as success, and a second update succeeds.
struct UpdateCut {
    const char* phase;
    uint8_t command; // 'e' erase (second byte: the pair below 128), 'w' write (the bank)
    int bank;
    int occurrence; // 1: the first such command
    bool losePower;
};

class UpdateCutSweep : public CFirmwareUpdateManagerTest, public ::testing::WithParamInterface<UpdateCut> {};

TEST_P(UpdateCutSweep, ComesBackInUpdateModeOrWholeAndUpdatesAgain)
{
    const UpdateCut cut = GetParam();
    Device& d = Plug(1, true, "DR000000001");
    const std::vector<uint8_t> before128 = Flash(d, 128), before192 = Flash(d, 192);
    int seen = 0;
    d.vendor->CutWhen(
        [cut, seen](std::span<const uint8_t> c) mutable {
            const int bank = cut.command == 'e' ? c[1] & 0x7E : c[1];
            return c.size() >= 2 && c[0] == cut.command && bank == cut.bank && ++seen == cut.occurrence;
        },
        cut.losePower);
    bool pulled = false;
    Start(false);
    const bool ended = RunUntil([&] {
        if (!pulled && d.vendor->CutTripped()) {
            pulled = bus.Unplug(d.id); // at once after a power cut too: the device is gone
        }
        return manager->IsTerminated();
    });
    ASSERT_TRUE(pulled) << cut.phase;
    ASSERT_TRUE(ended && manager->IsTerminated())
        << cut.phase << ": ended " << ended << ", state " << manager->GetState() << ", status "
        << manager->GetCurrentStatus() << ", now " << platform::clock::Now();
    EXPECT_FALSE(manager->AllUpdatesOkay()) << cut.phase;
    manager.reset();

    // Back: switched on again after a power cut, plugged in again.
    if (cut.losePower)
        d.vendor->PowerUp(*d.synth);
    d.id = bus.Plug(d.synth, bus.RootHub(), 1);
    bus.Step(5);
    const bool marked = Flash(d, 191)[0] == 0;
    const bool whole = marked && ((Flash(d, 128) == Bytes(ReleasePackage::ReleaseBank(0, 128)) &&
                                   Flash(d, 192) == Bytes(ReleasePackage::ReleaseBank(0, 192))) ||
                                  (Flash(d, 128) == before128 && Flash(d, 192) == before192));
    EXPECT_TRUE(d.vendor->Mode() == sim::DeviceMode::BootLoader || whole) << cut.phase;

    Start(false);
    ASSERT_TRUE(RunToTheEnd()) << cut.phase;
    EXPECT_TRUE(manager->AllUpdatesOkay()) << cut.phase;
    bus.Step(5);
    ExpectUpdated(d);
    // Switched off and on: it runs the new image.
    bus.Unplug(d.id);
    d.vendor->PowerUp(*d.synth);
    EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal) << cut.phase;
}

// Each phase once: the mark's pair erased, the information copy B (its
// erase and write), a firmware pair and a ROM pair written, the completion
// mark written; the cable where the device finishes the command but the
// host stops, never at the last command.
INSTANTIATE_TEST_SUITE_P(
    EachPhase, UpdateCutSweep,
    ::testing::Values(UpdateCut{"power: erasing the mark's pair", 'e', 62, 1, true},
                      UpdateCut{"cable: erasing the information copy's pair", 'e', 126, 1, false},
                      UpdateCut{"power: writing the information copy", 'w', 255, 1, true},
                      UpdateCut{"cable: writing the first firmware pair", 'w', 128, 1, false},
                      UpdateCut{"power: writing a ROM pair", 'w', 193, 1, true},
                      UpdateCut{"power: writing the completion mark", 'w', 191, 1, true}));

} // namespace
