// The application on the full-stack rig with a real X11 window on a virtual
// X server: the screen shows the window's picture, and a click the server
// delivers on the chooser's confirm button starts the boot.
#include "controlcenter/app/ProgramEntry.h"
#include "controlcenter/app/tests/AppOnRig.h"
#include "platform/vstgui/testing/TestPictures.h"
#include "platform/x11/testing/XUser.h"
#include "platform/x11/testing/XvfbServer.h"

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <set>

// The device link's global lock: one device user in this program.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace apptest;
using platform::x11::test::XUser;

// The chooser's confirm button in the window (the chooser's offset added)
// and an area above its info box where only the chooser's panel bitmap
// draws.
const CRect kConfirm(452, 268, 624, 296);
const CRect kPanelOnly(440, 56, 636, 98);

// The X server starts before the rig's threads: it is forked.
struct WithXvfb {
    platform::x11::test::XvfbServer server{1440, 900};
};

class ChooserOnX11 : public WithXvfb, public AppOnRig<TickedApp> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "Xvfb could not start";
        setenv("DISPLAY", server.display().c_str(), 1);
        AppOnRig<TickedApp>::SetUp();
    }
    void TearDown() override
    {
        AppOnRig<TickedApp>::TearDown();
        unsetenv("DISPLAY");
    }
    // Serves the main run loop (the X connection is one of its sources) and
    // sends the events it queues, until `done`. The X server is a process of
    // its own: real time, not the rig's, bounds the wait.
    bool ServeUntil(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
            EventRef event = nullptr;
            while (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr && event) {
                (void)SendEventToEventTarget(event, GetEventDispatcherTarget()); // handled or not: the test looks at what followed
                ReleaseEvent(event);
                event = nullptr;
            }
        }
        return true;
    }

    // The pixels of the window's PNG in `area`, as 0xRRGGBB.
    std::vector<uint32_t> PNGPixels(const CRect& area)
    {
        std::vector<uint32_t> pixels;
        if (!AppBundle::root.WriteFile("/Users/Shared/chooser.png", "") ||
            !platform::carbon::WriteWindowPNG(window, "/Users/Shared/chooser.png"))
            return pixels;
        cairo_surface_t* png = cairo_image_surface_create_from_png(AppBundle::root.Host("/Users/Shared/chooser.png").c_str());
        const unsigned char* data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        for (int y = int(area.top); data && y < int(area.bottom); ++y)
            for (int x = int(area.left); x < int(area.right); ++x)
                pixels.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF);
        cairo_surface_destroy(png);
        return pixels;
    }

    XUser user{server.display()};
};

TEST_F(ChooserOnX11, TheRealWindowShowsTheChooserAndAClickOnItsConfirmStartsTheBoot)
{
    ASSERT_TRUE(user.connected());
    Plug(389, false);
    TickUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5);
    ASSERT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
    app.ShowChooserScreen();
    ASSERT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    app.GetMainWindow()->Idle(); // the frame draws

    const ::Window shown = user.find("Talvo Control Center");
    ASSERT_NE(shown, 0u);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(user.display(), shown, &attributes));
    const std::vector<uint32_t> screen = user.pixels(shown, 0, 0, attributes.width, attributes.height);
    ASSERT_EQ(screen.size(), size_t(attributes.width * attributes.height));
    EXPECT_GE(std::set<uint32_t>(screen.begin(), screen.end()).size(), 3u); // not blank
    const std::vector<uint32_t> panel = user.pixels(shown, int(kPanelOnly.left), int(kPanelOnly.top),
                                                    int(kPanelOnly.width()), int(kPanelOnly.height()));
    EXPECT_EQ(panel, PNGPixels(kPanelOnly));
    EXPECT_GE(std::set<uint32_t>(panel.begin(), panel.end()).size(), 2u); // the panel's bitmap

    user.click(shown, int(kConfirm.left) + 86, int(kConfirm.top) + 14);
    ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/SelectTalvoOK") == 1; }));
    Tick();
    EXPECT_TRUE(app.IsBootRunning());
    TickUntil([&] { return app.GetBootState() >= 1; }, 10);
    EXPECT_GE(app.GetBootState(), 1);
}

// The program as a user meets it: started from its entry on the rig with
// the synthesizer attached, its window on the X server. The user waits for
// the window, clicks the synthesizer's row and the confirm button, waits
// until the pages replace the chooser, and closes the window. The user is a
// timer on the program's own run loop, seeing only the X server's screen
// and the synthesizer itself.
class ProgramOnX11 : public WithXvfb, public devicetest::RigHarness, public AppBundle {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "Xvfb could not start";
        setenv("DISPLAY", server.display().c_str(), 1);
        AppBundle::SetUp();
        ASSERT_TRUE(AppBundle::root.WriteFile(kPayload, GoodPackage()));
    }
    void TearDown() override
    {
        if (rig.SynthId()) {
            EXPECT_TRUE(rig.Unplug(rig.SynthId()));
        }
        Settle();
        unsetenv("DISPLAY");
    }

    // The user's steps, one per timer tick (50 ms of the program's time).
    enum class Step { FindWindow, WaitForList, ClickRow, ClickConfirm, WaitForBoot, WaitForPages, Close, Done };
    void Act()
    {
        if (std::chrono::steady_clock::now() > giveUp && step != Step::Done) {
            // The X server is a process of its own: real time bounds the
            // wait. The program is stopped; the test fails below.
            failedAt = int(step);
            step = Step::Done;
            if (WindowRef front = FrontWindow()) {
                EXPECT_EQ(QuitAppModalLoopForWindow(front), noErr);
            }
            return;
        }
        switch (step) {
        case Step::FindWindow:
            if ((window = user.find("Talvo Control Center")) != 0)
                step = Step::WaitForList;
            break;
        case Step::WaitForList: // the window draws, the rows fill from the device list
            if (++waited >= 40) {
                chooserTabs = Pixels(kTabs);
                step = Step::ClickRow;
            }
            break;
        case Step::ClickRow:
            user.click(window, 16 + 60, 52 + 30 + 12);
            step = Step::ClickConfirm;
            break;
        case Step::ClickConfirm:
            user.click(window, int(kConfirm.left) + 86, int(kConfirm.top) + 14);
            step = Step::WaitForBoot;
            break;
        case Step::WaitForBoot: // the synthesizer shows its update mode
            if (vendor->Mode() == sim::DeviceMode::BootLoader)
                step = Step::WaitForPages;
            break;
        case Step::WaitForPages: // the page tabs replace the chooser, the progress sheet is gone
            if (const std::vector<uint32_t> tabs = Pixels(kTabs);
                !tabs.empty() && tabs != chooserTabs && !user.sheetOver(window))
                step = Step::Close;
            break;
        case Step::Close:
            user.close(window);
            step = Step::Done;
            break;
        case Step::Done: break;
        }
    }
    static void ActTimer(EventLoopTimerRef, void* self) { static_cast<ProgramOnX11*>(self)->Act(); }

    std::vector<uint32_t> Pixels(const CRect& area)
    {
        return user.pixels(window, int(area.left), int(area.top), int(area.width()), int(area.height()));
    }

    // The page tabs' strip: shown only once a synthesizer is active.
    const CRect kTabs{288, 14, 628, 38};
    XUser user{server.display()};
    ::Window window = 0;
    Step step = Step::FindWindow;
    int waited = 0;
    int failedAt = -1;
    std::vector<uint32_t> chooserTabs;
    std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
};

TEST_F(ProgramOnX11, TheUserChoosesTheSynthesizerWithTwoClicksAndQuitLeavesItInNormalOperation)
{
    ASSERT_TRUE(user.connected());
    sim::VendorOptions options;
    options.timings = sim::VendorTimings::Fast();
    sim::FactoryContent content;
    content.info.serial = "DR000000007";
    content.info.name = "Studio";
    PlugSynthesizer(options, [content](sim::FlashMemory& f) { content.WriteTo(f); });
    Settle();
    ASSERT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    const uint32_t restarts = vendor->Restarts();

    EventLoopTimerRef timer = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0.05, 0.05, &ProgramOnX11::ActTimer, this, &timer), noErr);
    EXPECT_EQ(RunControlCenter(), 0);
    EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
    EXPECT_EQ(failedAt, -1) << "the user was stuck at step " << failedAt << "\n" << RigHarness::log.Text();
    EXPECT_EQ(step, Step::Done);

    // The program restarted the synthesizer into its update mode on the
    // confirm and back into normal operation when it quit.
    Settle();
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_EQ(vendor->Restarts(), restarts + 2);
}

} // namespace
