// End to end: the fake Installer loads the TalvoFlasher bundle, enters its
// page and the pane updates the simulated synthesizer on the simulated bus
// through its own manager, update threads and USB client.
#include "cmake/BuildPaths.h"
#include "installer/pane/tests/PaneHarness.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "installer/update/testing/PluggedSynthesizer.h"
#include "installer/usbclient/testing/SimulatedUsb.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/VendorProtocol.h"

#include <gtest/gtest.h>

using namespace installer;
using namespace installer::test;
using namespace talvo::test;

namespace {

const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";

// The base order matters: bases are destroyed in reverse, so the installer and its page go before
// the simulated bus they talk to. A test calls Plug, loads the bundle, enters the page and then
// calls Drive, which moves the clock and, through OnAdvance, the bus until Ended holds.
class TalvoFlasherBundleTest : public ::testing::Test, public installer::test::SimulatedUsb, public PaneHarness {
protected:
    void SetUp() override
    {
        platform::clock::SetSleepAdvances(false);
        PlaceBundle(TALVO_FLASHER_BUNDLE_DIR, "");
        // The firmware package has to be in place before a page is entered. A failed write ends
        // SetUp fatally, so the test body does not run.
        ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 2)));
    }
    // Ties bus time to clock time: the harness calls this after each move of the clock, so the
    // device makes progress only while a Drive is running.
    void OnAdvance() override { bus.Step(1); }

    // Keeps shared handles to the device's parts, so a test can still read its mode and plug it in
    // again after it has left the bus.
    void Plug(bool bootLoader)
    {
        PluggedSynthesizer::Options options;
        options.bootLoader = bootLoader;
        device = std::make_unique<PluggedSynthesizer>(bus, 1, options);
        synth = device->synth;
        vendor = device->vendor;
        id = device->id;
    }
    // The default length is a whole bank of 32768 bytes. Comparing vectors also compares their
    // sizes, so the expected bank must have that length too.
    std::vector<uint8_t> Flash(int bank, size_t n = 32768) { return device->Flash(bank, 0, n); }
    static std::vector<uint8_t> Bytes(const std::string& s) { return PluggedSynthesizer::Bytes(s); }
    // Goes by what is on the bus now rather than by id, which Plug stored and which is out of date
    // once the device has restarted under another identity.
    void UnplugSynthesizer()
    {
        for (platform::usb::DeviceId device : bus.Devices())
            if (device != bus.RootHub()) {
                EXPECT_TRUE(bus.Unplug(device));
            }
    }
    // Needs a loaded pane. Both conditions must hold, so a test goes on only when polling is over
    // and the user could leave the page.
    bool Ended() { return Pane()->PollingEnded() && installer.NextEnabled(); }

    std::unique_ptr<PluggedSynthesizer> device;
    std::shared_ptr<sim::Synthesizer> synth;
    std::shared_ptr<sim::VendorProtocol> vendor;
    platform::usb::DeviceId id = 0;
};

TEST_F(TalvoFlasherBundleTest, BundleExportsOnlyTheEntry)
{
    ASSERT_TRUE(installer.Load(kBundlePath)) << installer.Error();
    EXPECT_EQ(Pane()->title(), "Firmware Update");
}

TEST_F(TalvoFlasherBundleTest, UpdatesTheSynthesizerFoundInNormalOperation)
{
    Plug(false);
    ASSERT_TRUE(installer.Load(kBundlePath)) << installer.Error();
    installer.Enter(InstallerDirectionForward);
    ASSERT_TRUE(Drive([&] { return Ended(); }));
    EXPECT_EQ(Pane()->uiHeadlineText.stringValue(), Text("StatusFinished"));
    EXPECT_EQ(Pane()->uiTimeLeftText.stringValue(), "Finished updating");
    // This headline has been replaced by now; Shown finds it in the set that Serve collected
    // during the drive.
    EXPECT_TRUE(Shown("StatusUpdating"));
    EXPECT_TRUE(installer.Continue());
    // The drive is over and no longer steps the bus, so the test steps it by hand before reading
    // the device's mode.
    bus.Step(5);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    for (int bank : {128, 192, 193, 244})
        EXPECT_EQ(Flash(bank), Bytes(ReleasePackage::ReleaseBank(0, bank))) << bank;
    // First byte of the completion mark: 0 after a finished update, 0xFF while it is still erased.
    EXPECT_EQ(Flash(191, 1)[0], 0);
    const std::string log = root.ReadFile(kCommon + "Firmwareupdate Talvo ZN (DR000000001).txt");
    EXPECT_NE(log.find("Finishing Update\r\n"), std::string::npos);
    EXPECT_NE(root.ReadFile(kCommon + "Talvo Flasher Log.txt").find("Updates are finished, catching threads\r\n"), std::string::npos);
}

// Pulled out mid-update: the page ends "Update not successful."; plugged in
// again with EXIT held and the page entered again, the device is updated
// completely.
TEST_F(TalvoFlasherBundleTest, UnpluggedMidUpdateThenUpdatedOnTheNextRun)
{
    Plug(false);
    ASSERT_TRUE(installer.Load(kBundlePath)) << installer.Error();
    installer.Enter(InstallerDirectionForward);
    // Out once the first firmware bank is written.
    const std::vector<uint8_t> first = Bytes(ReleasePackage::ReleaseBank(0, 128));
    // Drive tests this after serving the main loop, so it stops soon after the bank matches, with
    // the update still running.
    ASSERT_TRUE(Drive([&] { return Flash(128) == first; }));
    EXPECT_TRUE(Shown("StatusUpdating"));
    UnplugSynthesizer(); // under the identity it restarted with
    ASSERT_TRUE(Drive([&] { return Ended(); }));
    EXPECT_EQ(Pane()->uiHeadlineText.stringValue(), Text("StatusFinishedErr"));
    EXPECT_EQ(Pane()->uiTimeLeftText.stringValue(), "Update not successful.");
    EXPECT_TRUE(installer.Continue());
    const std::string deviceLog = kCommon + "Firmwareupdate Talvo ZN (DR000000001).txt";
    std::string log = root.ReadFile(deviceLog);
    EXPECT_NE(log.find("(fatal error state)\r\n"), std::string::npos);
    EXPECT_EQ(log.find("Finishing Update"), std::string::npos);
    EXPECT_EQ(Flash(191, 1)[0], 0xFF); // the completion mark stays erased

    // EXIT held while plugging in: the boot loader runs.
    ASSERT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    // Plugs in the same synthesizer object instead of calling Plug, which would build a new one:
    // the partly written flash must carry over into the second run.
    id = bus.Plug(synth, bus.RootHub(), 1);
    installer.Enter(InstallerDirectionForward);
    ASSERT_TRUE(Drive([&] { return Ended(); }));
    // Reads the current headline, because the set behind Shown is not cleared between the two
    // runs.
    EXPECT_EQ(Pane()->uiHeadlineText.stringValue(), Text("StatusFinished"));
    EXPECT_TRUE(installer.Continue());
    // The string is a copy from the first run, so the file has to be read again.
    log = root.ReadFile(deviceLog);
    EXPECT_NE(log.find("INFO: Talvo last update failed"), std::string::npos);
    EXPECT_NE(log.find("Finishing Update\r\n"), std::string::npos);
    EXPECT_EQ(Flash(191, 1)[0], 0);
    for (int bank : {128, 129 - 1, 192, 252})
        EXPECT_EQ(Flash(bank), Bytes(ReleasePackage::ReleaseBank(0, bank))) << bank;
}

} // namespace
