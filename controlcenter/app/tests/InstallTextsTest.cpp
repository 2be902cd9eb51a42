// The installation page's texts and the reset of the operation pages, on
// the application's real engine description.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"

namespace {

using namespace apptest;

// Boots the application on a package written for the test, then feeds it device records by hand,
// so each expectation compares engine parameters and bound texts with a known serial, version and
// build.
class InstallTexts : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        // The package is written ahead of Bootup so that it is already in place when start-up
        // runs.
        ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
        EXPECT_TRUE(app.Bootup(true));
        // Alerts raised by start-up are taken off the list here; the tests below count alerts and
        // must see just their own.
        platform::carbon::TakeShownAlerts();
    }
    void TearDown() override { EXPECT_TRUE(app.Shutdown()); }
    // The result of GetParameter is used directly, so the path has to name a parameter of the
    // engine description.
    int Value(const char* path) { return app.GetEngine()->GetParameter(path)->GetValue(0); }
    std::string Text(ControlCenterApp::Bound which) { return app.GetBound(which)->GetValueText(0); }
    void Choose(const char* serial, const char* version, uint32_t build)
    {
        // The remaining fields keep their defaults: the install texts are tested on serial,
        // version and build alone.
        TalvoDeviceInstanceInfo record;
        record.mSerialNumber = serial;
        record.mFirmwareVersion = version;
        record.mFirmwareBuild = build;
        app.SetChosenTalvo(record);
    }

    ControlCenterApp app;
};

TEST_F(InstallTexts, FamilyTargetAndTextFollowTheSerialAndVersions)
{
    // The first two letters of the serial choose the family, such as DR for 4 and DT for 5. "Up to
    // date" needs both version and build to match: 4.1.2 with build 389 and 4.1.3 with build 388
    // both get "proceed". The bracketed suffix may be absent, as 2.0.1 with build 130 matches
    // "2.0.1 (Mirel)".
    struct Case {
        const char* serial;
        const char* installed;
        uint32_t build;
        int family;
        const char* target;
        const char* text;
    } cases[] = {
        {"DR000000001", "4.1.3 (ZNOS)", 389, 4, "4.1.3 (ZNOS)",
         "Your Talvo ZN is up to date. Press 'Start Update' to re-install the operating system."},
        {"DD000000001", "4.1.2", 389, 1, "4.1.3 (ZNOS)", "Press 'Start Update' to proceed."},
        {"DK000000001", "4.1.3", 388, 3, "4.1.3 (ZNOS)", "Press 'Start Update' to proceed."},
        {"DT000000001", "2.0.1", 130, 5, "2.0.1 (Mirel)",
         "Your Talvo ZN is up to date. Press 'Start Update' to re-install the operating system."},
        {"EK000000001", "5.0.2", 999, 8, "5.0.2 (ZN2)", "Press 'Start Update' to proceed."},
    };
    for (const Case& c : cases) {
        Choose(c.serial, c.installed, c.build);
        app.SetInstallText(false);
        EXPECT_EQ(Value("ControlCenter/TalvoZN/Family"), c.family) << c.serial;
        EXPECT_STREQ(app.GetInstallTargetVersion(), c.target) << c.serial;
        EXPECT_EQ(Value("ControlCenter/TalvoZN/DeviceOK"), 1);
        EXPECT_EQ(Text(ControlCenterApp::kInstallText), c.text) << c.serial;
        EXPECT_EQ(Text(ControlCenterApp::kInstallTextUserVersion),
                  std::string("Currently installed version: ") + c.installed);
        EXPECT_EQ(Text(ControlCenterApp::kInstallTextTCCVersion), std::string("Will update to version:      ") + c.target);
    }
    // Read once after the loop, so this is the state left by the last row, family 8, and not by
    // the DT row.
    EXPECT_EQ(Value("ControlCenter/TalvoZN/IsMirel"), 1);

    // The chosen device is still the EK one, whose ordinary text was "proceed"; the argument alone
    // switches to the restore text.
    app.SetInstallText(true);
    EXPECT_EQ(Text(ControlCenterApp::kInstallText),
              "Restoring Talvo ZN to factory defaults and overwriting all ROM patches.");
    app.SetSuperSecretInstallMode(true);
    app.SetInstallText(false);
    EXPECT_EQ(Text(ControlCenterApp::kInstallText), "SUPER SECRET INSTALL MODE! No sound banks will be installed.");
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty());
}

TEST_F(InstallTexts, AnUnknownFamilyShowsTheErrorAndChangesNothing)
{
    // A recognised device goes first, so that "unchanged" below is compared with family 4 and a
    // real text instead of initial values.
    Choose("DR000000001", "4.1.3", 389);
    app.SetInstallText(false);
    const std::string text = Text(ControlCenterApp::kInstallText);
    Choose("ES000000001", "x", 1);
    app.SetInstallText(false);
    // The target version does change: it becomes a null pointer, not an empty string, so a caller
    // has to test it before use.
    EXPECT_EQ(app.GetInstallTargetVersion(), nullptr);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/Family"), 4);
    EXPECT_EQ(Text(ControlCenterApp::kInstallText), text);
    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Cannot recognize Talvo ZN");
}

TEST_F(InstallTexts, ResetAllTabsReturnsThePagesToTheirStart)
{
    // Each of these is set to 1 first; one that the reset left out would still read 1 below.
    const char* paths[] = {
        "ControlCenter/TalvoZN/TriggerBackup",   "ControlCenter/TalvoZN/TriggerRestore",
        "ControlCenter/TalvoZN/BackupRestore",   "ControlCenter/TalvoZN/BackupRestoreOK",
        "ControlCenter/TalvoZN/ChoosePathOK",    "ControlCenter/TalvoZN/ROMTarget",
        "ControlCenter/TalvoZN/ROMSource",       "ControlCenter/TalvoZN/BurnROMOK",
        "ControlCenter/TalvoZN/FactoryRestoreTrigger", "ControlCenter/TalvoZN/SetNameTrigger",
        "ControlCenter/SelectTalvo/SelectedRow", "ControlCenter/SelectTalvo/SelectedTalvoIndex",
    };
    for (const char* path : paths)
        app.GetEngine()->GetParameter(path)->SetValue(0, 1, 0);
    app.GetBound(ControlCenterApp::kBackupRestorePath)->SetValue(0, "/Users/tester/a.tznbackup", 0);
    app.GetROMTargetPatches()->SetBank(4);

    app.ResetAllTabs();
    for (const char* path : paths)
        EXPECT_EQ(Value(path), 0) << path;
    EXPECT_EQ(Text(ControlCenterApp::kBackupRestorePath), "No File Selected");
    // No bank is -1, while the integer parameters above go back to 0.
    EXPECT_EQ(app.GetROMTargetPatches()->GetBank(), -1);
}

} // namespace
