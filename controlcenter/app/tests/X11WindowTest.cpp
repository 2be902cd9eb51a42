// The application on the full-stack rig with a real X11 window on a virtual
// X server: the screen shows the window's picture, and a click the server
// delivers on the chooser's confirm button starts the boot.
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
                SendEventToEventTarget(event, GetEventDispatcherTarget());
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

} // namespace
