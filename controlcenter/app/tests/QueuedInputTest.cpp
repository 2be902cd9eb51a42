// The user's input over a sheet that is released while the input still
// waits in the queue (the progress sheet around a boot and around an
// operation, a message sheet answered, the name sheet), on the full-stack
// rig: the application's loop serves it afterwards, the application goes on
// and the input has no effect.
#include "controlcenter/app/ControlCenterWindow.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/AppOnRig.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

// A namespace of its own: the test sources compile in batches.
namespace queuedinput {
namespace {

using namespace apptest;

constexpr const char* kDropped = "for a released target is dropped";
constexpr size_t kInputs = 5; // what QueueInput queues

// The ticked application; `afterReport` runs after each progress report of
// a device operation has served the queue.
class InputApp : public TickedApp {
public:
    void DisplayProgress(double percent, double secondsLeft) override
    {
        TickedApp::DisplayProgress(percent, secondsLeft);
        if (afterReport)
            afterReport();
    }
    std::function<void()> afterReport;
};

void QuitLoop(EventLoopTimerRef, void* window) { EXPECT_EQ(QuitAppModalLoopForWindow(static_cast<WindowRef>(window)), noErr); }

class QueuedInput : public AppOnRig<InputApp> {
protected:
    using AppBundle::log; // the rig's capture sees the same records

    // The user's input over `sheet` as the window reader queues it: the
    // pointer moved, a click, a key, the close box.
    static void QueueInput(WindowRef sheet)
    {
        EXPECT_EQ(platform::carbon::PostMouseEvent(sheet, kEventMouseMoved, 20, 20), noErr);
        EXPECT_EQ(platform::carbon::PostMouseEvent(sheet, kEventMouseDown, 20, 20), noErr);
        EXPECT_EQ(platform::carbon::PostMouseEvent(sheet, kEventMouseUp, 20, 20), noErr);
        EXPECT_EQ(platform::carbon::PostKeyDown(sheet, 'x', 7, 0), noErr);
        EXPECT_EQ(platform::carbon::PostWindowEvent(sheet, kEventClassWindow, kEventWindowClose), noErr);
    }

    // The application's loop on its main window serves what is queued; a
    // timer due at once ends it when it next waits.
    void Serve()
    {
        do {
            EventLoopTimerRef quit = nullptr;
            ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 0, QuitLoop, window, &quit), noErr);
            ASSERT_EQ(RunAppModalLoopForWindow(window), noErr);
            EXPECT_EQ(RemoveEventLoopTimer(quit), noErr);
        } while (GetNumEventsInQueue(GetMainEventQueue()) > 0);
    }

    // Ticks, each followed by the loop, until `done` or `seconds` of the
    // rig; with `input`, the user's input over the progress sheet shown is
    // queued before each tick.
    void TickServing(const std::function<bool()>& done, double seconds, bool input)
    {
        for (double t = 0; t < seconds && !done(); t += 0.05) {
            if (WindowRef sheet = app.GetProgressWindow().GetWindow(); sheet && input)
                QueueInput(sheet);
            Tick();
            Serve();
        }
    }

    // The synthesizer "Studio" with this firmware, booted from the chooser;
    // with `input`, the user's input over each progress sheet (as it shows,
    // and before every tick).
    void Boot(uint32_t build, bool input)
    {
        Plug(build, false);
        if (input)
            platform::carbon::QueueSheetInput(watch);
        TickServing([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5, input);
        ASSERT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
        Set("ControlCenter/SelectTalvo/SelectedRow", 0);
        Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1); // the sheet "Talking to Talvo ZN"
        Serve();
        TickServing([&] { return app.GetBootState() == 6 && !app.IsBootRunning(); }, 25, input);
        platform::carbon::ClearSheetInput();
        ASSERT_EQ(app.GetBootState(), 6);
        ASSERT_FALSE(app.IsBootRunning());
    }

    std::string DeviceName()
    {
        std::vector<uint8_t> name(5);
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(255, 0x7FA0, std::span<uint8_t>(name)); });
        return std::string(name.begin(), name.end());
    }

    // The user's input over every sheet shown, as it shows.
    std::function<void(WindowRef)> watch = [this](WindowRef sheet) {
        QueueInput(sheet);
        platform::carbon::QueueSheetInput(watch);
    };
};

TEST_F(QueuedInput, InputOverTheSheetsOfABootIsDroppedOnceEachSheetIsReleased)
{
    ASSERT_NO_FATAL_FAILURE(Boot(389, true));
    // "Looking for devices" went when the synthesizer was found, "Talking to
    // Talvo ZN" at the boot's end: the input queued last over each of them
    // was served after.
    EXPECT_EQ(log.Count(kDropped), 2 * kInputs) << log.Text();
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 0);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 1);
    EXPECT_FALSE(app.IsBusy());
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    EXPECT_TRUE(IsValidWindowPtr(window));
    EXPECT_EQ(app.GetBootupLog().back(), "Talvo is ready");
}

TEST_F(QueuedInput, InputOverTheProgressSheetOfAnOperationIsDroppedOnceTheOperationEnds)
{
    ASSERT_NO_FATAL_FAILURE(Boot(300, false));
    ASSERT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 2);
    // The input as the sheet shows and after every progress report's own
    // serving: the batch after the last report outlives the sheet.
    int reports = 0;
    platform::carbon::QueueSheetInput(QueueInput);
    app.afterReport = [&] {
        ++reports;
        QueueInput(app.GetProgressWindow().GetWindow());
    };
    log.Clear();
    Set("ControlCenter/TalvoZN/Install", 1);
    app.afterReport = nullptr;
    EXPECT_GT(reports, 0);
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    Serve();
    EXPECT_EQ(log.Count(kDropped), kInputs) << log.Text();
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
              "Talvo ZN (Studio) successfully updated.  Hit OK to reboot device.")
        << log.Text();
    EXPECT_FALSE(app.IsBusy());
    EXPECT_TRUE(AlertTitles().empty());
}

TEST_F(QueuedInput, InputOverAnAnsweredMessageSheetAndAReleasedNameSheetHasNoEffect)
{
    ASSERT_NO_FATAL_FAILURE(Boot(389, false));
    // The user names the synthesizer through the name sheet: a name it
    // cannot take first, the error sheet answered (then input over it),
    // the right name (then input over the closed name sheet); the renaming
    // shows and releases its progress sheet with input queued over it.
    WindowRef nameSheet = nullptr, errorSheet = nullptr;
    const auto name = [&](const char* text) {
        return [&, text](WindowRef sheet) {
            nameSheet = sheet;
            EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(sheet, 'SNAM', 1), text), noErr);
            EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
        };
    };
    platform::carbon::QueueSheetInput(name("Bad\tName"));
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        errorSheet = sheet;
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
        QueueInput(sheet); // after the answer: served once the sheet is closed
    });
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        name("Stage")(sheet);
        QueueInput(sheet); // served after the name is taken
    });
    platform::carbon::QueueSheetInput(QueueInput); // the renaming's progress sheet
    app.afterReport = [&] { QueueInput(app.GetProgressWindow().GetWindow()); };
    log.Clear();
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    app.afterReport = nullptr;
    EXPECT_EQ(DeviceName(), "Stage") << log.Text();
    EXPECT_NE(ccwindows::Control(errorSheet, 'ERRO', 1), nullptr); // the error sheet was answered
    EXPECT_FALSE(IsWindowVisible(errorSheet));
    EXPECT_FALSE(IsWindowVisible(nameSheet));
    EXPECT_EQ(log.Count(kDropped), kInputs) << log.Text(); // the progress sheet's only

    // Input over the closed name sheet, queued behind the command that
    // opens the next one (which releases it); the new sheet is cancelled.
    const WindowRef closed = nameSheet;
    platform::carbon::QueueSheetInput(
        [](WindowRef sheet) { EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandCancel), noErr); });
    log.Clear();
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    QueueInput(closed);
    Serve();
    EXPECT_FALSE(IsValidWindowPtr(closed));
    EXPECT_EQ(log.Count(kDropped), kInputs) << log.Text();
    EXPECT_EQ(DeviceName(), "Stage");
    EXPECT_FALSE(app.IsBusy());
    EXPECT_TRUE(IsValidWindowPtr(window));
}

} // namespace
} // namespace queuedinput
