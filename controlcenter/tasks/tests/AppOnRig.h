#pragma once
// Test setting: the Control Center application, booted from its committed
// bundle below a temporary root, with a synthesizer on the full-stack rig
// chosen as its device, so that tasks run as the application runs them
// (started through the engine's expressions). The synthesizer is a Talvo ZN
// unless the fixture describes another model (`Describe`) before SetUp.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/app/tests/WindowOnRig.h"
#include "controlcenter/device/tests/DeviceRig.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "drivers/common/DeviceIdentities.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/carbon/Controls.h"
#include "platform/carbon/MacWindows.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "sim/talvo/FlashContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

// The application; `onProgress` runs at the given progress report of a
// device operation (every report when `faultAt` is negative), `onDetails` at
// every details line of the progress sheet.
class HookedApp : public ControlCenterApp {
public:
    void DisplayProgress(double percent, double secondsLeft) override
    {
        ++reports;
        if (onProgress && (faultAt < 0 || reports == faultAt))
            onProgress();
        ControlCenterApp::DisplayProgress(percent, secondsLeft);
    }
    void DisplayProgressText(const char* headline, const char* text) override
    {
        if (text) {
            details = text;
            if (onDetails)
                onDetails(details);
        }
        ControlCenterApp::DisplayProgressText(headline, text);
    }
    std::function<void()> onProgress;
    std::function<void(const std::string&)> onDetails;
    int faultAt = 0;
    int reports = 0;
    std::string details; // the last details line
};

class AppOnRig : public ::testing::Test, public devicetest::RigHarness {
protected:
    // The chosen synthesizer as the registry would describe it.
    void Describe(const char* serial, int product, const char* model)
    {
        mRecord.mSerialNumber = serial;
        mRecord.mDefinition = &kTalvoDeviceDefinitions[product];
        mRecord.mNumRAMBanks = mRecord.mDefinition->mNumRAMBanks;
        mRecord.mNumROMBanks = mRecord.mDefinition->mNumROMBanks;
        mRecord.mModelName = model;
    }
    // The record's ROM bitfield block marks ROM bank `bank` as the user's.
    void SetUserBank(int bank) { mRecord.mFlashSignature[18 + bank / 8] |= uint8_t(0x80 >> (bank % 8)); }

    void SetUp() override
    {
        for (const char* file : {"Contents/Info.plist", "Contents/Resources/Engine.xml", "Contents/Resources/Editor.xml",
                                 "Contents/Resources/MainWindow.nib", "Contents/Resources/TCC.png"})
            ASSERT_TRUE(root.WriteFile(kBundle + "/" + file, Source(file))) << file;
        ASSERT_TRUE(root.WriteFile(kBundle + "/Contents/PkgInfo", "APPL????"));
        platform::cf::SetMainBundlePath(kBundle);
        mBundle = std::make_unique<Morvex::IO::test::ScopedThisBundle>(kBundle);
        ASSERT_TRUE(root.WriteFile(kPayload, mPackage));

        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = true;
        // The synthesizer is what the fixture describes: its USB model, and
        // in its flash the device information block (name, serial, ROM
        // bitfield block) and the firmware header, which the registry reads.
        std::memcpy(mRecord.mFlashSignature, "FLSH", 4);
        sim::InformationBlock info;
        info.name = kDeviceName;
        info.serial = static_cast<const char*>(mRecord.mSerialNumber);
        std::copy_n(mRecord.mFlashSignature, info.signature.size(), info.signature.begin());
        const auto block = info.Bytes();
        const auto header = sim::FirmwareHeader(0, kFirmwareVersion);
        PlugSynthesizer(
            options,
            [this, block, header](sim::FlashMemory& f) {
                for (int bank : {sim::flashlayout::kInfoBankA, sim::flashlayout::kInfoBankB}) {
                    EXPECT_TRUE(f.Load(bank, sim::flashlayout::kInfoBlockOffset, block));
                }
                EXPECT_TRUE(f.Load(sim::flashlayout::kFirmwareHeaderBank, sim::flashlayout::kFirmwareHeaderOffset, header));
                EXPECT_TRUE(f.Load(2, 0, ccdevicetest::Pattern(ccdevicetest::kBank, 1)));
                EXPECT_TRUE(f.Load(3, 0, ccdevicetest::Pattern(ccdevicetest::kBank, 2)));
                if (mFlash)
                    mFlash(f);
            },
            sim::SynthIdentity::ForModel(kTalvoModelIdentities[mRecord.mDefinition->mProduct]));
        mApp = std::make_unique<HookedApp>();
        ASSERT_TRUE(mApp->Bootup(true)) << log.Text();
        Settle();
        if (mBootAsTheUser) {
            BootAsTheUser();
            platform::carbon::TakeShownAlerts();
            return;
        }

        // The synthesizer in use is the registry's record of it, claimed by
        // the application as a boot claims it: the application judges the
        // synthesizer in use by what the registry lists, so the test puts in
        // use nothing the registry does not list.
        const TalvoDeviceInstanceInfo described = mRecord;
        ASSERT_TRUE(gTalvoDeviceManager.GetMatchingDevice(static_cast<ControlCenterApp*>(mApp.get()),
                                                          static_cast<const char*>(described.mSerialNumber), "", -1, kDeviceOldFirmware,
                                                          &mRecord))
            << "the registry lists the synthesizer";
        ASSERT_EQ(mRecord.mLocationID, Bus().Info(synthId)->locationID);
        ASSERT_EQ(mRecord.mDefinition, described.mDefinition);
        ASSERT_STREQ(static_cast<const char*>(mRecord.mModelName), static_cast<const char*>(described.mModelName));
        ASSERT_STREQ(static_cast<const char*>(mRecord.mDeviceName), kDeviceName);
        ASSERT_STREQ(static_cast<const char*>(mRecord.mFirmwareVersion), kFirmwareVersion);
        ASSERT_EQ(std::memcmp(mRecord.mFlashSignature, described.mFlashSignature, sizeof mRecord.mFlashSignature), 0);
        mApp->SetChosenTalvo(mRecord);
        mApp->SetSelectedTalvo(mRecord);
        TalvoZNDevice& device = mApp->GetDevice();
        device.SetActiveDevice(&mRecord, nullptr);
        ASSERT_TRUE(device.DetectDevice() && device.IsReady());
        EXPECT_TRUE(mApp->InitializeRepository());
        mApp->ConnectDeviceToRepository();
        mApp->SetInstallText(false);
        platform::carbon::TakeShownAlerts();
    }
    void TearDown() override
    {
        if (mApp) {
            if (rig.SynthId())
                mApp->GetDevice().GetTalvoDeviceObject()->closeDevice();
            EXPECT_TRUE(mApp->Shutdown());
        }
    }

    // The boot as the user starts it: the synthesizer's row on the chooser
    // confirmed, and the application's idle ticks (every 50 ms of the rig)
    // until the boot's end. The synthesizer in use is then the record the
    // boot claimed from the registry.
    void BootAsTheUser()
    {
        auto onTheChooser = [&] {
            return !mApp->IsBusy() && P("ControlCenter/SelectTalvo/TalvoSelected")->GetValue(0) == 0 &&
                   P("ControlCenter/SelectTalvo/NumTalvoes")->GetValue(0) == 1;
        };
        for (int t = 0; t < 1200 && !onTheChooser(); ++t)
            Tick();
        ASSERT_TRUE(onTheChooser()) << log.Text();
        Set("ControlCenter/SelectTalvo/SelectedRow", 0);
        Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
        Tick();
        ASSERT_TRUE(mApp->IsBootRunning()) << log.Text();
        for (int t = 0; t < 1200 && mApp->IsBootRunning(); ++t)
            Tick();
        ASSERT_EQ(mApp->GetBootState(), kBootEnded) << log.Text();
    }
    void Tick()
    {
        devicetest::RigHarness::Run(50);
        mApp->Idle();
    }

    Morvex::LogicEngine::Parameter* P(const char* path) { return mApp->GetEngine()->GetParameter(path); }
    void Set(const char* path, int value) { P(path)->SetValue(0, value, 0); }
    std::string Text(const char* path) { return P(path)->GetValueText(0); }
    std::vector<uint8_t> Memory(int bank, uint32_t offset = 0, size_t n = ccdevicetest::kBank)
    {
        std::vector<uint8_t> out(n);
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(bank, offset, out); });
        return out;
    }

    // The backup of the chosen synthesizer to `path`, as the user starts it:
    // the backup chosen, the path picked, the start confirmed.
    void BackUpTo(const std::string& path)
    {
        Set("ControlCenter/TalvoZN/BackupRestore", 1);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, path.c_str(), 0);
        Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    }

    static constexpr const char* kDeviceName = "Studio";
    static constexpr const char* kFirmwareVersion = "ZNOS 1.0.0";

    static constexpr int kBootEnded = 6;
    FlashSetup mFlash; // more of the synthesizer's memory, set before SetUp
    // Set before SetUp: the firmware package (F000, F001, ROM bank A, S128,
    // S129 unless a fixture says otherwise), and the boot as the user starts
    // it instead of the registry's record put in use directly.
    std::string mPackage = ReleasePackage::Bytes(2, 2, 0);
    bool mBootAsTheUser = false;
    std::unique_ptr<Morvex::IO::test::ScopedThisBundle> mBundle;
    TalvoDeviceInstanceInfo mRecord;
    std::unique_ptr<HookedApp> mApp;

private:
    bool mDescribed = (Describe("DR123456789", kProductZN, "Talvo ZN"), true);
};

// The same with the application's main window open (its menu bar set): the
// test serves the window's events as the application's loop does, and a
// transfer serves them through the application's progress reports.
class AppWindowOnRig : public AppOnRig {
protected:
    void SetUp() override
    {
        AppOnRig::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(mApp->GetMainWindow()->Open());
        window = mApp->GetSystemWindow();
        // The application's first tick (its device scan) is behind it, and
        // the synthesizer is in use, as a boot's end leaves it (the device
        // commands act only then).
        mApp->Idle();
        mApp->GetProgressWindow().Stop();
        Set("ControlCenter/SelectTalvo/TalvoSelected", 1);
    }
    void TearDown() override
    {
        platform::carbon::ClearSheetInput();
        if (mApp) {
            mApp->GetMainWindow()->Close();
            EXPECT_EQ(ReleaseWindow(window), noErr);
        }
        AppOnRig::TearDown();
    }
    void Serve() { ServeQueuedEvents(); }
    std::string SheetText(OSType signature, int id)
    {
        return ControlText(mApp->GetProgressWindow().GetWindow(), signature, id);
    }

    WindowRef window = nullptr;
};

} // namespace apptest
