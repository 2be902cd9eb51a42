/*
 * Exercises windows and their events: handler chains, event parameters, modal loops with timers,
 * geometry and titles, PNG output, sheets and ports. Handlers and timers receive a pointer to data
 * local to the test, record what reached them there, and the test compares the exact sequence. The
 * modal loop tests run on a virtual clock, so times are compared to the nanosecond, and they
 * finish by checking that no quit is left for whoever uses the thread's loop next. Sheets are
 * checked both by the pixels of the parent's picture and by the parent's modal state.
 */
#include "platform/carbon/MacWindows.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <cairo.h>

#include <string>
#include <vector>

namespace {

using namespace platform::clock;

constexpr EventTypeSpec kClose{kEventClassWindow, kEventWindowClose};
constexpr EventTypeSpec kCommand{kEventClassCommand, kEventCommandProcess};

// Owns one hidden document window for the length of a test. The destructor expects the release to
// succeed, so a test must not release ref itself.
struct Window {
    Window()
    {
        // A Rect lists top, left, bottom, right: this window is 99 high and 199 wide.
        Rect r{0, 0, 99, 199};
        EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowCloseBoxAttribute, &r, &ref), noErr);
    }
    ~Window() { EXPECT_EQ(ReleaseWindow(ref), noErr); }
    WindowRef ref = nullptr;
};

struct Trace {
    std::vector<std::string> calls;
};

// Result and name are template arguments because a handler is a plain function pointer; that
// leaves userData free for the trace.
template <OSStatus Result, char Name>
OSStatus Record(EventHandlerCallRef, EventRef, void* userData)
{
    static_cast<Trace*>(userData)->calls.push_back(std::string(1, Name));
    return Result;
}

// Runs the rest of the chain from inside itself and notes what came back. It returns
// eventNotHandledErr even if a handler below took the event, so its own result can be told apart
// from theirs.
OSStatus PassOnThenHandle(EventHandlerCallRef next, EventRef event, void* userData)
{
    auto* trace = static_cast<Trace*>(userData);
    trace->calls.push_back("P");
    OSStatus below = CallNextEventHandler(next, event);
    trace->calls.push_back(below == eventNotHandledErr ? "P:unhandled" : "P:handled");
    return eventNotHandledErr;
}

// The caller owns the returned reference and gives it up with ReleaseEvent; sending the event does
// not use it up.
EventRef NewEvent(OSType eventClass, UInt32 kind)
{
    EventRef e = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, eventClass, kind, 0, kEventAttributeNone, &e), noErr);
    return e;
}

TEST(CarbonWindows, HandlersRunNewestFirstAndPassOnUnhandledEvents)
{
    Window window;
    Trace trace;
    EXPECT_EQ(InstallWindowEventHandler(window.ref, (Record<eventNotHandledErr, 'A'>), 1, &kClose, &trace, nullptr), noErr);
    EXPECT_EQ(InstallWindowEventHandler(window.ref, (Record<noErr, 'B'>), 1, &kCommand, &trace, nullptr), noErr);
    EventHandlerRef c = nullptr;
    // C is installed last and so is asked first. B lies between the two but listens for commands
    // only; its noErr would otherwise end the chain before A.
    EXPECT_EQ(InstallWindowEventHandler(window.ref, (Record<eventNotHandledErr, 'C'>), 1, &kClose, &trace, &c), noErr);

    EventRef close = NewEvent(kEventClassWindow, kEventWindowClose);
    EXPECT_EQ(platform::carbon::SendWindowEvent(window.ref, close), eventNotHandledErr);
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"C", "A"}));

    trace.calls.clear();
    // Takes away the only event type C listens for. C stays installed but is no longer asked,
    // which leaves A alone.
    EXPECT_EQ(RemoveEventTypesFromHandler(c, 1, &kClose), noErr);
    EXPECT_EQ(platform::carbon::SendWindowEvent(window.ref, close), eventNotHandledErr);
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"A"}));
    ReleaseEvent(close);
}

TEST(CarbonWindows, AHandlerThatCalledTheNextEndsTheChainWithItsOwnResult)
{
    Window window;
    Trace trace;
    const EventTypeSpec both[] = {kClose, kCommand};
    EXPECT_EQ(InstallWindowEventHandler(window.ref, (Record<noErr, 'A'>), 1, &kCommand, &trace, nullptr), noErr);
    EXPECT_EQ(InstallWindowEventHandler(window.ref, (Record<eventNotHandledErr, 'B'>), 2, both, &trace, nullptr), noErr);
    // Installed last, so it runs first. Its pass-on reaches B, which declines, then A, which
    // returns noErr; hence "P:handled", although the send itself reports P's eventNotHandledErr.
    // Were the chain to go on after P, B and A would be recorded twice.
    EXPECT_EQ(InstallWindowEventHandler(window.ref, PassOnThenHandle, 2, both, &trace, nullptr), noErr);

    EventRef command = NewEvent(kEventClassCommand, kEventCommandProcess);
    EXPECT_EQ(platform::carbon::SendWindowEvent(window.ref, command), eventNotHandledErr);
    // A ran once, inside the pass-on, and nothing ran again after P returned.
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"P", "B", "A", "P:handled"}));
    ReleaseEvent(command);
}

TEST(CarbonWindows, EventParametersKeepTypeAndBytes)
{
    EventRef event = NewEvent(kEventClassCommand, kEventCommandProcess);
    HICommand in{};
    in.commandID = kHICommandQuit;
    ASSERT_EQ(SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof in, &in), noErr);

    HICommand out{};
    EventParamType type = 0;
    ByteCount size = 0;
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, &type, sizeof out, &size, &out), noErr);
    EXPECT_EQ(out.commandID, kHICommandQuit);
    EXPECT_EQ(type, typeHICommand);
    EXPECT_EQ(size, sizeof in);
    // The stored type is typeHICommand and is not converted, so asking for another type fails
    // although the parameter exists.
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeUInt32, nullptr, sizeof out, nullptr, &out),
              errAECoercionFail);
    // The wildcard accepts whatever type is stored, so only the absence of the parameter can make
    // this call fail.
    EXPECT_EQ(GetEventParameter(event, kEventParamKeyModifiers, typeWildCard, nullptr, 4, nullptr, &out),
              eventParameterNotFoundErr);
    // A small buffer takes only what fits.
    uint8_t first[4] = {};
    // Four bytes are copied, yet size reports the full stored length, which tells a caller how
    // large a buffer it needs.
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeWildCard, nullptr, 4, &size, first), noErr);
    EXPECT_EQ(size, sizeof in);
    ReleaseEvent(event);
}

// Shared by the timer and the command handler of one modal run, both of which get its address as
// user data.
struct ModalRun {
    WindowRef window;
    std::vector<uint64_t> ticks;
    std::vector<UInt32> commands;
};

void Tick(EventLoopTimerRef, void* userData)
{
    auto* run = static_cast<ModalRun*>(userData);
    run->ticks.push_back(Now());
    // Tests for equality, so the quit command is posted once even if the timer fires again before
    // the loop ends.
    if (run->ticks.size() == 2) {
        EXPECT_EQ(platform::carbon::PostWindowCommand(run->window, kHICommandQuit), noErr);
    }
}

// The loop is ended from here and not from the timer, so its end shows that the queued command was
// sent to the window.
OSStatus QuitOnCommand(EventHandlerCallRef, EventRef event, void* userData)
{
    auto* run = static_cast<ModalRun*>(userData);
    HICommand command{};
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command), noErr);
    run->commands.push_back(command.commandID);
    EXPECT_EQ(QuitAppModalLoopForWindow(run->window), noErr);
    return noErr;
}

// A modal loop's quit ends that loop only: the thread's next receive and
// run wait as usual.
void ExpectNoQuitLeft()
{
    EventRef event = nullptr;
    // A quit left pending would come back as a status other than eventLoopTimedOutErr. Both ways
    // of serving the loop are tried, as either could pick it up.
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event), eventLoopTimedOutErr);
    EXPECT_EQ(RunCurrentEventLoop(kEventDurationNoWait), eventLoopTimedOutErr);
}

TEST(CarbonWindows, TheModalLoopServesTimersAndSendsQueuedEventsToTheWindow)
{
    ScopedVirtual clock(1'000'000'000, /*sleepAdvances=*/true);
    Window window;
    ModalRun run{window.ref, {}, {}};
    EXPECT_EQ(InstallWindowEventHandler(window.ref, QuitOnCommand, 1, &kCommand, &run, nullptr), noErr);
    EventLoopTimerRef timer = nullptr;
    const uint64_t t0 = Now();
    // A delay of 0 and an interval of 0.05 s put the ticks at t0 and t0 + 50 ms. Waiting advances
    // the virtual clock, so no real time has to pass.
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 0.05, Tick, &run, &timer), noErr);

    EXPECT_EQ(QuitAppModalLoopForWindow(window.ref), paramErr); // no loop yet
    EXPECT_EQ(RunAppModalLoopForWindow(window.ref), noErr);
    EXPECT_EQ(run.ticks, (std::vector<uint64_t>{t0, t0 + 50 * kNsPerMs}));
    EXPECT_EQ(run.commands, (std::vector<UInt32>{kHICommandQuit}));
    EXPECT_FALSE(platform::carbon::IsInModalLoop(window.ref));
    EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
    ExpectNoQuitLeft();
}

// Quits without posting an event, so the waiting loop has to notice the quit once the timer has
// been served.
void QuitFromTimer(EventLoopTimerRef, void* window) { EXPECT_EQ(QuitAppModalLoopForWindow(static_cast<WindowRef>(window)), noErr); }

// Wakes a loop the quit did not: the loop then ends late instead of never.
void PostCommand(EventLoopTimerRef, void* window)
{
    EXPECT_EQ(platform::carbon::PostWindowCommand(static_cast<WindowRef>(window), kHICommandOK), noErr);
}

TEST(CarbonWindows, ATimerServedWhileTheModalLoopWaitsEndsTheWait)
{
    ScopedVirtual clock(1'000'000'000, /*sleepAdvances=*/true);
    Window window;
    const uint64_t t0 = Now();
    EventLoopTimerRef quit = nullptr, backstop = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0.05, 0, QuitFromTimer, window.ref, &quit), noErr);
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 1.0, 0, PostCommand, window.ref, &backstop), noErr);
    EXPECT_EQ(RunAppModalLoopForWindow(window.ref), noErr);
    // The quit is due after 0.05 s and the backstop after 1 s. Exactly 50 ms shows that the quit
    // ended the wait; a loop woken by the backstop would read a full second.
    EXPECT_EQ(Now(), t0 + 50 * kNsPerMs);
    EXPECT_EQ(RemoveEventLoopTimer(quit), noErr);
    EXPECT_EQ(RemoveEventLoopTimer(backstop), noErr);
    ExpectNoQuitLeft();
}

TEST(CarbonWindows, BoundsCentringVisibilityAndRelease)
{
    Window window;
    Rect bounds{};
    ASSERT_EQ(RepositionWindow(window.ref, nullptr, kWindowCenterOnMainScreen), noErr);
    ASSERT_EQ(GetWindowBounds(window.ref, kWindowContentRgn, &bounds), noErr);
    // The odd sizes bring in integer division on a 1440 by 900 screen: 1241 / 2 gives 620 for the
    // left edge and 801 / 2 gives 400 for the top.
    EXPECT_EQ(bounds.left, (1440 - 199) / 2);
    EXPECT_EQ(bounds.top, (900 - 99) / 2);
    EXPECT_EQ(bounds.right - bounds.left, 199);
    EXPECT_EQ(cairo_image_surface_get_width(platform::carbon::WindowContentSurface(window.ref)), 199);

    EXPECT_FALSE(IsWindowVisible(window.ref));
    EXPECT_EQ(TransitionWindow(window.ref, kWindowFadeTransitionEffect, kWindowShowTransitionAction, nullptr), noErr);
    EXPECT_TRUE(IsWindowVisible(window.ref));
    EXPECT_EQ(FrontWindow(), window.ref);

    CFStringRef title = CFStringCreateWithCString(nullptr, "Talvo Control Center", kCFStringEncodingUTF8);
    EXPECT_EQ(SetWindowTitleWithCFString(window.ref, title), noErr);
    // The window has to keep the title by itself, as the test's reference goes before the title is
    // read back. The copy is a reference of the test's own and is released below.
    CFRelease(title);
    CFStringRef copy = nullptr;
    ASSERT_EQ(CopyWindowTitleAsCFString(window.ref, &copy), noErr);
    char text[64] = {};
    EXPECT_TRUE(CFStringGetCString(copy, text, sizeof text, kCFStringEncodingUTF8));
    EXPECT_STREQ(text, "Talvo Control Center");
    CFRelease(copy);

    WindowRef gone = nullptr;
    Rect r{0, 0, 10, 10};
    EXPECT_EQ(CreateNewWindow(kSheetWindowClass, 0, &r, &gone), noErr);
    EXPECT_EQ(ReleaseWindow(gone), noErr);
    // A released reference may still be passed in: it is reported as invalid, a second release is
    // refused and its event target is null.
    EXPECT_FALSE(IsValidWindowPtr(gone));
    EXPECT_EQ(ReleaseWindow(gone), errInvalidWindowRef);
    EXPECT_EQ(GetWindowEventTarget(gone), nullptr);
}

TEST(CarbonWindows, TheContentPictureIsWrittenAsPNG)
{
    platform::test::TempRoot root;
    Window window;
    cairo_t* cr = cairo_create(platform::carbon::WindowContentSurface(window.ref));
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    platform::carbon::WindowContentChanged(window.ref);
    ASSERT_TRUE(platform::carbon::WriteWindowPNG(window.ref, "/tmp/window.png"));
    // The window code takes the path inside the temporary root, while cairo opens files directly
    // and needs the host path.
    cairo_surface_t* back = cairo_image_surface_create_from_png(root.Host("/tmp/window.png").c_str());
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(back), 199);
    auto* pixel = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(back));
    // Cairo packs a pixel into a 32-bit word as alpha, red, green, blue, so opaque red reads
    // 0xFFFF0000.
    EXPECT_EQ(pixel[0], 0xFFFF0000u);
    cairo_surface_destroy(back);
}

TEST(CarbonWindows, AShownSheetIsPartOfItsParentsPicture)
{
    platform::test::TempRoot root;
    Window window;
    WindowRef sheet = nullptr;
    // The sheet is 39 wide in a parent of 199, so centred it covers columns 80 to 118. Column 99
    // is its middle, and column 0 stays the parent's.
    Rect r{0, 0, 20, 39};
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &r, &sheet), noErr);
    const auto fill = [](WindowRef w, double red, double green) {
        cairo_t* cr = cairo_create(platform::carbon::WindowContentSurface(w));
        cairo_set_source_rgb(cr, red, green, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    };
    fill(window.ref, 1, 0);
    fill(sheet, 0, 1);
    // The pixel at the top centre and at the left edge: the sheet, centred
    // below the title, then gone with it.
    const auto pixels = [&] {
        EXPECT_TRUE(platform::carbon::WriteWindowPNG(window.ref, "/tmp/window.png"));
        cairo_surface_t* back = cairo_image_surface_create_from_png(root.Host("/tmp/window.png").c_str());
        auto* pixel = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(back));
        // The two values are copied out before the surface that holds the pixels is destroyed.
        // Both lie in the top row, so the row stride plays no part.
        const std::pair<uint32_t, uint32_t> seen{pixel[99], pixel[0]};
        cairo_surface_destroy(back);
        return seen;
    };
    ASSERT_EQ(ShowSheetWindow(sheet, window.ref), noErr);
    EXPECT_EQ(pixels(), std::make_pair(0xFF00FF00u, 0xFFFF0000u));
    // A second sheet shown later is drawn over it, until the first is
    // brought to front.
    WindowRef later = nullptr;
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &r, &later), noErr);
    // Black differs from both the red parent and the green sheet, so the middle pixel tells which
    // of the three is on top.
    fill(later, 0, 0);
    ASSERT_EQ(ShowSheetWindow(later, window.ref), noErr);
    EXPECT_EQ(pixels().first, 0xFF000000u);
    BringToFront(sheet);
    EXPECT_EQ(FrontWindow(), sheet);
    EXPECT_EQ(pixels().first, 0xFF00FF00u);
    EXPECT_EQ(ReleaseWindow(later), noErr);
    ASSERT_EQ(HideSheetWindow(sheet), noErr);
    // Red in both places shows that the released sheet left the picture as well as the hidden one.
    EXPECT_EQ(pixels(), std::make_pair(0xFFFF0000u, 0xFFFF0000u));
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
}

// A shown sheet makes its parent a document-modal target (clicks do not
// reach the parent then) until it is hidden; a sheet attached without the
// scripted sheet input leaves the next script for the next sheet.
TEST(CarbonWindows, AShownSheetMakesItsParentADocumentModalTarget)
{
    Window window;
    WindowRef sheet = nullptr, owner = nullptr;
    Rect r{0, 0, 20, 40};
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &r, &sheet), noErr);
    EXPECT_FALSE(HIWindowIsDocumentModalTarget(window.ref, &owner));
    int scripted = 0;
    // The script writes to a local variable, so it has to be used up within this test;
    // ShowSheetWindow below does that.
    platform::carbon::QueueSheetInput([&](WindowRef) { ++scripted; });
    ASSERT_EQ(platform::carbon::AttachSheet(sheet, window.ref), noErr);
    EXPECT_TRUE(HIWindowIsDocumentModalTarget(window.ref, &owner));
    EXPECT_EQ(owner, sheet);
    // The relation goes one way: the sheet blocks its parent and is not itself blocked.
    EXPECT_FALSE(HIWindowIsDocumentModalTarget(sheet, nullptr));
    EXPECT_EQ(scripted, 0);
    ASSERT_EQ(HideSheetWindow(sheet), noErr);
    // With no sheet left, the call also resets owner to null, overwriting the sheet it named
    // before.
    EXPECT_FALSE(HIWindowIsDocumentModalTarget(window.ref, &owner));
    EXPECT_EQ(owner, nullptr);
    ASSERT_EQ(ShowSheetWindow(sheet, window.ref), noErr);
    EXPECT_EQ(scripted, 1);
    EXPECT_TRUE(HIWindowIsDocumentModalTarget(window.ref, nullptr));
    // Released while still shown: the parent is freed without a HideSheetWindow first.
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
    EXPECT_FALSE(HIWindowIsDocumentModalTarget(window.ref, nullptr));
}

} // namespace

namespace {

TEST(CarbonWindows, APortLeadsBackToItsWindowUntilTheWindowIsReleased)
{
    // A plain reference instead of the Window type, because the release happens inside the test.
    WindowRef window = nullptr;
    Rect r{40, 10, 340, 410};
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &r, &window), noErr);
    CGrafPtr port = GetWindowPort(window);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(GetWindowFromPort(port), window);
    Rect bounds{};
    EXPECT_EQ(GetWindowBounds(window, kWindowGlobalPortRgn, &bounds), noErr);
    // From top 40 to bottom 340 makes 300.
    EXPECT_EQ(bounds.bottom - bounds.top, 300);
    EXPECT_EQ(GetWindowFromPort(nullptr), nullptr);
    EXPECT_EQ(ReleaseWindow(window), noErr);
    // The port pointer is stale by now and serves only as a key for the lookup, which no longer
    // finds a window.
    EXPECT_EQ(GetWindowFromPort(port), nullptr);
}

} // namespace
