// The boot of a confirmed synthesizer on the full-stack rig: the real kernel
// driver on the simulated synthesizer, the device registry and the device
// link over the client library; the application's idle ticks drive the boot
// state machine on the test thread while the rig runs.
#include "controlcenter/app/tests/BootedApp.h"
#include "device/vendor/testing/RigHarness.h"
#include "platform/system/ProcessExit.h"
#include "platform/system/WallClock.h"
#include "sim/talvo/FlashContent.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The device link's global lock: one device user in this program.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace apptest;

class BootOnRig : public devicetest::RigHarness, public BootedAppOf<TickedApp> {
protected:
    void SetUp() override
    {
        BootedAppOf<TickedApp>::SetUp();
        ASSERT_TRUE(app.GetMainWindow()->Open());
        window = app.GetSystemWindow();
        platform::process::SetExitHook([this](int status) { exits.push_back(status); });
    }
    void TearDown() override
    {
        // The registry is the program's own and outlives the test: its
        // synthesizer goes now, and the library's device thread ends with
        // the removal, before the test's roots and clock go.
        if (rig.SynthId())
            rig.Unplug(rig.SynthId());
        Settle();
        platform::process::SetExitHook(nullptr);
        platform::carbon::ClearSheetInput();
        app.GetMainWindow()->Close();
        ReleaseWindow(window);
        BootedAppOf<TickedApp>::TearDown();
    }

    void Plug(uint32_t build, bool bootLoader)
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = bootLoader;
        sim::FactoryContent content;
        content.info.serial = "DR000000007";
        content.info.name = "Studio";
        content.build = build;
        PlugSynthesizer(options, [content](sim::FlashMemory& f) { content.WriteTo(f); });
        Settle();
    }
    // One idle tick after 50 ms of the rig.
    void Tick()
    {
        devicetest::RigHarness::Run(50);
        app.Tick();
    }
    // Ticks until `done` or `seconds` of the rig passed; the Progress values
    // shown on the way, each once in a row.
    std::vector<int> TickUntil(const std::function<bool()>& done, double seconds)
    {
        std::vector<int> shown;
        for (double t = 0; t < seconds && !done(); t += 0.05) {
            Tick();
            const int progress = Value("ControlCenter/TalvoZN/Progress");
            if (shown.empty() || shown.back() != progress)
                shown.push_back(progress);
        }
        return shown;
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

    WindowRef window = nullptr;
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
    rig.Unplug(rig.SynthId());

    std::vector<std::string> question;
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        platform::carbon::ControlState state{};
        platform::carbon::GetControlState(ccwindows::Control(sheet, 'YSNO', 1), &state);
        question.push_back(state.text);
        platform::carbon::PostWindowCommand(sheet, kHICommandCancel); // "Dump Log"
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
    // The restarted synthesizer replaces its record, so the count does not
    // grow: the wait ends after 30 s (whole seconds of the wall clock).
    const std::vector<int> shown =
        TickUntil([&] { return Value("ControlCenter/SelectTalvo/TalvoBooting") == 0; }, 35);
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(shown.back(), 96); // the wait's progress, elapsed / 30 s
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoBooting"), 0);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 0);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
    EXPECT_FALSE(app.IsBusy());
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
}

} // namespace
