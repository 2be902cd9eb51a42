// The application's device object on the full-stack rig: the device link
// reaches the simulated synthesizer through the real kernel driver, under
// virtual time, through detection, the switch into update mode, the task
// pictures on the display, a transfer's progress and the restart.
#include "controlcenter/device/TalvoZNDevice.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/vendor/testing/RigHarness.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Runs the device object against a simulated synthesizer and checks its state flags, progress
// reports and log together with the synthesizer's own mode, display and progress LED. The fixture
// plugs the synthesizer in, describes it in a record, prepares one picture and builds the link;
// the tests pass record and pictures to SetActiveDevice before detecting. Entering update mode has
// a fixed order: InitializeHardware restarts the synthesizer, Settle lets it return, RebuildTDO
// makes a fresh link, and the next DetectDevice completes the switch. The transfer test goes
// through that order before it reads banks.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

class Listener : public TalvoZNDeviceObjectProgressListener {
public:
    void DisplayProgress(double percent, double seconds) override { reports.push_back({percent, seconds}); }
    void DisplayProgressText(const char*, const char*) override {}
    void DisplayROMBank(int) override {}
    std::vector<std::pair<double, double>> reports;
};

class DeviceObjectRig : public ::testing::Test, public devicetest::RigHarness {
protected:
    void SetUp() override
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        const auto id = PlugSynthesizer(options);
        mRecord.mLocationID = Bus().Info(id)->locationID;
        mRecord.mSerialNumber = "DR123456789";
        mRecord.mDefinition = &kTalvoDeviceDefinitions[kProductZN];
        Settle();
        for (int i = 0; i < TalvoZNLCD::kBitmapBytes; ++i)
            mConnected.mBitmap[i] = uint8_t(i * 5 + 1);
        mConnected.mIndex = 0;
        std::strcpy(mConnected.mTaskName, "connected");
        // The list gets a copy, so the bitmap, index and task name must be filled in before this
        // line. mConnected stays behind as the reference for DisplayShowsConnected.
        mFirmwares.mScreens.push_back(new TalvoZNLCD(mConnected));
        mDevice.SetListener(&mListener);
        mDevice.RebuildTDO();
        Settle();
    }
    // Closes the link before any member is destroyed. mDevice is declared last, so it also goes
    // before the listener, pictures and record it was given.
    void TearDown() override { mDevice.GetTalvoDeviceObject()->closeDevice(); }

    bool DisplayShowsConnected()
    {
        const auto shown = vendor->Display();
        // The display's copy sets the length compared, so mBitmap must hold at least that many
        // bytes.
        return std::equal(shown.begin(), shown.end(), mConnected.mBitmap);
    }

    TalvoDeviceInstanceInfo mRecord;
    TalvoZNLCD mConnected{};
    TalvoZNFirmwares mFirmwares;
    Listener mListener;
    TalvoZNDevice mDevice;
};

TEST_F(DeviceObjectRig, DetectsSwitchesIntoUpdateModeShowsTheReadyPictureAndRestarts)
{
    mDevice.SetActiveDevice(&mRecord, &mFirmwares);
    ASSERT_EQ(mDevice.GetScreenCount(TalvoZNDevice::kConnected), 1u);
    ASSERT_TRUE(mDevice.DetectDevice());
    EXPECT_TRUE(mDevice.IsReady());
    EXPECT_STREQ(mDevice.GetFamilyName(), "Talvo ZN");
    EXPECT_EQ(mDevice.GetTalvoDeviceIndex(), kProductZN);

    // Normal operation: the device restarts into its boot loader.
    fprintf(stderr, "STEP detected\n");
    // Success here means only that the restart was requested. The old link is finished at once,
    // which is why both state flags drop while the boot stays pending.
    ASSERT_TRUE(mDevice.InitializeHardware());
    fprintf(stderr, "STEP boot sent\n");
    EXPECT_FALSE(mDevice.IsConnected());
    EXPECT_FALSE(mDevice.IsReady());
    EXPECT_TRUE(mDevice.IsBootPending());
    Settle();
    ASSERT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);

    // The device came back: a fresh link finds it in update mode.
    mDevice.RebuildTDO();
    Settle();
    fprintf(stderr, "STEP rebuilt\n");
    // This detection ends the pending boot: it finds the boot loader, clears the flag, logs the
    // switch and puts the "connected" picture on the display.
    ASSERT_TRUE(mDevice.DetectDevice());
    fprintf(stderr, "STEP in update mode\n");
    EXPECT_TRUE(mDevice.IsReady());
    EXPECT_FALSE(mDevice.IsBootPending());
    EXPECT_TRUE(log.Contains("ZN successfully booted into BIOS mode\n"));
    EXPECT_TRUE(DisplayShowsConnected());
    EXPECT_FALSE(vendor->ProgressLed());

    // Already in update mode: confirmed by the next detection.
    ASSERT_TRUE(mDevice.InitializeHardware());
    EXPECT_TRUE(log.Contains("Already in BIOS mode\n"));
    // The flag is raised even though no restart was needed, so callers can follow the same path in
    // both cases and wait for a detection to clear it.
    EXPECT_TRUE(mDevice.IsBootPending());
    ASSERT_TRUE(mDevice.DetectDevice());
    EXPECT_FALSE(mDevice.IsBootPending());
    EXPECT_TRUE(log.Contains("Talvo booted into BIOS mode\n"));

    mDevice.Reboot();
    EXPECT_FALSE(mDevice.IsReady());
    EXPECT_FALSE(mDevice.IsConnected());
    Settle();
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
}

TEST_F(DeviceObjectRig, TransfersReportPercentAcrossBanks)
{
    mDevice.SetActiveDevice(&mRecord, &mFirmwares);
    ASSERT_TRUE(mDevice.DetectDevice());
    ASSERT_TRUE(mDevice.InitializeHardware());
    Settle();
    mDevice.RebuildTDO();
    Settle();
    ASSERT_TRUE(mDevice.DetectDevice());

    // The argument is the number of transfers that share the 0 to 100 range, so each of the two
    // bank reads below is worth 50 percent.
    mDevice.PreTask(2);
    EXPECT_TRUE(vendor->ProgressLed());
    mDevice.BeginTaskScreens(TalvoZNDevice::kTaskBackup);
    std::vector<uint8_t> bank(32768);
    TalvoDeviceObject* link = mDevice.GetTalvoDeviceObject();
    ASSERT_TRUE(link->readFromFlashBank(2, bank.data(), bank.size(), true, false));
    ASSERT_FALSE(mListener.reports.empty());
    const double afterFirst = mListener.reports.back().first;
    // The last report comes at block 1023 of 1024, so one read of two ends at 1023/2048, about
    // 49.95 percent.
    EXPECT_NEAR(afterFirst, (1023.0 / 1024.0) / 2 * 100, 1e-9);
    ASSERT_TRUE(link->readFromFlashBank(3, bank.data(), bank.size(), true, false));
    EXPECT_EQ(mDevice.GetDone(), 1.0); // the second transfer began from block 0
    // One finished transfer plus 1023/1024 of the next gives about 99.95 percent; the full 100 is
    // reached in PostTask.
    EXPECT_NEAR(mListener.reports.back().first, (1.0 / 2 + (1023.0 / 1024.0) / 2) * 100, 1e-9);

    // "erasing" reports change nothing but are still passed on.
    const size_t count = mListener.reports.size();
    EXPECT_TRUE(mDevice.showProgress("erasing bank 4", 0, 0, 0));
    ASSERT_EQ(mListener.reports.size(), count + 1);
    EXPECT_EQ(mListener.reports.back().first, mListener.reports[count - 1].first);

    mDevice.PostTask();
    EXPECT_EQ(mDevice.GetPercent(), 100);
    EXPECT_FALSE(vendor->ProgressLed());

    // A device that is gone stops the transfer.
    UnplugSynthesizer();
    Settle();
    // The return value tells the link whether to go on; the same call shape with a device present
    // returned true above.
    EXPECT_FALSE(mDevice.showProgress("reading bank 1 startaddress 0000", 0, 1024, 5));
}

} // namespace
