// The main window's answers that need the application: close and quit
// while busy, the command states, the service-mode keys; the application
// runs its real start-up and the window's modal loop on virtual time.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/ControlCenterWindow.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "platform/carbon/Menus.h"
#include "platform/system/HostClock.h"

#include <functional>

namespace {

using namespace apptest;
using namespace platform::clock;

// Its script is called at every idle tick with the time since the first
// tick (the window opens after boot-up, which takes time of its own).
class ScriptedControlCenter : public ControlCenterApp {
public:
    // Steps in the tests compare the elapsed time for equality, so a step runs only if a tick
    // falls on that very millisecond.
    std::function<void(uint64_t elapsedMs)> script;
    // Zero stands for "no tick yet". This works because the fixture's virtual clock starts at a
    // value above zero.
    uint64_t start = 0;
    void Idle() override
    {
        // Taken before the script is called, so the first call gets exactly 0 and the set-up steps
        // under ms == 0 run.
        if (!start)
            start = Now();
        if (script)
            script((Now() - start) / kNsPerMs);
    }
    // Goes through the main window, so it is for use from the script, when the window is already
    // open.
    WindowRef Window() const { return GetMainWindow()->GetWindowRef(); }
    void Set(const char* path, int value) { GetEngine()->GetParameter(path)->SetValue(0, value, 0); }
};

// Unlike a fixture that boots in SetUp, this one leaves the start to each test: the test stores
// its script first and then calls app.Run, which returns when the window's loop ends. Results are
// collected in locals of the test and mostly checked after that.
class MainWindow : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
        // The window's opening sets the menu bar from the interface
        // description.
    }
    // The menu bar belongs to the process and not to the window, so it is emptied to keep one
    // test's items and states from the next.
    void TearDown() override { ClearMenuBar(); }

    // Finds the first item with this command, searching from the root menu because the menu given
    // is null, and then reads the attributes of that item.
    bool Hidden(MenuCommand command)
    {
        MenuRef menu = nullptr;
        MenuItemIndex item = 0;
        MenuItemAttributes attributes = 0;
        EXPECT_EQ(GetIndMenuItemWithCommandID(nullptr, command, 1, &menu, &item), noErr);
        EXPECT_EQ(GetMenuItemAttributes(menu, item, &attributes), noErr);
        return attributes & kMenuItemAttrHidden;
    }
    // Asks the window to set the command's state anew. The tests look at the menu at a later tick,
    // after the posted event has been handled.
    void Update(MenuCommand command)
    {
        EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), command, kEventCommandUpdateStatus), noErr);
    }
    // The window as after a boot: a synthesizer in use, the device commands
    // on (the scripted idle runs no boot).
    void Booted()
    {
        app.Set("ControlCenter/SelectTalvo/TalvoSelected", 1);
        app.Set("ControlCenter/SelectTalvo/TalvoBooting", 0);
        app.SetBusy(false);
    }

    // Declared ahead of app, so virtual time is in force before the application is constructed and
    // until after it is destroyed.
    ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
    ScriptedControlCenter app;
};

TEST_F(MainWindow, CloseAndQuitAreIgnoredWhileBusy)
{
    // Both start at the value that fails the test, so a step at 100 ms that was not reached cannot
    // pass unnoticed.
    bool quitEnabledWhileBusy = true, stillOpenAfterBusyClose = false;
    app.script = [&](uint64_t ms) {
        if (ms == 0) {
            // Busy has to be set before the close and quit are posted, since both requests are to
            // meet a busy application.
            app.SetBusy(true);
            EXPECT_EQ(platform::carbon::PostWindowEvent(app.Window(), kEventClassWindow, kEventWindowClose), noErr);
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
            Update(kHICommandQuit);
        } else if (ms == 100) {
            // Looked at one step later, when the events posted at 0 ms have had their turn.
            quitEnabledWhileBusy = IsMenuCommandEnabled(nullptr, kHICommandQuit);
            stillOpenAfterBusyClose = platform::carbon::IsInModalLoop(app.Window());
            app.SetBusy(false);
            // The quit item was disabled by the update while busy; another update is posted so
            // that it can be enabled again by 200 ms.
            Update(kHICommandQuit);
        } else if (ms == 200) {
            EXPECT_TRUE(IsMenuCommandEnabled(nullptr, kHICommandQuit));
            // The same close event as at 0 ms, this time accepted: it ends the modal loop and lets
            // Run return.
            EXPECT_EQ(platform::carbon::PostWindowEvent(app.Window(), kEventClassWindow, kEventWindowClose), noErr);
        }
    };
    EXPECT_EQ(app.Run(0, nullptr), 0);
    EXPECT_FALSE(quitEnabledWhileBusy);
    EXPECT_TRUE(stillOpenAfterBusyClose);
    EXPECT_GE((Now() - app.start) / kNsPerMs, 200u); // the close after the busy time ended the run
}

TEST_F(MainWindow, DeviceCommandsAreEnabledOnlyWhenNotBusyAndBooted)
{
    const MenuCommand device[] = {ControlCenterWindow::kCommandBinfiles, ControlCenterWindow::kCommandChooser,
                                  ControlCenterWindow::kCommandFactoryRestore, ControlCenterWindow::kCommandSetName};
    std::vector<bool> whileBooting, whenBooted;
    app.script = [&](uint64_t ms) {
        if (ms == 0) {
            // Disabled by hand first, so that finding the commands enabled at 200 ms proves that
            // the window's update did it.
            for (MenuCommand c : device)
                DisableMenuCommand(nullptr, c);
            app.Set("ControlCenter/SelectTalvo/TalvoSelected", 1);
            app.Set("ControlCenter/SelectTalvo/TalvoBooting", 1);
            for (MenuCommand c : device)
                Update(c);
        } else if (ms == 100) {
            for (MenuCommand c : device)
                whileBooting.push_back(IsMenuCommandEnabled(nullptr, c));
            // Just the booting value changes between the two readings; the device stays selected,
            // so the difference in the results comes from booting.
            app.Set("ControlCenter/SelectTalvo/TalvoBooting", 0);
            for (MenuCommand c : device)
                Update(c);
        } else if (ms == 200) {
            for (MenuCommand c : device)
                whenBooted.push_back(IsMenuCommandEnabled(nullptr, c));
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
        }
    };
    ASSERT_EQ(app.Run(0, nullptr), 0);
    // Comparing whole vectors also checks their length: a step that did not run leaves an empty
    // vector and fails.
    EXPECT_EQ(whileBooting, std::vector<bool>(4, false));
    EXPECT_EQ(whenBooted, std::vector<bool>(4, true));
}

TEST_F(MainWindow, CommandsOfTheMenu)
{
    // A mark character of zero means that the item carries no check mark.
    auto mark = [] {
        UniChar m = 0;
        EXPECT_EQ(GetMenuCommandMark(nullptr, ControlCenterWindow::kCommandCompatibility, &m), noErr);
        return m != 0;
    };
    // The answer is queued before the command that opens the sheet is posted, because the sheet
    // takes its input from this queue once it is shown.
    auto answer = [](UInt32 command) {
        platform::carbon::QueueSheetInput(
            [command](WindowRef sheet) { EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, command), noErr); });
    };
    std::vector<bool> marks, options;
    // -1 is none of the expected results, so a step that was skipped shows up in the checks after
    // the run.
    int tabAfterChooser = -1, triggerAfterRestore = -1, triggerAfterCancel = -1;
    bool aboutShown = false;
    app.script = [&](uint64_t ms) {
        auto* engine = app.GetEngine();
        if (ms == 0) {
            // The window has to accept these events without an error, and the run has to go on
            // after them.
            for (AEEventID event : {kAEOpenDocuments, kAEOpenApplication, kAEShowPreferences})
                EXPECT_EQ(platform::carbon::SendAppleEvent(kCoreEventClass, event), noErr);
            Update(ControlCenterWindow::kCommandCompatibility); // reads the stored option
        } else if (ms == 100 || ms == 200 || ms == 300) {
            // The mark and the option are read before the next toggle is posted. The readings are
            // thus the stored state at 100 ms, the state after one toggle at 200 ms and after two
            // at 300 ms.
            marks.push_back(mark());
            options.push_back(ControlCenterApp::GetCompatibilityOption());
            if (ms < 300) {
                EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), ControlCenterWindow::kCommandCompatibility), noErr);
            }
            else {
                Booted();
                // Starts from tab 1, so that the 4 read at 400 ms can only be the chooser
                // command's doing.
                app.Set("ControlCenter/Tabs/ActiveTab", 1);
                EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), ControlCenterWindow::kCommandChooser), noErr);
            }
        } else if (ms == 400) {
            tabAfterChooser = engine->GetParameter("ControlCenter/Tabs/ActiveTab")->GetValue(0);
            // Sets the booted state again, so that the factory restore does not depend on what the
            // chooser command left behind.
            Booted();
            answer(kHICommandOK); // "Restore"
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), ControlCenterWindow::kCommandFactoryRestore), noErr);
        } else if (ms == 500) {
            auto* trigger = engine->GetParameter("ControlCenter/TalvoZN/FactoryRestoreTrigger");
            triggerAfterRestore = trigger->GetValue(0);
            // Put back to 0 after the confirmed restore; otherwise the 1 would still be there at
            // 600 ms and the cancelled one would look as if it had started.
            trigger->SetValue(0, 0, 0);
            answer(kHICommandCancel);
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), ControlCenterWindow::kCommandFactoryRestore), noErr);
        } else if (ms == 600) {
            triggerAfterCancel = engine->GetParameter("ControlCenter/TalvoZN/FactoryRestoreTrigger")->GetValue(0);
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandAbout), noErr);
        } else if (ms == 700) {
            // The About box is recognised by one of its controls in the front window; a null
            // result means that another window is in front.
            aboutShown = ccwindows::Control(FrontWindow(), 'ABOT', 1) != nullptr;
            // Sent to the main window while the About box is in front, and it still has to end the
            // run.
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
        }
    };
    ASSERT_EQ(app.Run(0, nullptr), 0);
    // "WPCM" twice: back to the first state.
    EXPECT_EQ(marks, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(options, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(tabAfterChooser, 4);
    EXPECT_EQ(triggerAfterRestore, 1);
    EXPECT_EQ(triggerAfterCancel, 0);
    EXPECT_TRUE(aboutShown);
}

TEST_F(MainWindow, TheNameSheetTakesOnlyShortPrintableAsciiNames)
{
    // The synthesizer's name block holds 32 characters: a name of 32 is
    // taken, also unedited as the sheet opens with it (refused before, so
    // that such a synthesizer could not be named as it was).
    struct Case {
        const char* name;
        // The non-ASCII row splits its literal after \xBC because a hex escape takes every hex
        // digit that follows, and the "d" of "dio" would be read as part of it.
        std::string typed;
        bool taken;
        // Only the unedited row overrides these two defaults: its sheet opens with 32 letters and
        // is confirmed as it stands.
        std::string current = "Studio"; // the name page's, which the sheet opens with
        bool edited = true;
    } cases[] = {
        {"31 characters", std::string(31, 'N'), true},
        {"32 characters", std::string(32, 'N'), true},
        {"33 characters", std::string(33, 'N'), false},
        {"32 characters unedited", "", true, std::string(32, 'L'), false},
        {"non-ASCII", "St\xC3\xBC" "dio", false},
        {"empty", "", false},
        {"control character", "Stu\tdio", false},
        {"spaces and digits", "My ZN 2", true},
    };
    auto field = [](WindowRef sheet) { return ccwindows::Control(sheet, 'SNAM', 1); };
    std::vector<std::string> opened, names, errors;
    std::vector<int> triggers;
    // Index of the case to start next. While it is above zero, the case before it has been started
    // and its results are due at the next step.
    size_t next = 0;
    app.script = [&](uint64_t ms) {
        auto* engine = app.GetEngine();
        // One case is started every 100 ms, which leaves the ticks between for the sheets to open,
        // be answered and close.
        if (ms % 100 != 0)
            return;
        if (next > 0) {
            const Case& done = cases[next - 1];
            // Collected before the next case starts, because that case overwrites the name
            // parameter.
            names.push_back(engine->GetParameter("ControlCenter/TalvoZN/SetNameString")->GetValueText(0));
            triggers.push_back(engine->GetParameter("ControlCenter/TalvoZN/SetNameTrigger")->GetValue(0));
            // Cleared after reading, so that a 1 at the next step belongs to the next case and not
            // to this one.
            engine->GetParameter("ControlCenter/TalvoZN/SetNameTrigger")->SetValue(0, 0, 0);
            (void)done;
        }
        // Eight cases start at 0 to 700 ms; at 800 ms the last results have just been collected
        // and the window is told to quit.
        if (next == std::size(cases)) {
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
            ++next;
            return;
        }
        if (next > std::size(cases))
            return;
        const Case& c = cases[next++];
        // The answers to a refusal queued for the case before and not used
        // (its name was taken) go.
        platform::carbon::ClearSheetInput();
        Booted();
        // Every case begins from its own current name, so a name accepted earlier cannot be
        // mistaken for the result of a refusal.
        engine->GetParameter("ControlCenter/TalvoZN/SetNameString")->SetValue(0, c.current.c_str(), 0);
        // The case is captured by value because the handler runs after this script call has
        // returned. What is captured by reference lives in the test body, which outlasts app.Run.
        platform::carbon::QueueSheetInput([&, c](WindowRef sheet) {
            platform::carbon::ControlState state{};
            EXPECT_TRUE(platform::carbon::GetControlState(field(sheet), &state));
            // Read before typing, to record the text with which the sheet opened.
            opened.push_back(state.text);
            // An empty typed text is still typed if the case is edited: the "empty" row replaces
            // "Studio" with nothing, whereas the unedited row leaves its 32 letters alone.
            if (c.edited) {
                EXPECT_EQ(platform::carbon::TypeText(field(sheet), c.typed), noErr);
            }
            EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
        });
        // A refusal ("Invalid Name", taken or not as the case expects: a
        // refused name is not waited for by the test) is answered, and the
        // name sheet it brings again, with the refused text, cancelled.
        platform::carbon::QueueSheetInput([&](WindowRef sheet) {
            platform::carbon::ControlState state{};
            EXPECT_TRUE(platform::carbon::GetControlState(ccwindows::Control(sheet, 'ERRO', 1), &state));
            errors.push_back(state.text);
            EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
        });
        platform::carbon::QueueSheetInput([&, c](WindowRef sheet) {
            platform::carbon::ControlState state{};
            EXPECT_TRUE(platform::carbon::GetControlState(field(sheet), &state));
            // After a refusal the sheet comes back with the rejected text, not with the current
            // name, so the user can correct it.
            EXPECT_EQ(state.text, c.edited ? c.typed : c.current) << c.name;
            EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandCancel), noErr);
        });
        // Posted last, when the answers to all three possible sheets are queued.
        EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), ControlCenterWindow::kCommandSetName), noErr);
    };
    ASSERT_EQ(app.Run(0, nullptr), 0);
    // Stops here if a case is absent, since the loop below indexes the vectors by case number.
    ASSERT_EQ(names.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(opened[i], c.current) << c.name;
        // A refused name leaves the current one in place: the 33-character row still reads
        // "Studio" with its trigger at 0. An unedited sheet that is accepted stores the same name
        // again but does set the trigger.
        EXPECT_EQ(names[i], !c.taken ? c.current : c.edited ? c.typed : c.current) << c.name;
        EXPECT_EQ(triggers[i], c.taken ? 1 : 0) << c.name;
    }
    // One error for each of the four refused rows: 33 characters, non-ASCII, empty and control
    // character.
    EXPECT_EQ(errors, std::vector<std::string>(4, "Invalid Name"));
}

// Key masks to send one second and six seconds after the first tick; zero means that nothing is
// sent at that time.
struct KeyCase {
    const char* name;
    UInt32 keysAt1s;
    UInt32 keysAt6s;
    bool serviceMode;
};

// One case per test: the device claim is taken once per process.
class ServiceModeKeys : public MainWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ServiceModeKeys, CountOnlyDuringTheFirstFiveSeconds)
{
    const KeyCase& c = GetParam();
    bool hiddenAfterCheck = false, hiddenAtEnd = false;
    app.script = [&](uint64_t ms) {
        if (ms == 1000 && c.keysAt1s) {
            // The keys arrive one change at a time.
            EXPECT_EQ(platform::carbon::PostModifiersChanged(app.Window(), c.keysAt1s & controlKey), noErr);
            // This event no longer carries the control key, so no single event holds the whole
            // combination. The window has to add up the keys over several changes to recognise it.
            EXPECT_EQ(platform::carbon::PostModifiersChanged(app.Window(), c.keysAt1s & ~controlKey), noErr);
        }
        // Just past the five seconds, when the decision about the service mode must have been
        // made.
        if (ms == 5100)
            hiddenAfterCheck = Hidden(ControlCenterWindow::kCommandBinfiles);
        if (ms == 6000 && c.keysAt6s) {
            // The full combination in one event, sent too late: the state read at 6500 ms must be
            // the same as at 5100 ms.
            EXPECT_EQ(platform::carbon::PostModifiersChanged(app.Window(), c.keysAt6s), noErr);
        }
        if (ms == 6500) {
            hiddenAtEnd = Hidden(ControlCenterWindow::kCommandBinfiles);
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
        }
    };
    ASSERT_EQ(app.Run(0, nullptr), 0);
    EXPECT_EQ(app.IsSuperSecretInstallMode(), c.serviceMode);
    // The binfile command is the visible sign of the service mode: its item stays hidden unless
    // the keys were accepted.
    EXPECT_EQ(hiddenAfterCheck, !c.serviceMode);
    EXPECT_EQ(hiddenAtEnd, !c.serviceMode);
}

// The case name becomes part of the test's name, so it has to be unique and may hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ServiceModeKeys,
                         ::testing::Values(KeyCase{"AllThreeHeld", ControlCenterWindow::kServiceModeKeys, 0, true},
                                           KeyCase{"ShiftMissing", controlKey | optionKey, 0, false},
                                           KeyCase{"HeldTooLate", 0, ControlCenterWindow::kServiceModeKeys, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
