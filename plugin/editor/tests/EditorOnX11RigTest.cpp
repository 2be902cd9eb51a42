// The installed bundle's editor in a real X11 window: the VST 2 test host
// hands the plug-in its own window on a virtual X server (Xvfb), and the
// plug-in's frame shows the shipped layout in a child window there. A knob
// dragged with events the X server delivers reaches the simulated
// synthesizer on the full-stack rig.
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CBitmapPixelAccess.h"
#include "plugin/core/testing/CoreEditorOnRig.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/RemoteDevice.h"
#include "sim/talvo/PatchMemory.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

// gtest before the X headers: they define names (None, Bool) gtest uses.
#include <gtest/gtest.h>

#include "platform/x11/testing/XUser.h"
#include "platform/x11/testing/XvfbServer.h"
#include <X11/Xlib.h>

namespace {

using talvo::test::CoreEditorOnRig;

constexpr int kPageA = 0;
constexpr int kPart = 0;
constexpr int kCutoff = 40; // "Filter 1/Cutoff" on "Page A"
const char* const kKnob = "Filter 1/Cutoff";

// The X server is forked before the rig starts its threads, and DISPLAY
// names it while the test runs. It is the process's: the editor's child
// window uses the connection kept for the process's life.
struct VirtualScreen {
    VirtualScreen()
    {
        if (server.running())
            setenv("DISPLAY", server.display().c_str(), 1);
    }
    ~VirtualScreen() { unsetenv("DISPLAY"); }
    platform::x11::test::XvfbServer& server = platform::x11::test::XvfbServer::ForProcess(1024, 768);
};

class EditorOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.server.running()) << "Xvfb could not start";
        ASSERT_TRUE(user.connected());
        ASSERT_TRUE(rig.Ready());
        ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
        ASSERT_NE(host.create(), nullptr);
    }
    void TearDown() override
    {
        if (host.effect()) {
            host.closeEditor();
            host.suspend();
            host.close();
        }
        if (hostWindow)
            XDestroyWindow(user.display(), hostWindow);
    }

    // Rig time passes with the run loop pumped (the editor's timer serves
    // the frame's X input and presents its picture) until `done`. The X
    // server is a process of its own: real time, not the rig's, bounds the
    // wait for what it delivers.
    bool Serve(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            rig.RunUntil(done, 100);
        }
        return true;
    }
    // The plug-in's child window in the host's window; 0 while there is none.
    ::Window Child() const
    {
        ::Window rootReturn = 0, parentReturn = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(user.display(), hostWindow, &rootReturn, &parentReturn, &children, &count);
        const ::Window first = count ? children[0] : 0;
        if (children)
            XFree(children);
        return first;
    }
    uint8_t Synth(int number)
    {
        return rig.Engine().WithMemory(
            [&](sim::PatchMemory& memory) { return memory.Parameter(kPageA, kPart, number); });
    }
    std::vector<uint32_t> Screen(::Window window, const CRect& area) const
    {
        return user.pixels(window, int(area.left), int(area.top), int(area.width()), int(area.height()));
    }

    platform::test::TempRoot root;
    VirtualScreen screen;
    talvo::test::PlugInCoreRig rig;
    vst2test::VstTestHost host;
    platform::x11::test::XUser user{screen.server.display()};
    ::Window hostWindow = 0;
};

TEST_F(EditorOnX11, AKnobDraggedThroughTheXServerReachesTheSynthesizer)
{
    host.start();
    CRemoteDevice* model = talvo::test::PlugInCoreRig::RemoteModel(host.effect());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(rig.WaitForSynthesizer(*model));
    const talvo::test::LayoutFile layout = talvo::test::ReadLayoutFile(CoreEditorOnRig::InstalledLayoutPath());
    ASSERT_TRUE(layout.parsed);
    const talvo::test::LayoutView* knob = layout.find(kKnob);
    ASSERT_NE(knob, nullptr);

    // The host's window, of the editor's size, holds the plug-in's editor.
    const ERect size = host.editorRect();
    ASSERT_EQ(size.right - size.left, layout.width);
    hostWindow = XCreateSimpleWindow(user.display(), DefaultRootWindow(user.display()), 0, 0,
                                     unsigned(layout.width), unsigned(layout.height), 0, 0, 0);
    XStoreName(user.display(), hostWindow, "VST 2 host");
    XMapWindow(user.display(), hostWindow);
    XSync(user.display(), False);
    ASSERT_TRUE(host.openEditor(reinterpret_cast<void*>(static_cast<uintptr_t>(hostWindow))));

    // The screen shows the editor: the frame's corner is the tiled
    // background's corner, and the knob's area is drawn.
    auto background = new CBitmap();
    ASSERT_TRUE(background->loadFromPath(CoreEditorOnRig::InstalledResource("background.png").c_str()));
    CColor corner;
    ASSERT_TRUE(CBitmapPixelAccess::getColor(*background, 1, 1, corner));
    background->forget();
    const uint32_t cornerRGB = (uint32_t(corner.red) << 16) | (uint32_t(corner.green) << 8) | corner.blue;
    ::Window child = 0;
    ASSERT_TRUE(Serve([&] {
        child = Child();
        const std::vector<uint32_t> pixel = child ? Screen(child, CRect(1, 1, 2, 2)) : std::vector<uint32_t>();
        return !pixel.empty() && pixel[0] == cornerRGB;
    })) << "the editor's window never showed its background";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(user.display(), child, &attributes));
    EXPECT_EQ(attributes.width, layout.width);
    EXPECT_EQ(attributes.height, layout.height);
    const std::vector<uint32_t> knobBefore = Screen(child, knob->rect);

    // The user drags the knob towards its far end; the X server delivers
    // the press, the moves with the button held and the release.
    CParameter* cutoff = model->getParameter(kKnob);
    ASSERT_NE(cutoff, nullptr);
    const int before = cutoff->getValue(kPart);
    const int x = int(std::floor((knob->rect.left + knob->rect.right) / 2));
    const int y = int(std::floor((knob->rect.top + knob->rect.bottom) / 2));
    const int dy = before > 63 ? 60 : -60;
    user.button(child, ButtonPress, x, y, 0);
    for (int step = 1; step <= 6; ++step)
        user.motion(child, x, y + dy * step / 6, Button1Mask);
    user.button(child, ButtonRelease, x, y + dy, Button1Mask);

    EXPECT_TRUE(Serve([&] { return cutoff->getValue(kPart) != before && Synth(kCutoff) == cutoff->getValue(kPart); }))
        << "the plug-in holds " << cutoff->getValue(kPart) << " (before " << before << "), the synthesizer "
        << int(Synth(kCutoff));
    EXPECT_TRUE(Serve([&] { return Screen(child, knob->rect) != knobBefore; })) << "the knob on the screen did not move";

    host.closeEditor();
    XSync(user.display(), False);
    EXPECT_EQ(Child(), 0u); // the plug-in's window went with the editor
}

} // namespace
