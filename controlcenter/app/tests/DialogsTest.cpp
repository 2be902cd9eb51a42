// The application's sheets and windows on its open main window: the
// message sheets with scripted answers, the progress sheet's refresh, the
// file dialogs, the about and service-mode windows, the compatibility option.
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/carbon/Navigation.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/system/HostClock.h"

#include <cairo.h>

#include <string>
#include <vector>

namespace {

using namespace apptest;
using platform::carbon::ControlState;

// Drives the app's dialogs without a user and checks the windows, control values and preferences
// they leave behind. Sheets that wait for an answer get it from a script queued beforehand with
// Answer, and alerts and file dialogs have queues of their own, so the queueing must come before
// the call that shows the dialog. Sheets that return at once are driven afterwards by posting
// commands and running the event loop with Serve, on a virtual clock that makes timer steps exact.
// State reads a control by window, signature and number, and most checks on a sheet's content go
// through it.
ControlState State(WindowRef window, OSType signature, SInt32 id)
{
    ControlState state{};
    // A control that is not found fails the test but does not end it: the caller goes on with a
    // default state, because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(platform::carbon::GetControlState(ccwindows::Control(window, signature, id), &state))
        << signature << " " << id;
    return state;
}

// The next sheet shown receives these commands (in order) and records itself.
void Answer(std::vector<UInt32> commands, WindowRef* shown = nullptr, bool closeBoxFirst = false)
{
    // The lambda runs after Answer has returned, so it captures copies. For shown only the pointer
    // is copied, and the variable it points to must live until the sheet appears.
    platform::carbon::QueueSheetInput([=](WindowRef sheet) {
        if (shown)
            *shown = sheet;
        if (closeBoxFirst) {
            EXPECT_EQ(platform::carbon::PostWindowEvent(sheet, kEventClassWindow, kEventWindowClose), noErr);
        }
        for (UInt32 command : commands) {
            EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, command), noErr);
        }
    });
}

// Serves the main thread's events and timers for `seconds` of virtual time.
void Serve(double seconds)
{
    // The deadline is in nanoseconds of the virtual clock: Serve(0.1) ends 100,000,000 ns after
    // the current reading.
    const uint64_t end = platform::clock::Now() + uint64_t(seconds * 1e9);
    while (platform::clock::Now() < end) {
        EventRef event = nullptr;
        // Zero types and a null list accept every kind of event, and the wait lasts at most the
        // time left, converted back to seconds. Timers fire inside this call. A timeout yields no
        // event, and the loop condition then decides whether to go on.
        if (ReceiveNextEvent(0, nullptr, double(end - platform::clock::Now()) / 1e9, true, &event) == noErr && event) {
            EXPECT_EQ(SendEventToEventTarget(event, GetEventDispatcherTarget()), noErr);
            // Passing true above took the event off the queue, which makes this code its owner.
            ReleaseEvent(event);
        }
    }
}

class Dialogs : public OpenedApp {
protected:
    // Sleeping moves this clock forward instead of taking real time, so waits in Serve reach their
    // deadline without delay. As a member of the fixture it is in force for the whole test body.
    platform::clock::ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
};

TEST_F(Dialogs, HeadlinesAreCutAtTheirSheetsLimits)
{
    const std::string headline(100, 'H');
    WindowRef yesNo = nullptr, error = nullptr;
    // The yes/no and error sheets hold their caller until they are answered, so each needs its own
    // queued command first. The OK sheet further down needs none.
    Answer({kHICommandOK}, &yesNo);
    app.DisplayYesNoMessage(headline.c_str(), "body", "Yes", "No");
    Answer({kHICommandOK}, &error);
    EXPECT_TRUE(app.DisplayErrorMessage(headline.c_str(), "line one\nline two", false));
    app.DisplayOkMessage(headline.c_str(), "body");

    // Both sheets have been dismissed by now, yet their controls can still be read. Of the 100
    // characters, 64 remain on these two, while the OK sheet keeps the whole headline.
    EXPECT_EQ(State(yesNo, 'YSNO', 1).text, headline.substr(0, 64));
    EXPECT_EQ(State(error, 'ERRO', 1).text, headline.substr(0, 64));
    EXPECT_TRUE(State(error, 'ERRO', 2).multiline);
    EXPECT_EQ(State(app.GetOkMessage().window, 'OKWI', 1).text, headline);
    EXPECT_EQ(State(yesNo, 'YSNO', 4).text, "Yes");
    EXPECT_EQ(State(yesNo, 'YSNO', 5).text, "No");
    for (auto [window, signature] : {std::pair{yesNo, 'YSNO'}, {error, 'ERRO'}, {app.GetOkMessage().window, 'OKWI'}})
        EXPECT_TRUE(State(window, signature, 3).hasImage) << signature;
}

TEST_F(Dialogs, YesNoIsTrueOnlyForTheConfirmingButton)
{
    struct Case {
        const char* name;
        std::vector<UInt32> commands;
        bool closeBoxFirst;
        bool answer;
    } cases[] = {
        {"ok  ", {kHICommandOK}, false, true},
        {"not!", {kHICommandCancel}, false, false},
        {"other command, then ok  ", {kHICommandQuit, kHICommandOK}, false, true},
        {"close box, then not!", {kHICommandCancel}, true, false},
        {"close box, then ok  ", {kHICommandOK}, true, true},
    };
    for (const Case& c : cases) {
        WindowRef sheet = nullptr;
        Answer(c.commands, &sheet, c.closeBoxFirst);
        EXPECT_EQ(app.DisplayYesNoMessage("Question", "Body", "Yes", "No"), c.answer) << c.name;
        EXPECT_FALSE(IsWindowVisible(sheet)) << c.name;
        EXPECT_EQ(GetSheetWindowParent(sheet), nullptr) << c.name;
    }
}

TEST_F(Dialogs, TheOkSheetReturnsAtOnceAndIsReused)
{
    // False here means that nothing has been pressed yet, as the call does not wait for the user.
    EXPECT_FALSE(app.DisplayOkMessage("First", "one"));
    const WindowRef sheet = app.GetOkMessage().window;
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(IsWindowVisible(sheet));
    EXPECT_EQ(GetSheetWindowParent(sheet), app.GetSystemWindow());
    // Posting only queues the command. The press is handled when Serve dispatches it, so the flags
    // are checked after that.
    EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
    Serve(0.1);
    EXPECT_TRUE(app.GetOkMessage().pressed);
    EXPECT_TRUE(app.GetOkMessage().closed);
    EXPECT_FALSE(IsWindowVisible(sheet));

    // Showing the sheet again reuses the same window and must clear both flags, or the earlier
    // press would count as the answer to the new message.
    EXPECT_FALSE(app.DisplayOkMessage("Second", "two"));
    EXPECT_EQ(app.GetOkMessage().window, sheet);
    EXPECT_FALSE(app.GetOkMessage().pressed);
    EXPECT_FALSE(app.GetOkMessage().closed);
    EXPECT_EQ(State(sheet, 'OKWI', 1).text, "Second");
    app.CloseOkMessage();
    EXPECT_FALSE(IsWindowVisible(sheet));
}

// A progress sheet started while a question's sheet is up goes behind it:
// the user still sees what is asked.
TEST_F(Dialogs, AQuestionStaysInFrontOfAProgressSheetStartedUnderIt)
{
    app.DisplayOkMessage("Asked", "body");
    app.GetProgressWindow().Start(false, "Working");
    EXPECT_TRUE(IsWindowVisible(app.GetProgressWindow().GetWindow()));
    // The progress sheet was started last and is visible, but the question must still be the front
    // window.
    EXPECT_EQ(FrontWindow(), app.GetOkMessage().window);
    app.CloseOkMessage();
    app.GetProgressWindow().Stop();
}

TEST_F(Dialogs, TheProgressSheetFollowsTheLevelEveryTenthOfASecond)
{
    CCProgressWindow& progress = app.GetProgressWindow();
    app.SetProgress(0, 0);
    // This headline has 69 characters, of which the sheet keeps 48.
    progress.Start(false, "Talking to a very long headline that goes past forty-eight characters");
    const WindowRef sheet = progress.GetWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(GetSheetWindowParent(sheet), app.GetSystemWindow());
    const ControlState bar = State(sheet, 'PROG', 3);
    EXPECT_FALSE(bar.indeterminate);
    EXPECT_TRUE(bar.animating);
    EXPECT_EQ(State(sheet, 'PROG', 1).text.size(), 48u);
    EXPECT_TRUE(State(sheet, 'PROG', 4).hasImage);

    // The first tick comes now and reads level 0, and the next is due 0.1 s after it. The waits
    // that follow end at about 0.06 s, before that tick, and 0.11 s, after it.
    Serve(0.01); // the timer fires at once
    app.SetProgress(42.7, 10);
    Serve(0.05);
    EXPECT_EQ(State(sheet, 'PROG', 3).value, 0); // and not again before 0.1 s
    Serve(0.05);
    // The fraction is dropped, not rounded: 42.7 shows as 42, and 99.9 below as 99, so the bar
    // does not show 100 early.
    EXPECT_EQ(State(sheet, 'PROG', 3).value, 42);
    app.SetProgress(99.9, 0);
    Serve(0.1);
    EXPECT_EQ(progress.GetShownValue(), 99);
    app.DisplayProgressText("Headline", "Details");
    // The text changes at once, without waiting for a timer tick.
    EXPECT_EQ(State(sheet, 'PROG', 2).text, "Details");

    ASSERT_TRUE(root.WriteFile("/Users/Shared/progress.png", ""));
    ASSERT_TRUE(platform::carbon::WriteWindowPNG(sheet, "/Users/Shared/progress.png"));
    // Cairo opens files on the host itself, so the path inside the test root has to be translated
    // first.
    cairo_surface_t* png = cairo_image_surface_create_from_png(root.Host("/Users/Shared/progress.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    // Finds the pixel at column 40, row 40: 40 whole rows of stride bytes, then 40 pixels of 4
    // bytes. With a stride of 1600 that is 64000 + 160 = 64160 bytes in.
    const auto* emblemCentre =
        cairo_image_surface_get_data(png) + 40 * cairo_image_surface_get_stride(png) + 40 * 4;
    EXPECT_NE(*reinterpret_cast<const uint32_t*>(emblemCentre), 0xFFF5F5F5u); // not the background
    cairo_surface_destroy(png);

    progress.Stop();
    EXPECT_TRUE(progress.IsStopped());
    // Unlike the OK sheet, this window is destroyed on Stop, so the saved reference must not be
    // used for reading controls after this point.
    EXPECT_EQ(progress.GetWindow(), nullptr);
    EXPECT_FALSE(IsValidWindowPtr(sheet));

    progress.Start(true, nullptr); // the description's indeterminate bar stays
    EXPECT_TRUE(State(progress.GetWindow(), 'PROG', 3).indeterminate);
    progress.Stop();
}

TEST_F(Dialogs, TheErrorAlertStandsInBeforeTheWindowOpens)
{
    // With the main window closed there is no parent to attach a sheet to, so the message has to
    // appear as a standard alert, which takes its answer from a separate queue.
    app.GetMainWindow()->Close();
    ASSERT_EQ(app.GetSystemWindow(), nullptr);
    platform::carbon::QueueAlertAnswer(kAlertStdAlertOKButton);
    EXPECT_TRUE(app.DisplayErrorMessage("Headline", "Body", false));
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Headline"});
}

TEST_F(Dialogs, TheSaveSheetProposesUntitledAndSetsThePath)
{
    // The counter is compared with its value from before, so saves completed earlier do not
    // matter.
    const int saves = platform::carbon::NavSavesCompleted();
    platform::carbon::QueueNavAnswer({kNavUserActionSaveAs, {"/Users/me/Desktop"}, "mine.tznbackup"});
    // Setting the trigger runs the whole dialog before Set returns, and the trigger is back at 0
    // afterwards, ready for the next request.
    Set("ControlCenter/TalvoZN/TriggerBackup", 1);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BackupRestore"), 1);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/TriggerBackup"), 0);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/ChoosePathOK"), 1);
    // The path joins the chosen folder and the name given in the answer, not the proposed
    // "Untitled.tznbackup".
    EXPECT_EQ(Text("ControlCenter/TalvoZN/BackupRestorePath"), "/Users/me/Desktop/mine.tznbackup");
    EXPECT_EQ(platform::carbon::NavSavesCompleted(), saves + 1);
    const auto shown = platform::carbon::TakeShownNavDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].putFile);
    EXPECT_EQ(shown[0].saveFileName, "Untitled.tznbackup");
    EXPECT_EQ(shown[0].clientName, "Talvo Control Center");
    EXPECT_EQ(shown[0].optionFlags, 0xE4u);
    EXPECT_EQ(shown[0].fileType, OSType('TDB '));
    EXPECT_EQ(shown[0].fileCreator, OSType('MrvX'));
    EXPECT_EQ(shown[0].modality, kWindowModalityWindowModal);
    EXPECT_EQ(shown[0].parentWindow, app.GetSystemWindow());
}

TEST_F(Dialogs, CancelClearsTheChoiceAndKeepsThePath)
{
    SetText("ControlCenter/TalvoZN/BackupRestorePath", "/Users/me/old.tznbackup");
    // Starts at 1 so that the 0 expected after the cancel can only come from the dialog being
    // cancelled.
    Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
    platform::carbon::QueueNavAnswer({kNavUserActionCancel, {}, ""});
    Set("ControlCenter/TalvoZN/TriggerRestore", 1);
    // A restore is marked with 2, where a backup is marked with 1.
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BackupRestore"), 2);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/ChoosePathOK"), 0);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/BackupRestorePath"), "/Users/me/old.tznbackup");
    EXPECT_TRUE(log.Contains("User cancelled"));
    const auto shown = platform::carbon::TakeShownNavDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].putFile);
    EXPECT_EQ(shown[0].optionFlags, 0x64u);

    // A chosen file arrives the same way.
    platform::carbon::QueueNavAnswer({kNavUserActionChoose, {"/Users/me/new.tznbackup"}, ""});
    EXPECT_TRUE(app.DisplayFileReadDialog());
    EXPECT_EQ(Text("ControlCenter/TalvoZN/BackupRestorePath"), "/Users/me/new.tznbackup");
    EXPECT_EQ(Value("ControlCenter/TalvoZN/ChoosePathOK"), 1);
    // Takes this dialog off the record too, since tests here compare the exact number shown.
    platform::carbon::TakeShownNavDialogs();
}

TEST_F(Dialogs, ThreeChosenFilesArmTheBinfileInstallOnce)
{
    ASSERT_TRUE(root.WriteFile("/Users/Shared/a.bin", std::string(10, 'a')));
    ASSERT_TRUE(root.WriteFile("/Users/Shared/b.bin", std::string(20, 'b')));
    ASSERT_TRUE(root.WriteFile("/Users/Shared/c.bin", std::string(30, 'c')));
    platform::carbon::QueueNavAnswer(
        {kNavUserActionChoose, {"/Users/Shared/a.bin", "/Users/Shared/b.bin", "/Users/Shared/c.bin"}, ""});
    EXPECT_TRUE(app.DisplayFileReadMultipleDialog());
    EXPECT_EQ(app.GetBinfiles(),
              (std::vector<std::string>{"/Users/Shared/a.bin", "/Users/Shared/b.bin", "/Users/Shared/c.bin"}));
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 1);
    // The total is the sum of the file sizes: 10 + 20 + 30 = 60 bytes.
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"), "Binfile Install Triggered: 3 files, 60 bytes");

    // Reset by hand, so that the check after the cancel shows that the dialog did not set it
    // again.
    Set("ControlCenter/TalvoZN/BinfileInstallTrigger", 0);
    platform::carbon::QueueNavAnswer({kNavUserActionCancel, {}, ""});
    // The result is true on a cancel as well, so it does not tell whether files were chosen. The
    // emptied list does.
    EXPECT_TRUE(app.DisplayFileReadMultipleDialog());
    EXPECT_TRUE(app.GetBinfiles().empty());
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 0);
    const auto shown = platform::carbon::TakeShownNavDialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].optionFlags, 0xE4u);
}

TEST_F(Dialogs, AboutAndServiceModeWindowsAreModelessAndNew)
{
    ASSERT_TRUE(app.DisplayAbout("Talvo Control Center", app.GetAppVersion()));
    WindowRef about = FrontWindow();
    ASSERT_NE(about, nullptr);
    // Starts with a different value, so kWindowModalityNone must have been written by the call
    // below.
    WindowModality modality = kWindowModalityAppModal;
    EXPECT_EQ(GetWindowModality(about, &modality, nullptr), noErr);
    EXPECT_EQ(modality, kWindowModalityNone);
    EXPECT_EQ(State(about, 'ABOT', 1).text, "Talvo Control Center");
    EXPECT_TRUE(State(about, 'ABOT', 2).multiline);
    EXPECT_TRUE(State(about, 'ABOT', 3).hasImage);

    ASSERT_TRUE(app.DisplaySuperSecretText());
    WindowRef secret = FrontWindow();
    ASSERT_NE(secret, about);
    const ControlState text = State(secret, 'SSHI', 1);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.text.rfind("Super Secret Install Mode!\n", 0), 0u);
    EXPECT_TRUE(text.multiline);
    ASSERT_TRUE(app.DisplayAbout("Again", ""));
    // The first about window has not been closed, so a different front window means a new one was
    // made instead of the old one being raised.
    EXPECT_NE(FrontWindow(), about);
}

TEST_F(Dialogs, TheCompatibilityOptionIsABooleanOnly)
{
    CFStringRef key = CFStringCreateWithCString(nullptr, "VST3CrossPlatformCompatibility", kCFStringEncodingUTF8);
    CFStringRef domain = CFStringCreateWithCString(nullptr, kTalvoPlugInPreferenceDomain, kCFStringEncodingUTF8);
    EXPECT_FALSE(ControlCenterApp::GetCompatibilityOption()); // missing
    const int one = 1;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &one);
    // A number 1 under the right key must still read as false, since only a real boolean counts.
    // The preferences keep their own reference, so the number can be released right away.
    CFPreferencesSetAppValue(key, number, domain);
    CFRelease(number);
    EXPECT_FALSE(ControlCenterApp::GetCompatibilityOption());
    ControlCenterApp::SetCompatibilityOption(true);
    EXPECT_TRUE(ControlCenterApp::GetCompatibilityOption());
    CFPropertyListRef stored = CFPreferencesCopyAppValue(key, domain);
    // Comparing pointers is enough, because Core Foundation has a single object for true.
    EXPECT_EQ(stored, kCFBooleanTrue);
    if (stored)
        CFRelease(stored);
    ControlCenterApp::SetCompatibilityOption(false);
    EXPECT_FALSE(ControlCenterApp::GetCompatibilityOption());
    CFRelease(key);
    CFRelease(domain);
}

} // namespace
