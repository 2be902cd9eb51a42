// The boot of a confirmed synthesizer on the full-stack rig: the real kernel
// driver on the simulated synthesizer, the device registry and the device
// link over the client library; the application's idle ticks drive the boot
// state machine on the test thread while the rig runs.
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/AppOnRig.h"
#include "platform/system/ProcessExit.h"
#include "platform/system/WallClock.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

// The device link's global lock: one device user in this program.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace apptest;

// The ticked application; `onProgress` runs at the given progress report of
// a device operation (a fault injected mid-transfer).
class RigApp : public TickedApp {
public:
    void DisplayProgress(double percent, double secondsLeft) override
    {
        if (onProgress && ++reports == faultAt)
            onProgress();
        TickedApp::DisplayProgress(percent, secondsLeft);
    }
    std::function<void()> onProgress;
    int faultAt = 0;
    int reports = 0;
};

class BootOnRig : public AppOnRig<RigApp> {
protected:
    void SetUp() override
    {
        AppOnRig<RigApp>::SetUp();
        platform::process::SetExitHook([this](int status) { exits.push_back(status); });
    }
    void TearDown() override
    {
        AppOnRig<RigApp>::TearDown();
        platform::process::SetExitHook(nullptr);
    }

    // The chooser lists the synthesizer; its row is confirmed.
    void Confirm()
    {
        TickUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5);
        ASSERT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
        ASSERT_EQ(Text("ControlCenter/SelectTalvo/Row0TalvoName"), "Studio");
        Set("ControlCenter/SelectTalvo/SelectedRow", 0);
        Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
        Tick(); // the request becomes a running machine
        ASSERT_TRUE(app.IsBootRunning());
    }

    std::vector<int> exits;
    // The wall clock follows the rig's virtual time: 7 March 2026, 13:05 UTC,
    // 14:05 in the system's zone.
    platform::wallclock::ScopedDate date{1772888700, "CET-1"};
};

TEST_F(BootOnRig, ANormalSynthesizerGoesIntoUpdateModeAndBecomesTheActiveDevice)
{
    Plug(389, false);
    Confirm();
    const std::vector<int> shown = TickUntil([&] { return !app.IsBootRunning(); }, 25);
    EXPECT_EQ(shown, (std::vector<int>{60, 66, 73, 86, 93, 100}));
    EXPECT_EQ(app.GetBootState(), 6);
    EXPECT_EQ(vendor->Restarts(), 1u);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 0); // the package's firmware is installed
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 1);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoBooting"), 0);
    EXPECT_FALSE(app.IsBusy());
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    EXPECT_EQ(Text("ControlCenter/TalvoZN/SetNameString"), "Studio");
    EXPECT_NE(Text("ControlCenter/TalvoZN/InstallText"), "");
    EXPECT_TRUE(app.GetChosenTalvo().mInBIOS);
    const auto& lines = app.GetBootupLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Talvo is ready");
    // The ROM bank bridge was set up for this synthesizer: its banks are the
    // repository's device location, the burn's source list starts unchosen.
    EXPECT_EQ(std::string(app.GetRepositoryBridge().getURL()).rfind("talvo://DR000000007/4/26/", 0), 0u)
        << app.GetRepositoryBridge().getURL();
    EXPECT_EQ(Value("ControlCenter/TalvoZN/ROMSource"), 0);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/ROMSource"), "Select Source Bank");
    EXPECT_GT(engine->GetParameter("ControlCenter/TalvoZN/ROMSource")->GetMaximum(), 26);
    EXPECT_EQ(app.GetDevice().GetROMBridge(), &app.GetRepositoryBridge());
}

TEST_F(BootOnRig, ASynthesizerInUpdateModeIsReadyWithoutARestartAndOldFirmwareOpensTheInstallTab)
{
    Plug(300, true);
    Confirm();
    const std::vector<int> shown = TickUntil([&] { return !app.IsBootRunning(); }, 10);
    EXPECT_EQ(shown, (std::vector<int>{60, 66, 73, 100}));
    EXPECT_EQ(vendor->Restarts(), 0u);
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 2);
}

TEST_F(BootOnRig, UnpluggedMidBootTheQuestionComesAfterThirtySecondsAndDumpLogWritesTheLog)
{
    ASSERT_TRUE(AppBundle::root.WriteFile("/Users/tester/Desktop/.localized", ""));
    Plug(389, false);
    Confirm();
    TickUntil([&] { return app.GetBootState() >= 1; }, 10);
    ASSERT_EQ(app.GetBootState(), 1);
    EXPECT_TRUE(rig.Unplug(rig.SynthId()));

    std::vector<std::string> question;
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        platform::carbon::ControlState state{};
        EXPECT_TRUE(platform::carbon::GetControlState(ccwindows::Control(sheet, 'YSNO', 1), &state));
        question.push_back(state.text);
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandCancel), noErr); // "Dump Log"
    });
    TickUntil([&] { return !exits.empty(); }, 35);
    EXPECT_EQ(question, std::vector<std::string>{"A communication error occurred"});
    EXPECT_EQ(exits, std::vector<int>{0});
    std::ifstream file(AppBundle::root.Host("/Users/tester/Desktop/TCC error log 07-03 14-05.txt"));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("--- Bootup Log ---\n--- Rebooting Talvo ZN (DR000000007), 0x"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("Waiting for response from Talvo ZN\n"), std::string::npos);
}

TEST_F(BootOnRig, TheInstallRebootSendsTheSynthesizerBackAndTheChooserReturns)
{
    Plug(389, false);
    Confirm();
    TickUntil([&] { return !app.IsBootRunning(); }, 25);
    ASSERT_EQ(app.GetBootState(), 6);

    Set("ControlCenter/TalvoZN/InstallReboot", 1);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoBooting"), 1);
    EXPECT_TRUE(app.IsBusy());
    EXPECT_TRUE(app.GetProgressWindow().IsRunning());
    // The restarted synthesizer mostly replaces its record between two
    // ticks, so the count does not grow and the wait ends after 30 s (whole
    // seconds of the wall clock); a tick that saw the list without it ends
    // the wait when it comes back.
    int fewest = 1;
    const std::vector<int> shown = TickUntil(
        [&] {
            fewest = std::min(fewest, Value("ControlCenter/SelectTalvo/NumTalvoes"));
            return Value("ControlCenter/SelectTalvo/TalvoBooting") == 0;
        },
        35);
    ASSERT_FALSE(shown.empty());
    if (fewest > 0) {
        EXPECT_GE(shown.back(), 96); // the wait's progress, elapsed / 30 s
    }
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoBooting"), 0);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 0);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
    EXPECT_FALSE(app.IsBusy());
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
}

TEST_F(BootOnRig, PowerLostMidInstallTheChooserReturnsAndTheSynthesizerInUpdateModeIsInstalledAgain)
{
    const auto markSet = [&] {
        uint8_t mark = 0xFF;
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(128 + 63, 0, std::span<uint8_t>(&mark, 1)); });
        return mark == 0;
    };
    Plug(300, false);
    Confirm();
    TickUntil([&] { return !app.IsBootRunning(); }, 25);
    ASSERT_EQ(app.GetBootState(), 6);
    ASSERT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 2);
    AlertTitles();

    // The synthesizer loses power in the middle of the installation (in
    // the system's first pair, after the mark was cleared: a cut before
    // that leaves its whole system marked); the user reads the error sheet
    // and presses OK (the task's progress sheet is passed by).
    std::vector<std::string> errors;
    std::function<void(WindowRef)> answer = [&](WindowRef sheet) {
        ControlRef body = ccwindows::Control(sheet, 'ERRO', 2);
        if (!body) {
            platform::carbon::QueueSheetInput(answer);
            return;
        }
        platform::carbon::ControlState state{};
        EXPECT_TRUE(platform::carbon::GetControlState(body, &state));
        errors.push_back(state.text);
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
    };
    platform::carbon::QueueSheetInput(answer);
    app.faultAt = 900;
    app.onProgress = [&] { rig.PowerLoss(rig.SynthId()); };
    Set("ControlCenter/TalvoZN/Install", 1);
    app.onProgress = nullptr;
    platform::carbon::ClearSheetInput();
    EXPECT_EQ(errors, std::vector<std::string>{"The Talvo ZN has lost communication with Talvo Control Center. "
                                               "Please try the operation again."})
        << RigHarness::log.Text();
    EXPECT_FALSE(markSet());
    TickUntil([&] { return Value("ControlCenter/Tabs/ActiveTab") == 4; }, 5);
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    EXPECT_FALSE(app.IsBusy());

    // Plugged in again with EXIT held: the boot loader answers, the boot
    // goes from state 2 straight to 6 with the bridge set up again, and a
    // second installation completes.
    Settle();
    PlugSynthesizerAgain();
    ASSERT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    app.GetRepositoryBridge().initialize("talvo://none/0/0/", nullptr, -1, "none");
    Confirm();
    const std::vector<int> shown = TickUntil([&] { return !app.IsBootRunning(); }, 10);
    EXPECT_EQ(shown, (std::vector<int>{60, 66, 73, 100}));
    EXPECT_EQ(std::string(app.GetRepositoryBridge().getURL()).rfind("talvo://DR000000007/", 0), 0u);
    Set("ControlCenter/TalvoZN/Install", 1);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
              "Talvo ZN (Studio) successfully updated.  Hit OK to reboot device.")
        << RigHarness::log.Text();
    EXPECT_TRUE(markSet());
    std::vector<uint8_t> installed(sim::FlashMemory::kBankSize);
    vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(128, 0, installed); });
    const std::string header = FirmwareHeaderBank(389, "4.1.3 (ZNOS)");
    EXPECT_EQ(installed, std::vector<uint8_t>(header.begin(), header.end()));
}

} // namespace
