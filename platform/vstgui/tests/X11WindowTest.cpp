#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"

// gtest first: the X headers define names (None, Bool) gtest uses.
#include <gtest/gtest.h>

#include "platform/x11/testing/XUser.h"
#include "platform/x11/testing/XvfbServer.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// A control in two colours that counts the presses it takes.
class Pad : public CControl {
public:
    explicit Pad(const CRect& size) : CControl(size) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColor(kRedCColor);
        context->drawRect(mSize, kDrawFilled);
        context->setFillColor(kBlueCColor);
        context->drawRect(CRect(mSize.left, mSize.top, mSize.left + 10, mSize.top + 10), kDrawFilled);
    }
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override
    {
        ++presses;
        lastWhere = where;
        lastButtons = buttons;
        return kMouseEventHandled;
    }
    int32_t onKeyDown(CKeyCode& key) override
    {
        keys.push_back(key.virt ? -key.virt : key.character);
        return 1;
    }
    int presses = 0;
    std::vector<int> keys; // characters, virtual keys negative
    CPoint lastWhere;
    long lastButtons = 0;
};

// The host's side: its own connection and the window it hands the plug-in.
class Host : public platform::x11::test::XUser {
public:
    explicit Host(const std::string& name) : XUser(name), display(XUser::display())
    {
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 120, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    // The plug-in's child window in the host's window.
    Window child() const
    {
        Window rootReturn, parentReturn, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, window, &rootReturn, &parentReturn, &children, &count);
        const Window first = count ? children[0] : 0;
        if (children)
            XFree(children);
        return first;
    }
    Display* display;
    Window window = 0;
};

// Child windows use the process's one connection (SharedDisplay), kept to
// the server it first reached: the server is the process's, so a later run
// of this test reaches it again. DISPLAY names it for the test only.
struct X11Window : ::testing::Test {
    X11Window()
    {
        if (const char* display = std::getenv("DISPLAY"))
            found = display;
    }
    ~X11Window() override
    {
        if (found)
            setenv("DISPLAY", found->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    std::optional<std::string> found;
};

TEST_F(X11Window, AFrameShowsAndServesItsOwnChildWindow)
{
    platform::x11::test::XvfbServer& server = platform::x11::test::XvfbServer::ForProcess(320, 240);
    if (!server.running())
        GTEST_SKIP() << "Xvfb is not installed";
    setenv("DISPLAY", server.display().c_str(), 1);
    Host host(server.display());
    ASSERT_NE(host.display, nullptr);

    CFrame frame(CRect(0, 0, 120, 80), reinterpret_cast<void*>(static_cast<uintptr_t>(host.window)), nullptr);
    auto* pad = new Pad(CRect(20, 20, 60, 60));
    frame.setBackgroundColor(kGreenCColor);
    EXPECT_TRUE(frame.addView(pad));
    ASSERT_TRUE(frame.isOpen());
    ASSERT_TRUE(frame.idle());

    const Window child = host.child();
    ASSERT_NE(child, 0u);
    XImage* image = XGetImage(host.display, child, 0, 0, 120, 80, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int wrong = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const CColor shown{static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
                               static_cast<uint8_t>(pixel), 255};
            if (!(shown == frame.getContext()->getPoint(CPoint(x, y))) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    XDestroyImage(image);

    host.button(child, ButtonPress, 30, 25, 0);
    host.button(child, ButtonRelease, 30, 25, Button1Mask);
    frame.idle();
    EXPECT_EQ(pad->presses, 1);
    EXPECT_EQ(pad->lastWhere, CPoint(30, 25));
    EXPECT_EQ(pad->lastButtons, kLButton);

    // The pad took the focus with the press: keys go to it.
    host.key(child, XK_a, 0);
    host.key(child, XK_Left, 0);
    frame.idle();
    EXPECT_EQ(pad->keys, (std::vector<int>{'a', -kVKeyLeft}));

    // The pointer is polled at idle; the window follows the frame's size.
    XWarpPointer(host.display, None, child, 0, 0, 0, 0, 44, 33);
    XSync(host.display, False);
    frame.idle();
    CPoint pointer;
    frame.getCurrentMouseLocation(pointer);
    EXPECT_EQ(pointer, CPoint(44, 33));
    EXPECT_EQ(frame.getCurrentMouseButtons(), 0);
    frame.setViewSize(CRect(0, 0, 150, 90));
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(host.display, child, &attributes));
    EXPECT_EQ(attributes.width, 150);
    EXPECT_EQ(attributes.height, 90);

    frame.close();
    XSync(host.display, False);
    EXPECT_EQ(host.child(), 0u); // the child window went with the close
}

} // namespace
