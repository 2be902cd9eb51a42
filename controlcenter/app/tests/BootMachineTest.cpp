// The idle tick without a synthesizer behind the registry's records: the
// no-device help, the confirmation of a chooser row, the reboot request and
// the boot's time-out with its error log. The boot with a synthesizer runs
// on the full-stack rig (BootRigTest).
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "platform/system/HostClock.h"
#include "platform/system/ProcessExit.h"
#include "platform/system/WallClock.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace apptest;
using platform::carbon::ControlState;
using namespace platform::clock;

std::string SheetText(WindowRef sheet, OSType signature, SInt32 id)
{
    ControlState state{};
    EXPECT_TRUE(platform::carbon::GetControlState(ccwindows::Control(sheet, signature, id), &state));
    return state.text;
}

// The next sheet shown records its headline and receives one command.
void Answer(UInt32 command, std::vector<std::string>* headlines, OSType signature)
{
    platform::carbon::QueueSheetInput([=](WindowRef sheet) {
        if (headlines)
            headlines->push_back(SheetText(sheet, signature, 1));
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, command), noErr);
    });
}

class BootMachine : public OpenedApp {
protected:
    void SetUp() override
    {
        OpenedApp::SetUp();
        platform::process::SetExitHook([this](int status) { exits.push_back(status); });
    }
    void TearDown() override
    {
        platform::process::SetExitHook(nullptr);
        OpenedApp::TearDown();
    }
    // One tick; the listed records stay listed.
    void Tick()
    {
        KeepListed();
        app.Tick();
    }
    // Ticks every 0.05 s for `seconds`.
    void TickFor(double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            Tick();
            Advance(50 * kNsPerMs);
        }
    }
    // Dispatches what is queued, as the application's loop does.
    void Serve()
    {
        EventRef event = nullptr;
        while (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr && event) {
            EXPECT_EQ(SendEventToEventTarget(event, GetEventDispatcherTarget()), noErr);
            ReleaseEvent(event);
            event = nullptr;
        }
    }
    std::string ProgressHeadline() { return SheetText(app.GetProgressWindow().GetWindow(), 'PROG', 1); }
    std::string ProgressDetails() { return SheetText(app.GetProgressWindow().GetWindow(), 'PROG', 2); }

    ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
    // 7 March 2026, 13:05 UTC: 14:05 in the system's zone.
    platform::wallclock::ScopedDate date{1772888700, "CET-1"};
    std::vector<int> exits;
};

TEST_F(BootMachine, WithoutADeviceThePromptThenHelpEveryFifteenSeconds)
{
    Tick(); // the first tick
    ASSERT_TRUE(app.GetProgressWindow().IsRunning());
    EXPECT_EQ(ProgressHeadline(), "Please attach your Talvo ZN to the computer");
    EXPECT_EQ(ProgressDetails(), "Scanning for devices ...");

    TickFor(15);
    EXPECT_EQ(app.GetOkMessage().window, nullptr) << "not before 15 s";
    TickFor(1.1);
    const WindowRef help = app.GetOkMessage().window;
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(IsWindowVisible(help));
    EXPECT_EQ(SheetText(help, 'OKWI', 1), "No Talvo ZN can be found.");
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());

    // Still open 15 s later: not shown again (its flags are not reset).
    EXPECT_EQ(platform::carbon::PostWindowCommand(help, kHICommandOK), noErr);
    EventRef event = nullptr;
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event), noErr);
    EXPECT_EQ(SendEventToEventTarget(event, GetEventDispatcherTarget()), noErr);
    ReleaseEvent(event);
    ASSERT_TRUE(app.GetOkMessage().pressed);
    Tick(); // the press brings the sheet back and is taken
    EXPECT_FALSE(app.GetOkMessage().pressed);
    ASSERT_TRUE(app.GetProgressWindow().IsRunning());
    EXPECT_EQ(ProgressHeadline(), "Looking for devices");

    TickFor(16.1); // closed since: shown again (the wall clock counts whole seconds)
    EXPECT_TRUE(IsWindowVisible(help));
    EXPECT_FALSE(app.GetOkMessage().closed);
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
}

// The help's OK pressed as the first synthesizer arrives, and served after
// the tick that found it and closed the help: no "Looking for devices"
// sheet is left that nothing stops.
TEST_F(BootMachine, TheHelpsOKPressedAsTheSynthesizerArrivesLeavesNoProgressSheet)
{
    Tick();
    TickFor(16.1);
    const WindowRef help = app.GetOkMessage().window;
    ASSERT_TRUE(help && IsWindowVisible(help));
    EXPECT_EQ(platform::carbon::PostWindowCommand(help, kHICommandOK), noErr);
    List(&kTalvoDeviceDefinitions[0], "Studio", "DR0001", 389, 5);
    CountChange();
    Tick();
    EXPECT_FALSE(IsWindowVisible(help));
    Serve();
    TickFor(1);
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
}

// A synthesizer swapped for another in one pass of the registry (the count
// stays): its row shows the one that is there, and a confirmation of the row
// finds that one.
TEST_F(BootMachine, ASynthesizerSwappedInOnePassIsTheOneItsRowShowsAndBoots)
{
    TalvoDeviceInstanceInfo& first = List(&kTalvoDeviceDefinitions[0], "One", "DR0001", 389, 5);
    CountChange();
    Tick();
    Tick();
    ASSERT_EQ(Text("ControlCenter/SelectTalvo/Row0TalvoName"), "One");
    Unlist(first);
    List(&kTalvoDeviceDefinitions[0], "Two", "DR0002", 389, 5);
    CountChange();
    Tick();
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/Row0TalvoName"), "Two");
    Set("ControlCenter/SelectTalvo/SelectedRow", 0);
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    platform::process::SetExitHook([](int) {}); // the machine runs on past the test
    for (int tick = 0; tick < 4; ++tick)
        Tick(); // the request, state 0, the search of state 1
    EXPECT_STREQ(app.GetSelectedTalvo().mSerialNumber, "DR0002");
    EXPECT_EQ(app.GetBootState(), 2) << "the confirmed synthesizer was not found";
}

TEST_F(BootMachine, ADeviceListChangeEndsTheWaitAndMovesTheSelection)
{
    Tick(); // no device: the attach prompt
    ASSERT_TRUE(app.GetProgressWindow().IsRunning());
    List(&kTalvoDeviceDefinitions[0], "One", "DR0001", 389, 5);
    List(&kTalvoDeviceDefinitions[0], "Two", "DR0002", 389, 5);
    CountChange();
    Tick();
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 2);
    EXPECT_FALSE(app.GetProgressWindow().IsRunning()) << "the first device ends the wait";
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/SelectedRow"), 0);
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoName"), "Talvo ZN");

    struct Case {
        int selected;
        int expected;
    } cases[] = {
        {3, 0}, // equal to the new count: row 0, not the last row
        {5, 3}, // past the new count: the last row
    };
    for (const Case& c : cases) {
        Set("ControlCenter/SelectTalvo/SelectedRow", c.selected);
        List(&kTalvoDeviceDefinitions[0], "More", "DR0003", 389, 5);
        CountChange();
        Tick();
        EXPECT_EQ(Value("ControlCenter/SelectTalvo/SelectedRow"), c.expected) << c.selected;
    }
    Tick(); // no change: nothing moves
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/SelectedRow"), 3);
}

// A model the application does not support, booted and sent back into
// normal operation by the reboot: another synthesizer plugged in meanwhile
// ends the wait the progress sheet shows, but the restarted one is still
// awaited, and its record back is not warned of again. Once it is back, a
// plug-in of it is warned of again.
TEST_F(BootMachine, ASynthesizerBackFromTheRebootAfterAnotherCameIsNotWarnedAgain)
{
    TalvoDeviceDefinition future = kTalvoDeviceDefinitions[0];
    future.mProduct = 5;
    std::vector<std::string> warnings;
    const auto listFuture = [&] { return &List(&future, "Future", "FX1", 1, 4); };
    Tick();
    TalvoDeviceInstanceInfo* record = listFuture();
    CountChange();
    Answer(kHICommandOK, &warnings, 'ERRO');
    Tick();
    Serve();
    ASSERT_EQ(warnings, std::vector<std::string>{"Unsupported device"});

    // As booted and in use: sent back into normal operation.
    app.SetSelectedTalvo(*record);
    app.SetChosenTalvo(*record);
    Set("ControlCenter/SelectTalvo/TalvoSelected", 1);
    app.TriggerReboot(false);
    Tick(); // it is not detected: the chooser
    Unlist(*record);
    CountChange();
    Tick();
    List(&kTalvoDeviceDefinitions[0], "Studio", "DR0001", 389, 5);
    CountChange();
    Tick();
    ASSERT_EQ(Value("ControlCenter/SelectTalvo/TalvoBooting"), 0) << "another device ends the wait shown";
    record = listFuture(); // back
    CountChange();
    Answer(kHICommandOK, &warnings, 'ERRO');
    TickFor(1);
    Serve();
    EXPECT_EQ(warnings, std::vector<std::string>{"Unsupported device"});
    EXPECT_FALSE(app.IsAsking());

    // Back, it is awaited no longer: pulled and plugged in again, it is
    // warned of.
    Unlist(*record);
    CountChange();
    Tick();
    listFuture();
    CountChange();
    Tick();
    Serve();
    EXPECT_EQ(warnings, (std::vector<std::string>{"Unsupported device", "Unsupported device"}));
}

TEST_F(BootMachine, TriggerRebootWithoutASelectedDeviceDoesNothing)
{
    Tick();
    app.GetProgressWindow().Stop();
    Set("ControlCenter/SelectTalvo/TalvoSelected", 0);
    app.TriggerReboot(true);
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoBooting"), 0);
    EXPECT_FALSE(app.IsBusy());
}

// One confirmation of a chooser row, each on a fresh application.
struct Confirmation {
    const char* name;
    int row;
    UInt32 answer;     // to the sheet shown, if one is
    const char* sheet; // its headline, or null for none
    bool boots;
};

class ConfirmingARow : public BootMachine, public testing::WithParamInterface<Confirmation> {};

TEST_P(ConfirmingARow, StartsTheBootUnlessTheRowCannotBeUsed)
{
    const Confirmation& c = GetParam();
    List(&kTalvoDeviceDefinitions[0], "Studio", "DR0001", 389, 5);
    List(nullptr, "Mystery", "", 0, 5);
    List(&kTalvoDeviceDefinitions[2], "Stage", "EK0002", 999, 0);
    Tick(); // the first tick
    ASSERT_EQ(app.RescanDevices(), 3);
    std::vector<std::string> shown;
    if (c.sheet)
        Answer(c.answer, &shown, c.answer == kHICommandOK && c.row != 2 ? 'ERRO' : 'YSNO');
    Set("ControlCenter/SelectTalvo/SelectedRow", c.row);
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    if (c.sheet) {
        EXPECT_EQ(shown, std::vector<std::string>{c.sheet});
    }
    // A booting row stays selected; a refused one leaves no selection behind.
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), c.boots ? 1 : 0);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/SelectTalvoOK"), c.boots ? 1 : 0);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/SelectedTalvoIndex"), c.boots ? c.row : 0);
    EXPECT_EQ(app.GetProgressWindow().IsRunning(), c.boots);
    EXPECT_EQ(app.IsBusy(), c.boots);
    if (c.boots) {
        EXPECT_EQ(ProgressHeadline(), "Talking to Talvo ZN");
    }
    Tick();
    EXPECT_EQ(app.IsBootRunning(), c.boots);
    if (app.IsBootRunning())
        platform::process::SetExitHook([](int) {}); // the machine runs on past the test
}

INSTANTIATE_TEST_SUITE_P(
    EachRow, ConfirmingARow,
    testing::Values(Confirmation{"AKnownModel", 0, 0, nullptr, true},
                    Confirmation{"NoModel", 1, kHICommandOK, "Cannot recognize Talvo ZN", false},
                    Confirmation{"AnEmptyRow", 5, kHICommandOK, "Cannot recognize Talvo ZN", false},
                    Confirmation{"NeedsServiceRescan", 2, kHICommandOK,
                                 "There is a problem communicating with your Talvo ZN", false},
                    Confirmation{"NeedsServiceIgnore", 2, kHICommandCancel,
                                 "There is a problem communicating with your Talvo ZN", true}),
    [](const testing::TestParamInfo<Confirmation>& info) { return std::string(info.param.name); });

TEST_F(BootMachine, ABootThatNeverEndsAsksAfterThirtySecondsAndDumpsTheLog)
{
    ASSERT_TRUE(root.WriteFile("/Users/tester/Desktop/.localized", ""));
    TalvoDeviceInstanceInfo& record = List(&kTalvoDeviceDefinitions[0], "Studio", "DR0001", 389, 5);
    record.mLocationID = 0x14100000;
    Tick();
    ASSERT_EQ(app.RescanDevices(), 1);
    Set("ControlCenter/SelectTalvo/SelectedRow", 0);
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);

    std::vector<int> progress;
    Tick(); // the request becomes a running machine
    for (int i = 0; i < 4; ++i) {
        Tick();
        progress.push_back(Value("ControlCenter/TalvoZN/Progress"));
    }
    // State 2 waits: the listed record has no synthesizer to detect.
    EXPECT_EQ(progress, (std::vector<int>{60, 66, 73, 73}));
    EXPECT_EQ(app.GetBootState(), 2);
    EXPECT_EQ(record.mOwner, &app);
    EXPECT_TRUE(app.IsBusy());
    const auto& lines = app.GetBootupLog();
    ASSERT_GE(lines.size(), 4u);
    // The first line is kept to 47 characters: here its line break goes.
    EXPECT_EQ(lines[0], "--- Rebooting Talvo ZN (DR0001), 0x14100000 ---");
    EXPECT_EQ(lines[1], "Waiting for response from Talvo ZN");
    EXPECT_EQ(lines[2], "Device is ready");
    EXPECT_EQ(lines[3], "Device is ready"); // every tick in a state logs again

    std::vector<std::string> question;
    Answer(kHICommandCancel, &question, 'YSNO'); // "Dump Log"
    TickFor(31);
    EXPECT_EQ(question, std::vector<std::string>{"A communication error occurred"});
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(log.Contains("BOOTUP TIMEOUT REACHED\n"));
    std::ifstream file(root.Host("/Users/tester/Desktop/TCC error log 07-03 14-05.txt"));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("--- Bootup Log ---\n--- Rebooting Talvo ZN (DR0001), 0x14100000 ---\n"
                              "Waiting for response from Talvo ZN\nDevice is ready\n"),
              std::string::npos)
        << text.str();
}

TEST_F(BootMachine, QuitAtTheTimeOutWritesNoLog)
{
    ASSERT_TRUE(root.WriteFile("/Users/tester/Desktop/.localized", ""));
    List(&kTalvoDeviceDefinitions[0], "Studio", "DR0001", 389, 5);
    Tick();
    app.RescanDevices();
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    Answer(kHICommandOK, nullptr, 'YSNO'); // "Quit"
    TickFor(32);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(std::ifstream(root.Host("/Users/tester/Desktop/TCC error log 07-03 14-05.txt")).good());
}

} // namespace
