/*
 * Drives Morvex::Application through start-up, event loop and shutdown with a real window on a
 * virtual clock. Most tests put their steps in a script that runs inside the application's idle
 * work: Run calls Bootup, then each idle tick calls the script, until the script posts
 * kHICommandQuit. A script that never posts it would leave Run looping. The window and engine are
 * gone once Run returns, so the scripts copy what they observe into locals that are checked
 * afterwards.
 */
#include "controlcenter/app/Application.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/gui/Manager.h"
#include "platform/carbon/Menus.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"
#include "platform/vstgui/CFrame.h"

#include <gtest/gtest.h>
#include <cairo.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace platform::clock;

const char kEngine[] = R"(<pe><domain name="CC"><set name="S"><p name="On" max="1"/></set></domain></pe>)";
const char kEditor[] = R"(<editor><frame width="120" height="80"></frame></editor>)";

// An application whose idle work is the test's script: it is called with the
// number of the tick (from 1) and the time of the tick.
class ScriptedApp : public Morvex::Application {
public:
    std::function<void(int tick)> script;
    // When false, Bootup returns before it makes an engine or a window, so Run meets a failure
    // with nothing built.
    bool bootResult = true;
    int ticks = 0;
    std::vector<uint64_t> tickTimes;
    bool shutdownCalled = false;
    // Refreshed on each tick, because after Run there is no main window left to ask for its
    // handle.
    WindowRef windowSeen = nullptr;

    bool Bootup(bool createWindow) override
    {
        if (!bootResult)
            return false;
        // The engine comes first because the window takes it, and both descriptions are loaded
        // before the base Bootup carries on with them.
        mEngine = new Morvex::LogicEngine::Core();
        mEngine->Init(65536);
        EXPECT_TRUE(mEngine->LoadFromText(kEngine, std::strlen(kEngine)));
        mMainWindow = new Morvex::Window(this, mEngine);
        EXPECT_TRUE(mMainWindow->GetManager()->LoadFromText(kEditor, std::strlen(kEditor)));
        return Morvex::Application::Bootup(createWindow);
    }
    bool Shutdown() override
    {
        shutdownCalled = true;
        return Morvex::Application::Shutdown();
    }
    void Idle() override
    {
        // Counted before the script runs, so a script that pumps the loop can compare this count
        // before and after to detect a nested call.
        ++ticks;
        tickTimes.push_back(Now());
        windowSeen = mMainWindow->GetWindowRef();
        if (script)
            script(ticks);
    }
    WindowRef Window() const { return mMainWindow->GetWindowRef(); }
};

class Framework : public ::testing::Test {
protected:
    // Declared before the application, so the clock and the log capture exist before it and
    // outlast its destruction. Sleeping moves this clock on, which makes the tick times exact.
    ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
    platform::log::Capture log;
    ScriptedApp app;
};

TEST_F(Framework, RunOpensTheWindowDrivesIdleAndShutsDownOnQuit)
{
    const uint64_t t0 = Now();
    Rect bounds{};
    int contentWidth = 0;
    bool visible = false;
    CRect frameSize;
    app.script = [&](int tick) {
        if (tick != 3)
            return;
        WindowRef window = app.Window();
        EXPECT_EQ(GetWindowBounds(window, kWindowContentRgn, &bounds), noErr);
        contentWidth = cairo_image_surface_get_width(platform::carbon::WindowContentSurface(window));
        visible = IsWindowVisible(window);
        frameSize = app.GetMainWindow()->getFrame()->getViewSize();
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, kHICommandQuit), noErr);
    };
    EXPECT_EQ(app.Run(0, nullptr), 0);

    // The first tick comes without delay and the others 50 ms apart; the quit posted in the third
    // ends the loop before a fourth at 150 ms.
    EXPECT_EQ(app.tickTimes, (std::vector<uint64_t>{t0, t0 + 50 * kNsPerMs, t0 + 100 * kNsPerMs}));
    // A description of 120 by 80 gives a content and a frame of 119 by 79.
    EXPECT_EQ(bounds.right - bounds.left, 119);
    EXPECT_EQ(bounds.bottom - bounds.top, 79);
    // Centred in a width of 1440: 1321 / 2 is 660, as integer division drops the half.
    EXPECT_EQ(bounds.left, (1440 - 119) / 2);
    EXPECT_EQ(contentWidth, 119);
    EXPECT_EQ(frameSize.width(), 119);
    EXPECT_EQ(frameSize.height(), 79);
    EXPECT_TRUE(visible);

    EXPECT_TRUE(app.shutdownCalled);
    EXPECT_EQ(app.GetMainWindow(), nullptr);
    EXPECT_EQ(app.GetEngine(), nullptr);
    EXPECT_TRUE(app.IsRunFinished());
    EXPECT_FALSE(IsValidWindowPtr(app.windowSeen)); // released at the end of Run
    EXPECT_TRUE(log.Contains("Caught kHICommandQuit\n"));
    EXPECT_TRUE(log.Contains("CMorvexApp exiting runloop\n"));

    // Terminate after Run neither waits nor sleeps.
    const uint64_t before = Now();
    app.Terminate();
    // A sleep would have moved the virtual clock, so equal times show there was none.
    EXPECT_EQ(Now(), before);
    EXPECT_TRUE(app.IsTerminateRequested());
    EXPECT_FALSE(log.Contains("Waiting for application to terminate"));
}

TEST_F(Framework, AnIdleTickDuringTheApplicationsIdleDoesNothing)
{
    int nested = 0;
    app.script = [&](int tick) {
        if (tick == 1) {
            // Long work that pumps the loop: two timer ticks fall inside.
            const int before = app.ticks;
            (void)RunCurrentEventLoop(0.12); // runs for the time: timed out is its usual answer
            // Ticks 50 ms apart fall at 50 and 100 ms of the 120 ms; had either reached Idle, the
            // count would have grown.
            nested = app.ticks - before;
        }
        if (tick == 2) {
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
        }
    };
    ASSERT_EQ(app.Run(0, nullptr), 0);
    EXPECT_EQ(nested, 0);
    // The ticks that fell inside the long work are not made up later: the next one to reach Idle
    // is number 2, which quits.
    EXPECT_EQ(app.ticks, 2);
}

TEST_F(Framework, TheCloseBoxLeavesTheWindowOpenAndQuitIsEnabledOnUpdate)
{
    MenuRef menu = nullptr;
    EXPECT_EQ(CreateNewMenu(1, 0, &menu), noErr);
    EXPECT_EQ(AppendMenuItemTextWithCFString(menu, nullptr, 0, kHICommandQuit, nullptr), noErr);
    InsertMenu(menu, 0);
    EXPECT_EQ(ReleaseMenu(menu), noErr);
    // Disabled first, so that finding it enabled at the end proves the update event did it.
    DisableMenuCommand(nullptr, kHICommandQuit);

    OSStatus closeResult = 0, updateResult = 0, otherResult = 0;
    app.script = [&](int tick) {
        WindowRef window = app.Window();
        if (tick == 1) {
            EventRef close = nullptr;
            EXPECT_EQ(CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, 0, 0, &close), noErr);
            closeResult = platform::carbon::SendWindowEvent(window, close);
            ReleaseEvent(close);
            // The same event carries first a command the window knows, then one it does not (300),
            // which must come back as not handled.
            for (auto [command, result] : {std::pair<UInt32, OSStatus*>{kHICommandQuit, &updateResult}, std::pair<UInt32, OSStatus*>{300, &otherResult}}) {
                EventRef update = nullptr;
                EXPECT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &update), noErr);
                HICommand hi{};
                hi.commandID = command;
                EXPECT_EQ(SetEventParameter(update, kEventParamDirectObject, typeHICommand, sizeof hi, &hi), noErr);
                *result = platform::carbon::SendWindowEvent(window, update);
                ReleaseEvent(update);
            }
        }
        if (tick == 2) {
            EXPECT_TRUE(IsWindowVisible(window));
            EXPECT_EQ(platform::carbon::PostWindowCommand(window, kHICommandQuit), noErr);
        }
    };
    ASSERT_EQ(app.Run(0, nullptr), 0);
    // Answering noErr marks the close as handled, which keeps the standard handler from disposing
    // of the window.
    EXPECT_EQ(closeResult, noErr);
    EXPECT_TRUE(log.Contains("Window close event received\n"));
    EXPECT_EQ(updateResult, noErr);
    EXPECT_TRUE(IsMenuCommandEnabled(nullptr, kHICommandQuit));
    EXPECT_EQ(otherResult, eventNotHandledErr);
    EXPECT_EQ(app.ticks, 2);
    // The menu bar is shared by the whole process, so the menu would otherwise stay for later
    // tests.
    ClearMenuBar();
}

// The event has no direct object, so reading its command fails; that error must reach the sender
// as the result, and the loop must still accept the proper quit that follows.
TEST_F(Framework, ACommandEventWithoutItsCommandReturnsTheReadFailure)
{
    OSStatus result = 0;
    app.script = [&](int tick) {
        if (tick != 1)
            return;
        EventRef bare = nullptr;
        EXPECT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &bare), noErr);
        result = platform::carbon::SendWindowEvent(app.Window(), bare);
        ReleaseEvent(bare);
        EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
    };
    ASSERT_EQ(app.Run(0, nullptr), 0);
    EXPECT_EQ(result, eventParameterNotFoundErr);
    EXPECT_TRUE(log.Contains("GetEventParameter returned error code -9870\n"));
}

TEST_F(Framework, AFailedBootupNeverStartsTheLoopNorShutsDown)
{
    app.bootResult = false;
    EXPECT_EQ(app.Run(0, nullptr), 1);
    EXPECT_EQ(app.ticks, 0);
    EXPECT_FALSE(app.shutdownCalled);
    EXPECT_TRUE(app.IsRunFinished());
    EXPECT_TRUE(log.Contains("CMorvexApp bootup failed\n"));
    // Run's own result of 1 reports the failure; the stored exit code stays 0.
    EXPECT_EQ(app.GetExitCode(), 0);
}

// Run is not used here, so the test calls Bootup and Shutdown itself.
TEST_F(Framework, TheBaseBootupMakesAnEmptyEngineAndAPlainWindow)
{
    Morvex::Application base;
    ASSERT_TRUE(base.Bootup(true));
    EXPECT_NE(base.GetEngine(), nullptr);
    EXPECT_NE(base.GetMainWindow(), nullptr);
    EXPECT_EQ(base.GetMainWindow()->GetApp(), &base);
    EXPECT_TRUE(base.Shutdown());
    EXPECT_EQ(base.GetEngine(), nullptr);
    EXPECT_EQ(base.GetMainWindow(), nullptr);
}

} // namespace
