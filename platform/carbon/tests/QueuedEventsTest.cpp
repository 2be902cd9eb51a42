// Events still queued when their window goes: the event holds its target, so
// input for a released window is dropped when its turn comes, and timers
// whose window went in the same pass of the run loop stay silent.
#include "platform/carbon/Controls.h"
#include "platform/carbon/MacWindows.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// A namespace of its own: the test sources compile in batches.
namespace queuedevents {
namespace {

using platform::log::Capture;

constexpr const char* kDropped = "for a released target is dropped";
constexpr EventTypeSpec kCommand{kEventClassCommand, kEventCommandProcess};

WindowRef NewWindow(WindowClass windowClass)
{
    WindowRef window = nullptr;
    Rect r{0, 0, 80, 200};
    EXPECT_EQ(CreateNewWindow(windowClass, kWindowCloseBoxAttribute, &r, &window), noErr);
    return window;
}

// Who saw which event: "<who> <class> <kind>".
struct Trace {
    std::vector<std::string> seen;
};

std::string Seen(const char* who, EventRef event)
{
    const OSType c = GetEventClass(event);
    const char code[] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c), 0};
    return std::string(who) + " " + code + " " + std::to_string(GetEventKind(event));
}

template <char Who>
OSStatus Record(EventHandlerCallRef, EventRef event, void* userData)
{
    const char who[] = {Who, 0};
    static_cast<Trace*>(userData)->seen.push_back(Seen(who, event));
    return eventNotHandledErr;
}

OSStatus QuitModal(EventHandlerCallRef, EventRef, void* userData)
{
    EXPECT_EQ(QuitAppModalLoopForWindow(static_cast<WindowRef>(userData)), noErr);
    return noErr;
}

// What an earlier run left on the main loop goes: events still queued, a
// signalled wake-up. A modal loop's end leaves no quit behind.
void SettleLoop()
{
    EventRef event = nullptr;
    OSStatus status = noErr;
    while ((status = ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event)) == noErr)
        ReleaseEvent(event);
    EXPECT_EQ(status, eventLoopTimedOutErr);
}

// A document window whose modal loop serves the queue: a quit command ends
// it; every event it receives is recorded as "M".
struct MainWindow {
    explicit MainWindow(Trace& trace)
    {
        EXPECT_EQ(InstallWindowEventHandler(ref, QuitModal, 1, &kCommand, ref, nullptr), noErr);
        EXPECT_EQ(InstallWindowEventHandler(ref, Record<'M'>, 0, nullptr, &trace, nullptr), noErr);
    }
    ~MainWindow() { EXPECT_EQ(ReleaseWindow(ref), noErr); }
    // Serves what is queued, as the application's loop does, to the quit
    // command posted behind it.
    void Serve()
    {
        EXPECT_EQ(platform::carbon::PostWindowCommand(ref, kHICommandQuit), noErr);
        EXPECT_EQ(RunAppModalLoopForWindow(ref), noErr);
        SettleLoop();
    }
    WindowRef ref = NewWindow(kDocumentWindowClass);
};

TEST(CarbonQueuedEvents, InputForAWindowReleasedBeforeItsTurnIsDroppedUnseen)
{
    using Input = std::function<OSStatus(WindowRef sheet, ControlRef button)>;
    const struct {
        const char* name;
        Input post;
    } inputs[] = {
        {"pointer moved", [](WindowRef s, ControlRef) { return platform::carbon::PostMouseEvent(s, kEventMouseMoved, 5, 5); }},
        {"button down", [](WindowRef s, ControlRef) { return platform::carbon::PostMouseEvent(s, kEventMouseDown, 5, 5); }},
        {"key", [](WindowRef s, ControlRef) { return platform::carbon::PostKeyDown(s, 'a', 0, 0); }},
        {"modifier keys", [](WindowRef s, ControlRef) { return platform::carbon::PostModifiersChanged(s, shiftKey); }},
        {"close box",
         [](WindowRef s, ControlRef) { return platform::carbon::PostWindowEvent(s, kEventClassWindow, kEventWindowClose); }},
        {"command", [](WindowRef s, ControlRef) { return platform::carbon::PostWindowCommand(s, kHICommandOK); }},
        {"click on its button", [](WindowRef, ControlRef b) { return platform::carbon::PostControlHit(b); }},
    };
    SettleLoop();
    Trace trace;
    MainWindow main(trace);
    EventHandlerRef dispatcher = nullptr;
    ASSERT_EQ(InstallEventHandler(GetEventDispatcherTarget(), Record<'D'>, 0, nullptr, &trace, &dispatcher), noErr);
    for (const auto& input : inputs) {
        Capture log;
        trace.seen.clear();
        WindowRef sheet = NewWindow(kSheetWindowClass);
        EXPECT_EQ(InstallWindowEventHandler(sheet, Record<'S'>, 0, nullptr, &trace, nullptr), noErr);
        platform::carbon::ControlDescription button;
        button.kind = platform::carbon::ControlKind::PushButton;
        button.command = kHICommandOK;
        ASSERT_EQ(input.post(sheet, platform::carbon::AddControl(sheet, button)), noErr) << input.name;
        ASSERT_EQ(ReleaseWindow(sheet), noErr);

        main.Serve();
        // Only the quit command was seen, by the dispatcher and the window.
        EXPECT_EQ(trace.seen, (std::vector<std::string>{"D cmds 1", "M cmds 1"})) << input.name;
        EXPECT_EQ(log.Count(kDropped), 1u) << input.name << "\n" << log.Text();
        EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u) << input.name;
    }
    EXPECT_EQ(RemoveEventHandler(dispatcher), noErr);
}

TEST(CarbonQueuedEvents, AnEventHoldsItsTargetUntilItIsDispatchedOrReleased)
{
    SettleLoop();
    Capture log;
    Trace trace;
    EventTargetRef target = platform::carbon::NewEventTarget();
    EXPECT_EQ(InstallEventHandler(target, Record<'T'>, 0, nullptr, &trace, nullptr), noErr);
    const auto aimedAt = [](EventTargetRef at) {
        EventRef event = nullptr;
        EXPECT_EQ(CreateEvent(nullptr, kEventClassMouse, kEventMouseMoved, 0, kEventAttributeNone, &event), noErr);
        EXPECT_EQ(SetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, sizeof at, &at), noErr);
        return event;
    };
    EventRef queued = aimedAt(target);
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), queued, kEventPriorityStandard), noErr);
    ReleaseEvent(queued);             // the queue's reference is left
    EventRef kept = aimedAt(target); // never posted: its reference goes with it
    platform::carbon::DisposeEventTarget(target);

    EventRef event = nullptr;
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event), noErr);
    EXPECT_EQ(SendEventToEventTarget(event, GetEventDispatcherTarget()), eventNotHandledErr);
    ReleaseEvent(event);
    EXPECT_TRUE(trace.seen.empty());
    EXPECT_EQ(log.Count(kDropped), 1u) << log.Text();

    // A parameter that names another target gives the first one up; the
    // last event to go frees the disposed target (the leak check sees it).
    EventTargetRef other = platform::carbon::NewEventTarget();
    EXPECT_EQ(SetEventParameter(kept, kEventParamPostTarget, typeEventTargetRef, sizeof other, &other), noErr);
    EXPECT_EQ(SendEventToEventTarget(kept, GetEventDispatcherTarget()), eventNotHandledErr);
    EXPECT_EQ(log.Count(kDropped), 1u); // the other target is alive: asked, not dropped
    ReleaseEvent(kept);
    platform::carbon::DisposeEventTarget(other);
}

// The pass of the main run loop: the window reader (a source) queues
// a pointer movement for the sheet, then the idle tick (a timer due in the
// same pass) releases the sheet; the loop dispatches the movement after.
struct Pass {
    WindowRef sheet;
    WindowRef main;
};

void ReadInput(void* info)
{
    auto* pass = static_cast<Pass*>(info);
    EXPECT_EQ(platform::carbon::PostMouseEvent(pass->sheet, kEventMouseMoved, 12, 7), noErr);
}

void IdleTick(EventLoopTimerRef, void* info)
{
    auto* pass = static_cast<Pass*>(info);
    EXPECT_EQ(ReleaseWindow(pass->sheet), noErr);
    pass->sheet = nullptr;
    EXPECT_EQ(platform::carbon::PostWindowCommand(pass->main, kHICommandQuit), noErr);
}

TEST(CarbonQueuedEvents, InputReadInThePassWhoseTimerReleasesTheWindowIsDropped)
{
    platform::clock::ScopedVirtual clock(1'000'000'000, /*sleepAdvances=*/true);
    Capture log;
    Trace trace;
    MainWindow main(trace);
    Pass pass{NewWindow(kSheetWindowClass), main.ref};
    EXPECT_EQ(InstallWindowEventHandler(pass.sheet, Record<'S'>, 0, nullptr, &trace, nullptr), noErr);
    ASSERT_EQ(ShowSheetWindow(pass.sheet, main.ref), noErr);
    SettleLoop(); // the reader is the pass's only source

    CFRunLoopSourceContext context{};
    context.info = &pass;
    context.perform = ReadInput;
    CFRunLoopSourceRef reader = CFRunLoopSourceCreate(nullptr, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetMain(), reader, kCFRunLoopCommonModes);
    EventLoopTimerRef tick = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 0, IdleTick, &pass, &tick), noErr);
    CFRunLoopSourceSignal(reader);

    EXPECT_EQ(RunAppModalLoopForWindow(main.ref), noErr);
    SettleLoop();
    EXPECT_EQ(pass.sheet, nullptr);
    EXPECT_EQ(trace.seen, std::vector<std::string>{"M cmds 1"});
    EXPECT_EQ(log.Count(kDropped), 1u) << log.Text();
    EXPECT_EQ(RemoveEventLoopTimer(tick), noErr);
    CFRunLoopSourceInvalidate(reader);
    CFRelease(reader);
}

// A window's refresh timer and the tick that releases the window, due in
// the same pass: the tick removes the refresh with the window it refreshes.
struct Refreshed {
    WindowRef window = NewWindow(kSheetWindowClass);
    EventLoopTimerRef refresh = nullptr;
    int refreshes = 0;
};

void Refresh(EventLoopTimerRef, void* info) { ++static_cast<Refreshed*>(info)->refreshes; }

void ReleaseRefreshed(EventLoopTimerRef, void* info)
{
    auto** refreshed = static_cast<Refreshed**>(info);
    EXPECT_EQ(RemoveEventLoopTimer((*refreshed)->refresh), noErr);
    EXPECT_EQ(ReleaseWindow((*refreshed)->window), noErr);
    delete *refreshed;
    *refreshed = nullptr;
}

TEST(CarbonQueuedEvents, ATimerWhoseWindowWentEarlierInThePassDoesNotFire)
{
    platform::clock::ScopedVirtual clock(1'000'000'000, /*sleepAdvances=*/false);
    SettleLoop();
    auto* refreshed = new Refreshed();
    EventLoopTimerRef tick = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 0.05, ReleaseRefreshed, &refreshed, &tick), noErr);
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 0.1, Refresh, refreshed, &refreshed->refresh), noErr);
    EXPECT_EQ(RunCurrentEventLoop(kEventDurationNoWait), eventLoopTimedOutErr);
    EXPECT_EQ(refreshed, nullptr); // the tick ran first; the refresh, had it run, read freed memory
    EXPECT_EQ(RemoveEventLoopTimer(tick), noErr);
}

// A handler that releases the window while the event is on its way: the
// window's own older handlers, or the window after the dispatcher, do not
// see it.
OSStatus ReleaseAndPass(EventHandlerCallRef, EventRef, void* userData)
{
    auto* sheet = static_cast<WindowRef*>(userData);
    EXPECT_EQ(ReleaseWindow(*sheet), noErr);
    *sheet = nullptr;
    return eventNotHandledErr;
}

TEST(CarbonQueuedEvents, AHandlerThatReleasesTheWindowEndsTheEventsWay)
{
    const struct {
        const char* name;
        bool byDispatcher; // else by the sheet's newest handler
    } cases[] = {{"the sheet's own handler", false}, {"a handler of the dispatcher", true}};
    SettleLoop();
    Trace trace;
    MainWindow main(trace);
    for (const auto& c : cases) {
        Capture log;
        trace.seen.clear();
        WindowRef sheet = NewWindow(kSheetWindowClass);
        EXPECT_EQ(InstallWindowEventHandler(sheet, Record<'S'>, 0, nullptr, &trace, nullptr), noErr);
        EventHandlerRef releaser = nullptr;
        const EventTypeSpec close{kEventClassWindow, kEventWindowClose};
        if (c.byDispatcher) {
            EXPECT_EQ(InstallEventHandler(GetEventDispatcherTarget(), ReleaseAndPass, 1, &close, &sheet, &releaser), noErr);
        }
        else {
            EXPECT_EQ(InstallWindowEventHandler(sheet, ReleaseAndPass, 1, &close, &sheet, nullptr), noErr);
        }
        ASSERT_EQ(platform::carbon::PostWindowEvent(sheet, kEventClassWindow, kEventWindowClose), noErr);

        main.Serve();
        EXPECT_EQ(sheet, nullptr) << c.name;
        EXPECT_EQ(trace.seen, std::vector<std::string>{"M cmds 1"}) << c.name;
        EXPECT_EQ(log.Count(kDropped), c.byDispatcher ? 1u : 0u) << c.name << "\n" << log.Text();
        if (releaser) {
            EXPECT_EQ(RemoveEventHandler(releaser), noErr);
        }
    }
}

// Flushing takes the matching events out of the queue (the others keep their
// order) and gives up the queue's reference on each: a flushed event's window
// can go at once.
TEST(CarbonQueuedEvents, FlushedEventsAreNeverServed)
{
    SettleLoop();
    Trace trace;
    MainWindow main(trace);
    WindowRef sheets[2] = {NewWindow(kSheetWindowClass), NewWindow(kSheetWindowClass)};
    EXPECT_EQ(InstallWindowEventHandler(sheets[0], Record<'A'>, 0, nullptr, &trace, nullptr), noErr);
    EXPECT_EQ(InstallWindowEventHandler(sheets[1], Record<'B'>, 0, nullptr, &trace, nullptr), noErr);
    for (UInt32 command : {kHICommandOK, kHICommandCancel})
        for (WindowRef sheet : sheets)
            ASSERT_EQ(platform::carbon::PostWindowCommand(sheet, command), noErr);
    const auto postedTo = [](EventRef event, void* sheet) -> Boolean {
        EventTargetRef target = nullptr;
        return GetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, nullptr, sizeof target, nullptr,
                                 &target) == noErr &&
               target == GetWindowEventTarget(static_cast<WindowRef>(sheet));
    };
    ASSERT_EQ(FlushSpecificEventsFromQueue(GetMainEventQueue(), postedTo, sheets[0]), noErr);
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 2u);
    Capture log;
    EXPECT_EQ(ReleaseWindow(sheets[0]), noErr);
    main.Serve();
    EXPECT_EQ(trace.seen, (std::vector<std::string>{"B cmds 1", "B cmds 1", "M cmds 1"}));
    EXPECT_EQ(log.Count(kDropped), 0u) << log.Text();
    EXPECT_EQ(ReleaseWindow(sheets[1]), noErr);
}

} // namespace
} // namespace queuedevents
