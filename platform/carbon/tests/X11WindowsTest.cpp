// Carbon windows shown on a virtual X server: the window's picture on the
// screen, X input arriving as Carbon events through the main run loop.
#include "platform/carbon/MacWindows.h"
#include "platform/system/HostClock.h"

// gtest first: the X headers define names (None, Bool) gtest uses.
#include <gtest/gtest.h>

#include "platform/x11/testing/XUser.h"
#include "platform/x11/testing/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::x11::test::XUser;

std::vector<std::string> gSeen;

OSStatus RecordInput(EventHandlerCallRef, EventRef event, void*)
{
    UInt32 modifiers = 0;
    (void)GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers); // not every event has it: none held then
    const std::string held = modifiers == shiftKey ? " shift" : modifiers ? " other" : "";
    HIPoint at{};
    (void)GetEventParameter(event, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof at, nullptr, &at); // not every event has it: the origin then
    const std::string where = " " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y));
    switch (GetEventClass(event) == kEventClassMouse ? GetEventKind(event) : 100 + GetEventKind(event)) {
    case kEventMouseDown:
        gSeen.push_back("down" + where + held);
        break;
    case kEventMouseUp:
        gSeen.push_back("up" + where + held);
        break;
    case kEventMouseDragged:
        gSeen.push_back("dragged" + where + held);
        break;
    case 100 + kEventRawKeyDown: {
        char character = 0;
        EXPECT_EQ(GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, 1, nullptr, &character), noErr);
        gSeen.push_back(std::string("key ") + character + held);
        break;
    }
    case 100 + kEventRawKeyModifiersChanged:
        gSeen.push_back("modifiers" + held);
        break;
    case 100 + kEventWindowClose:
        gSeen.push_back("close");
        break;
    default:
        gSeen.push_back("other");
        break;
    }
    return noErr;
}

// Serves the main loop until `count` events were handled; the clock never
// moves, so only the X connection's input ends each wait.
void HandleEvents(size_t count)
{
    while (gSeen.size() < count) {
        EventRef event = nullptr;
        ASSERT_EQ(ReceiveNextEvent(0, nullptr, 60.0, true, &event), noErr);
        EXPECT_EQ(SendEventToEventTarget(event, GetEventDispatcherTarget()), noErr);
        ReleaseEvent(event);
    }
}

// A virtual X server of the test's own, named by DISPLAY; the clock never
// moves, so only the X connection's input ends a wait.
class CarbonX11Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "Xvfb could not start";
        setenv("DISPLAY", server.display().c_str(), 1);
        ASSERT_TRUE(user.connected());
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    platform::x11::test::XvfbServer server{1440, 900};
    platform::clock::ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/false};
    XUser user{server.display()};
};

TEST_F(CarbonX11Windows, AShownWindowIsOnTheScreenAndItsInputArrivesAsCarbonEvents)
{

    Rect bounds{100, 200, 160, 300}; // 100 by 60 at (200, 100)
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowCloseBoxAttribute, &bounds, &window), noErr);
    CFStringRef title = CFStringCreateWithCString(nullptr, "Shown", kCFStringEncodingUTF8);
    EXPECT_EQ(SetWindowTitleWithCFString(window, title), noErr);
    CFRelease(title);
    cairo_t* cr = cairo_create(platform::carbon::WindowContentSurface(window));
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 10, 10, 20, 20);
    cairo_fill(cr);
    cairo_destroy(cr);
    platform::carbon::WindowContentChanged(window);
    ASSERT_EQ(user.find("Shown"), 0u); // not before it is shown

    ShowWindow(window);
    const ::Window shown = user.find("Shown");
    ASSERT_NE(shown, 0u);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(user.display(), shown, &attributes));
    EXPECT_EQ((std::vector<int>{attributes.x, attributes.y, attributes.width, attributes.height}),
              (std::vector<int>{200, 100, 100, 60}));
    std::vector<uint32_t> expected(100 * 60, 0xFF0000);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            expected[y * 100 + x] = 0x0000FF;
    EXPECT_EQ(user.pixels(shown, 0, 0, 100, 60), expected);

    const EventTypeSpec kInput[] = {
        {kEventClassMouse, kEventMouseDown},           {kEventClassMouse, kEventMouseUp},
        {kEventClassMouse, kEventMouseDragged},        {kEventClassKeyboard, kEventRawKeyDown},
        {kEventClassKeyboard, kEventRawKeyModifiersChanged}, {kEventClassWindow, kEventWindowClose},
    };
    gSeen.clear();
    EXPECT_EQ(InstallWindowEventHandler(window, RecordInput, 6, kInput, nullptr, nullptr), noErr);
    user.button(shown, ButtonPress, 15, 20, ShiftMask);
    user.motion(shown, 40, 30, Button1Mask);
    user.button(shown, ButtonRelease, 40, 30, Button1Mask);
    user.key(shown, XK_a, 0);
    user.key(shown, XK_Shift_L, 0);
    user.close(shown);
    HandleEvents(6);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"down 15,20 shift", "dragged 40,30", "up 40,30", "key a",
                                               "modifiers shift", "close"}));

    // Uncovered parts are drawn again from the picture.
    XClearArea(user.display(), shown, 0, 0, 0, 0, True);
    XSync(user.display(), False);
    ASSERT_NE(user.pixels(shown, 0, 0, 100, 60), expected);
    // The expose is pending, so each run handles a source; the Carbon event
    // queue's source (input posted above) may be served before the
    // connection's.
    for (int run = 0; run < 4 && user.pixels(shown, 0, 0, 100, 60) != expected; ++run)
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(user.pixels(shown, 0, 0, 100, 60), expected);

    HideWindow(window);
    EXPECT_EQ(user.find("Shown"), 0u);
    ShowWindow(window);
    EXPECT_NE(user.find("Shown"), 0u);
    EXPECT_EQ(ReleaseWindow(window), noErr);
    EXPECT_EQ(user.find("Shown"), 0u);

    // Without a display windows stay pictures.
    unsetenv("DISPLAY");
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowCloseBoxAttribute, &bounds, &window), noErr);
    title = CFStringCreateWithCString(nullptr, "Headless", kCFStringEncodingUTF8);
    EXPECT_EQ(SetWindowTitleWithCFString(window, title), noErr);
    CFRelease(title);
    ShowWindow(window);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(user.find("Headless"), 0u);
    EXPECT_EQ(ReleaseWindow(window), noErr);
}

// A window with a sheet shown on it (window-modal) takes no click and no
// close from the screen; a release, a key go on. Without the sheet the click
// arrives again.
TEST_F(CarbonX11Windows, AWindowWithASheetTakesNoClickAndNoClose)
{

    Rect bounds{100, 200, 260, 500};
    Rect sheetBounds{0, 0, 40, 100};
    WindowRef window = nullptr, sheet = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowCloseBoxAttribute, &bounds, &window), noErr);
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &sheetBounds, &sheet), noErr);
    CFStringRef title = CFStringCreateWithCString(nullptr, "Parent", kCFStringEncodingUTF8);
    EXPECT_EQ(SetWindowTitleWithCFString(window, title), noErr);
    CFRelease(title);
    ShowWindow(window);
    const ::Window shown = user.find("Parent");
    ASSERT_NE(shown, 0u);
    const EventTypeSpec kInput[] = {
        {kEventClassMouse, kEventMouseDown},
        {kEventClassMouse, kEventMouseUp},
        {kEventClassKeyboard, kEventRawKeyDown},
        {kEventClassWindow, kEventWindowClose},
    };
    gSeen.clear();
    EXPECT_EQ(InstallWindowEventHandler(window, RecordInput, 4, kInput, nullptr, nullptr), noErr);

    ASSERT_EQ(ShowSheetWindow(sheet, window), noErr);
    user.button(shown, ButtonPress, 150, 120, 0);
    user.button(shown, ButtonRelease, 150, 120, Button1Mask);
    user.close(shown);
    user.key(shown, XK_a, 0);
    HandleEvents(2); // the key comes after the press and the close were read
    EXPECT_EQ(gSeen, (std::vector<std::string>{"up 150,120", "key a"}));

    EXPECT_EQ(HideSheetWindow(sheet), noErr);
    user.button(shown, ButtonPress, 150, 120, 0);
    user.close(shown);
    HandleEvents(4);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"up 150,120", "key a", "down 150,120", "close"}));
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
    EXPECT_EQ(ReleaseWindow(window), noErr);
}

} // namespace
