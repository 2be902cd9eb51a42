// The installer on the full-stack rig: the real kernel driver runs on the
// simulated synthesizer (configured and streaming, as the audio server has it)
// while the pane's manager and update threads reach the synthesizer through
// the installer's own USB client, restart it into its boot loader and back.
// The rig's threads and clock run for real; every wait is in virtual time.
#include "cmake/BuildPaths.h"
#include "installer/pane/tests/PaneHarness.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "device/registry/TalvoDeviceManager.h"
#include "device/vendor/testing/RigHarness.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SynthesizerVendorCodes.h"
#include "installer/update/testing/InterceptedVendor.h"
#include "installer/manager/CFirmwareUpdateManager.h"
#include "platform/carbon/Multiprocessing.h"
#include "platform/system/FileRoot.h"
#include "sim/talvo/FlashContent.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>

using namespace installer;
using namespace installer::test;
using namespace talvo::test;

namespace {

const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";
const std::string kDeviceLog = kCommon + "Firmwareupdate Talvo ZN (DR000000001).txt";
constexpr uint32_t kDIBOffset = sim::flashlayout::kInfoBlockOffset;
constexpr uint32_t kVirtualLimitMs = 600'000;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
uint16_t BurnCounter(const std::vector<uint8_t>& dib) { return uint16_t(dib[79] << 8 | dib[80]); }

using installer::test::InterceptedVendor;

// The restart into the boot loader refused (stalled) or answered without
// restarting.
auto RestartNotDone(bool refused)
{
    return [refused](std::shared_ptr<sim::VendorProtocol> inner) {
        return std::make_shared<InterceptedVendor>(inner, installer::test::RestartNotMade(refused));
    };
}

// Programming one bank refused by the boot loader.
auto BankWriteRefused(int bank)
{
    return [bank](std::shared_ptr<sim::VendorProtocol> inner) {
        return std::make_shared<InterceptedVendor>(inner, installer::test::Refuse(talvo::vendor::kCmdWriteFlash, bank));
    };
}

// Synthesizers on the rig: old firmware, their user ROM pair 0 (banks 192,
// 193) holding the user's data. The first is the rig's own, on port 1.
class SynthesizersOnTheRig : public devicetest::RigHarness {
public:
    static inline const std::string kUserBank = std::string(32768, char(0x5C));

    // `wrap` may put a handler of its own before the vendor protocol.
    using Wrap = std::function<std::shared_ptr<sim::VendorRequestHandler>(std::shared_ptr<sim::VendorProtocol>)>;
    void PlugOldFirmware(bool bootLoader = false, const Wrap& wrap = {})
    {
        vendor = sim::VendorProtocol::Install(rig.Synth(), Options(bootLoader));
        vendor->WithFlash([](sim::FlashMemory& f) {
            Fill(f, "DR000000001");
            return true;
        });
        if (wrap)
            rig.Synth().SetVendorHandler(wrap(vendor));
        rig.PlugSynthesizer(1);
        Run(50);
    }
    // Another synthesizer on `port`; its vendor protocol.
    std::shared_ptr<sim::VendorProtocol> PlugAnother(uint8_t port, const std::string& serial, bool bootLoader)
    {
        auto synth = std::make_shared<sim::Synthesizer>();
        auto protocol = sim::VendorProtocol::Install(*synth, Options(bootLoader));
        protocol->WithFlash([&](sim::FlashMemory& f) {
            Fill(f, serial);
            return true;
        });
        EXPECT_NE(rig.Plug(synth, kMorvexVendorID, kTalvoZNProductID, port), 0u);
        return protocol;
    }

    static std::vector<uint8_t> Flash(sim::VendorProtocol& v, int bank, uint32_t offset = 0, size_t n = 32768)
    {
        std::vector<uint8_t> out(n);
        v.WithFlash([&](sim::FlashMemory& f) { return f.Read(bank, offset, out); });
        return out;
    }
    std::vector<uint8_t> Flash(int bank, uint32_t offset = 0, size_t n = 32768)
    {
        return Flash(*vendor, bank, offset, n);
    }

    // The package's banks written, the user's pair kept, both information
    // block copies alike with the serial number and the burn counter given,
    // the update marked complete.
    static void ExpectFlashUpdated(sim::VendorProtocol& v, uint16_t burnCounterNow,
                                  const std::string& serial = "DR000000001")
    {
        SCOPED_TRACE(serial);
        for (int bank : {128, 194, 195})
            EXPECT_EQ(Flash(v, bank), Bytes(ReleasePackage::ReleaseBank(0, bank))) << bank;
        const std::vector<uint8_t> bank129 = Flash(v, 129);
        const std::vector<uint8_t> packaged = Bytes(ReleasePackage::ReleaseBank(0, 129));
        EXPECT_TRUE(std::equal(bank129.begin(), bank129.begin() + kDIBOffset, packaged.begin()));
        for (int bank : {192, 193})
            EXPECT_EQ(Flash(v, bank), Bytes(kUserBank)) << bank;
        const std::vector<uint8_t> dibB = Flash(v, 255, kDIBOffset, 96);
        EXPECT_EQ(std::vector<uint8_t>(bank129.begin() + kDIBOffset, bank129.end()), dibB);
        EXPECT_EQ(BurnCounter(dibB), burnCounterNow);
        sim::InformationBlock info;
        info.serial = serial;
        const auto expected = info.Bytes();
        EXPECT_TRUE(std::equal(expected.begin() + 64, expected.begin() + 75, dibB.begin() + 64)); // serial number
        EXPECT_EQ(Flash(v, 191, 0, 1)[0], 0);
    }
    // The same for the rig's synthesizer, back in normal operation with the
    // kernel driver started on it again.
    void ExpectUpdated(uint16_t burnCounterNow)
    {
        ExpectFlashUpdated(*vendor, burnCounterNow);
        EXPECT_TRUE(rig.RunUntil(
            [&] { return vendor->Mode() == sim::DeviceMode::Normal && rig.DriverStarted(rig.SynthId()); }, 5000));
    }

private:
    static sim::VendorOptions Options(bool bootLoader)
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = bootLoader;
        return options;
    }
    static void Fill(sim::FlashMemory& f, const std::string& serial)
    {
        sim::FactoryContent content;
        content.info.serial = serial;
        content.info.signature = sim::FlshSignature("20090203040506", 1u << 0);
        content.WriteTo(f);
        for (int bank : {192, 193}) {
            EXPECT_TRUE(f.Load(bank, 0, std::span(reinterpret_cast<const uint8_t*>(kUserBank.data()), kUserBank.size())));
        }
    }
};

class TalvoFlasherRigTest : public ::testing::Test, public SynthesizersOnTheRig, public PaneSession {
protected:
    void SetUp() override
    {
        PlaceBundle(TALVO_FLASHER_BUNDLE_DIR, "");
        // F000, F001, P064-P067: firmware pair 128/129, ROM pairs 192/193 (the
        // user's) and 194/195.
        ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 4, 0)));
    }

    // Runs the rig, serving the Installer's main loop, until `done` holds.
    bool Drive(const std::function<bool()>& done, uint32_t limitMs = kVirtualLimitMs)
    {
        return rig.RunUntil(
            [&] {
                Serve();
                return done();
            },
            limitMs);
    }
    bool Ended() { return Pane()->PollingEnded() && installer.NextEnabled(); }
};

TEST_F(TalvoFlasherRigTest, UpdatesTheStreamingSynthesizer)
{
    PlugOldFirmware();
    ASSERT_TRUE(rig.DriverStarted(synthId));
    const uint16_t burnCounter = BurnCounter(Flash(255, kDIBOffset, 96));

    ASSERT_TRUE(installer.Load(kBundlePath)) << installer.Error();
    installer.Enter(InstallerDirectionForward);
    ASSERT_TRUE(Drive([&] { return Ended(); }));
    EXPECT_TRUE(Shown("StatusUpdating"));
    EXPECT_EQ(Pane()->uiHeadlineText.stringValue(), Text("StatusFinished"));
    EXPECT_EQ(Pane()->uiTimeLeftText.stringValue(), "Finished updating");
    EXPECT_TRUE(installer.Continue());
    ExpectUpdated(burnCounter + 1);
    const std::string log = root.ReadFile(kDeviceLog);
    EXPECT_NE(log.find("Finishing Update\r\n"), std::string::npos);
    // User pair 0 kept: its letter ends the signature line.
    EXPECT_NE(log.find("signature: detected: " + std::string(25, '.') + "A\r\n"), std::string::npos);
}

// Pulled out mid-update: "Update not successful." and the device's log ends
// in its "ERR:" lines. Plugged in again with EXIT held (its boot loader runs)
// and the page entered again, it is updated completely.
TEST_F(TalvoFlasherRigTest, UnpluggedMidUpdateThenUpdatedOnTheNextRun)
{
    PlugOldFirmware();
    const uint16_t burnCounter = BurnCounter(Flash(255, kDIBOffset, 96));
    ASSERT_TRUE(installer.Load(kBundlePath)) << installer.Error();
    installer.Enter(InstallerDirectionForward);
    const std::vector<uint8_t> first = Bytes(ReleasePackage::ReleaseBank(0, 128));
    ASSERT_TRUE(Drive([&] { return Flash(128) == first; }));
    EXPECT_TRUE(rig.Unplug(rig.SynthId()));
    ASSERT_TRUE(Drive([&] { return Ended(); }));
    EXPECT_EQ(Pane()->uiHeadlineText.stringValue(), Text("StatusFinishedErr"));
    EXPECT_EQ(Pane()->uiTimeLeftText.stringValue(), "Update not successful.");
    EXPECT_TRUE(installer.Continue());
    // The log's last lines: the failure, then the statistics.
    std::string log = root.ReadFile(kDeviceLog);
    const size_t fatal = log.rfind("ERR: Firmware could not be written (fatal error state)\r\n");
    ASSERT_NE(fatal, std::string::npos) << log;
    EXPECT_EQ(log.find("Finishing Update"), std::string::npos);
    EXPECT_EQ(log.find("ERR:", fatal + 4), std::string::npos);
    EXPECT_EQ(log.substr(log.find("\r\n", fatal) + 2, 15), "IO Statistics:\r");
    EXPECT_EQ(Flash(191, 0, 1)[0], 0xFF);

    ASSERT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    PlugSynthesizerAgain();
    installer.Enter(InstallerDirectionForward);
    ASSERT_TRUE(Drive([&] { return Ended(); }));
    EXPECT_EQ(Pane()->uiHeadlineText.stringValue(), Text("StatusFinished"));
    EXPECT_TRUE(installer.Continue());
    log = root.ReadFile(kDeviceLog);
    EXPECT_NE(log.find("INFO: Talvo last update failed"), std::string::npos);
    EXPECT_NE(log.find("Finishing Update\r\n"), std::string::npos);
    // Its copy A went with the cut-off pair 128/129; raised once per run.
    EXPECT_NE(log.find("WARN: DIB 129 erased, applying DIB 255\r\n"), std::string::npos);
    ExpectUpdated(burnCounter + 2);
}

// The manager has ended and its thread (and every update thread) is gone:
// its log is no longer written.
bool Ended(const CFirmwareUpdateManager& manager)
{
    return manager.IsTerminated() && platform::mp::test::RunningTasks() == 0;
}

// A second program that owns the devices, in a process of its own: forked
// before any thread of the test starts, it claims the registry below the
// test's root when told, and gives the claim up when told.
class SecondOwner {
public:
    SecondOwner()
    {
        if (::pipe(mToChild) != 0 || ::pipe(mToParent) != 0)
            return;
        mPid = ::fork();
        if (mPid == 0)
            ::_exit(RunChild());
        ::close(mToChild[0]);
        ::close(mToParent[1]);
    }
    ~SecondOwner() { End(); }

    // Claims the devices as "Talvo Control Center"; true once it owns them.
    bool Claim(const std::string& root)
    {
        if (mPid <= 0 || !WriteAll(mToChild[1], root + "\n"))
            return false;
        char answer = 0;
        return ::read(mToParent[0], &answer, 1) == 1 && answer == 'c';
    }
    // Gives the claim up and ends; its exit code (0: clean).
    int End()
    {
        if (mPid <= 0)
            return -1;
        ::close(mToChild[1]); // end of input: the child lets go
        int status = 0;
        ::waitpid(mPid, &status, 0);
        ::close(mToParent[0]);
        mPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static bool WriteAll(int fd, const std::string& text)
    {
        return ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    }
    int RunChild()
    {
        ::close(mToChild[1]);
        ::close(mToParent[0]);
        std::string root;
        char c = 0;
        while (::read(mToChild[0], &c, 1) == 1 && c != '\n')
            root.push_back(c);
        if (root.empty())
            return 1;
        platform::fs::SetRoot(root);
        int code = 0;
        {
            TalvoDeviceManager registry;
            const bool owner = registry.Initialize("Talvo Control Center", "1.0") && registry.IsMaster();
            const char answer = owner ? 'c' : 'f';
            if (::write(mToParent[1], &answer, 1) != 1 || !owner)
                code = 2;
            while (::read(mToChild[0], &c, 1) == 1) {
            }
        } // gives up the claim
        return code;
    }

    int mToChild[2] = {-1, -1};
    int mToParent[2] = {-1, -1};
    pid_t mPid = -1;
};

// The manager finds the devices owned by another process: status 11, asking
// the user; Retry once that process is gone claims them and updates.
TEST(FirmwareUpdateManagerRigTest, ForkedSecondOwnerGivesInUseThenRetrySucceeds)
{
    SecondOwner other; // before the rig's threads
    SynthesizersOnTheRig rig;
    ASSERT_TRUE(rig.root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 4, 0)));
    rig.PlugOldFirmware(true);
    const uint16_t burnCounter = BurnCounter(rig.Flash(255, kDIBOffset, 96));
    ASSERT_TRUE(other.Claim(platform::fs::Root()));

    CFirmwareUpdateManager manager(true);
    ASSERT_TRUE(manager.Start(true));
    ASSERT_TRUE(rig.rig.RunUntil(
        [&] { return manager.GetCurrentStatus() == CFirmwareUpdateManager::kStatusDeviceOccupied; }, 60'000));
    EXPECT_STREQ(manager.GetCurrentActionInfo(), "Device in use");
    rig.rig.Run(3000); // it waits for the answer
    EXPECT_EQ(manager.GetState(), 9);
    EXPECT_FALSE(manager.IsTerminated());

    EXPECT_EQ(other.End(), 0);
    manager.UserWishesToRetry();
    ASSERT_TRUE(rig.rig.RunUntil([&] { return Ended(manager); }, kVirtualLimitMs));
    EXPECT_EQ(manager.GetCurrentStatus(), CFirmwareUpdateManager::kStatusFinished);
    EXPECT_TRUE(manager.AllUpdatesOkay());
    rig.ExpectUpdated(burnCounter + 1);
}

// Three synthesizers at once, one already in update mode (claimed as it is,
// never restarted), each on its own update thread.
TEST(FirmwareUpdateManagerRigTest, ThreeSynthesizersAreUpdatedTogether)
{
    SynthesizersOnTheRig rig;
    ASSERT_TRUE(rig.root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 4, 0)));
    rig.PlugOldFirmware();
    const auto second = rig.PlugAnother(2, "DR000000002", false);
    const auto third = rig.PlugAnother(3, "DR000000003", true);
    rig.Settle();

    CFirmwareUpdateManager manager(true);
    ASSERT_TRUE(manager.Start(true));
    ASSERT_TRUE(rig.rig.RunUntil([&] { return Ended(manager); }, kVirtualLimitMs));
    EXPECT_EQ(manager.GetCurrentStatus(), CFirmwareUpdateManager::kStatusFinished);
    EXPECT_TRUE(manager.AllUpdatesOkay());
    EXPECT_EQ(manager.GetNumberOfUpdatedDevices(), 3);
    const auto& log = manager.GetLog();
    for (const char* line : {"Returning device (already in BIOS mode):Talvo ZN", "Updating 3 Talvo ZN"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    rig.ExpectUpdated(2);
    SynthesizersOnTheRig::ExpectFlashUpdated(*second, 2, "DR000000002");
    SynthesizersOnTheRig::ExpectFlashUpdated(*third, 2, "DR000000003");
    EXPECT_TRUE(rig.rig.RunUntil(
        [&] { return second->Mode() == sim::DeviceMode::Normal && third->Mode() == sim::DeviceMode::Normal; }, 5000));
    EXPECT_EQ(rig.rig.DriverCount(), 3u);
}

bool Logged(const CFirmwareUpdateManager& manager, const std::string& line)
{
    const auto& log = manager.GetLog();
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The restart into update mode refused: the device is left out and, with no
// other, the manager ends with status 12 (nothing to update) and nothing
// written.
TEST(FirmwareUpdateManagerRigTest, ARefusedRestartLeavesTheDeviceOut)
{
    SynthesizersOnTheRig rig;
    ASSERT_TRUE(rig.root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 4, 0)));
    rig.PlugOldFirmware(false, RestartNotDone(true));
    const std::vector<uint8_t> before = rig.Flash(128);

    CFirmwareUpdateManager manager(true);
    ASSERT_TRUE(manager.Start(true));
    ASSERT_TRUE(rig.rig.RunUntil([&] { return Ended(manager); }, 120'000));
    EXPECT_TRUE(Logged(manager, " ERROR: a device could not be restarted, will ignore"));
    EXPECT_EQ(manager.GetCurrentStatus(), CFirmwareUpdateManager::kStatusNoDevice);
    EXPECT_EQ(manager.GetNumberOfUpdatedDevices(), 0);
    EXPECT_EQ(rig.vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_EQ(rig.Flash(128), before);
    EXPECT_TRUE(rig.rig.DriverStarted(rig.rig.SynthId()));
}

// The restart answered but never made: the device does not come back in
// update mode; 30 s later the manager gives up and asks the user; Cancel
// ends with 14.
TEST(FirmwareUpdateManagerRigTest, ADeviceThatDoesNotRestartTimesOutAfter30Seconds)
{
    SynthesizersOnTheRig rig;
    ASSERT_TRUE(rig.root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 4, 0)));
    rig.PlugOldFirmware(false, RestartNotDone(false));

    CFirmwareUpdateManager manager(true);
    ASSERT_TRUE(manager.Start(true));
    // From the first tick of the wait for the restarts.
    uint64_t waitFrom = 0;
    ASSERT_TRUE(rig.rig.RunUntil(
        [&] {
            const int32_t status = manager.GetCurrentStatus();
            if (!waitFrom && status == CFirmwareUpdateManager::kStatusTalkingTo)
                waitFrom = rig.rig.Now();
            return status == CFirmwareUpdateManager::kStatusAskUser;
        },
        120'000));
    ASSERT_NE(waitFrom, 0u);
    const uint64_t waited = rig.rig.Now() - waitFrom;
    EXPECT_GE(waited, 29 * platform::clock::kNsPerSec);
    EXPECT_LE(waited, 32 * platform::clock::kNsPerSec);
    EXPECT_STREQ(manager.GetCurrentActionInfo(), "Devices could not be rebooted");

    manager.UserWishesToCancel();
    ASSERT_TRUE(rig.rig.RunUntil([&] { return Ended(manager); }, 10'000));
    EXPECT_EQ(manager.GetCurrentStatus(), CFirmwareUpdateManager::kStatusCancelled);
    EXPECT_FALSE(manager.AllUpdatesOkay());
    EXPECT_TRUE(Logged(manager, "Not all devices rebooted, giving up"));
}

// An update that fails after its completion mark was erased leaves the device
// in its boot loader, its firmware half written: the end of the installation
// does not start it, the next installation finishes it.
TEST(FirmwareUpdateManagerRigTest, ADeviceWithItsMarkErasedIsLeftInUpdateModeAtTheEnd)
{
    SynthesizersOnTheRig rig;
    ASSERT_TRUE(rig.root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 4, 0)));
    rig.PlugOldFirmware(false, BankWriteRefused(194));

    CFirmwareUpdateManager manager(true);
    ASSERT_TRUE(manager.Start(true));
    ASSERT_TRUE(rig.rig.RunUntil([&] { return Ended(manager); }, kVirtualLimitMs));
    EXPECT_EQ(manager.GetCurrentStatus(), CFirmwareUpdateManager::kStatusFinished);
    EXPECT_FALSE(manager.AllUpdatesOkay());
    const std::string log = rig.root.ReadFile(kDeviceLog);
    EXPECT_NE(log.find("ERR: ROM Banks could not be written (fatal error state)\r\n"), std::string::npos);
    EXPECT_EQ(rig.Flash(191, 0, 1)[0], 0xFF); // never marked complete
    EXPECT_TRUE(Logged(manager, std::string("Talvo ZN ('DR000000001") +
                                    "') is left in USB Update Mode: its update is not complete; the next installation "
                                    "updates it"));
    EXPECT_FALSE(rig.rig.RunUntil([&] { return rig.vendor->Mode() == sim::DeviceMode::Normal; }, 5000));
}

// An update that fails before anything was erased leaves the device whole, in
// its boot loader: at its end the manager restarts it into normal operation,
// where the kernel driver takes it again.
TEST(FirmwareUpdateManagerRigTest, AWholeDeviceLeftInUpdateModeIsRestartedAtTheEnd)
{
    SynthesizersOnTheRig rig;
    ASSERT_TRUE(rig.root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 4, 0)));
    rig.PlugOldFirmware(false, [](std::shared_ptr<sim::VendorProtocol> inner) {
        return std::make_shared<InterceptedVendor>(inner, installer::test::Refuse(talvo::vendor::kCmdErase, 190 - 128));
    });

    CFirmwareUpdateManager manager(true);
    ASSERT_TRUE(manager.Start(true));
    ASSERT_TRUE(rig.rig.RunUntil([&] { return Ended(manager); }, kVirtualLimitMs));
    EXPECT_FALSE(manager.AllUpdatesOkay());
    const std::string log = rig.root.ReadFile(kDeviceLog);
    EXPECT_NE(log.find("ERR: The completion mark could not be erased (fatal error state)\r\n"), std::string::npos);
    EXPECT_EQ(rig.Flash(191, 0, 1)[0], 0); // still marked complete: whole
    EXPECT_TRUE(rig.rig.RunUntil(
        [&] { return rig.vendor->Mode() == sim::DeviceMode::Normal && rig.rig.DriverStarted(rig.rig.SynthId()); },
        5000));
}

} // namespace
