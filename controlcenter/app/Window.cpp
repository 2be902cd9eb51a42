/*
 * Hosts the GUI manager's root container in a Carbon window and drives the application from that
 * window's event loop. The manager is loaded first, because Open takes the window's size and root
 * container from it. Run then blocks in the modal loop, where the timer calls Idle and Carbon
 * calls WindowEventHandler, until the Quit command ends the loop. Timer and frame are dropped in
 * Close, which the destructor also calls before it deletes the manager.
 */
#include "controlcenter/app/Window.h"

#include "plugin/util/DebugLog.h"
#include "controlcenter/app/Application.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/Manager.h"
#include "framework/resources/Resource.h"
#include "framework/threading/Atomic.h"
#include "plugin/util/StepLog.h"

namespace Morvex {

namespace {

constexpr double kIdleInterval = 0.05;

// Carbon delivers to WindowEventHandler the kinds registered here, so a new case there also needs
// its class and kind in this list.
const EventTypeSpec kWindowEvents[] = {
    {kEventClassCommand, kEventCommandProcess},  {kEventClassCommand, kEventCommandUpdateStatus},
    {kEventClassMenu, kEventMenuEnableItems},    {kEventClassMenu, kEventMenuClosed},
    {kEventClassWindow, kEventWindowActivated},  {kEventClassWindow, kEventWindowClose},
    {kEventClassMouse, kEventMouseDown},         {kEventClassMouse, kEventMouseUp},
    {kEventClassMouse, kEventMouseMoved},        {kEventClassMouse, kEventMouseDragged},
    {kEventClassKeyboard, kEventRawKeyDown},     {kEventClassKeyboard, kEventHotKeyPressed},
};

} // namespace

Window::Window(Application* app, LogicEngine::Core* engine)
    : PluginGUIEditor(app), mManager(new GUI::Manager(engine))
{
}

// The root frame goes first: it holds a reference on the manager's root
// container.
Window::~Window()
{
    // A virtual call in a destructor runs this class's own Close, not an override in a derived
    // class.
    Close();
    delete mManager;
}

bool Window::LoadFromXML(const char* resourceName)
{
    Morvex::IO::Resource resource(resourceName);
    return mManager->LoadFromXML(resource);
}

bool Window::LoadFromXML(Morvex::IO::Resource& resource) { return mManager->LoadFromXML(resource); }

bool Window::Open()
{
    const int width = mManager->GetWidth();
    const int height = mManager->GetHeight();
    // A Carbon Rect is ordered top, left, bottom, right: a width of 800 and a height of 600 give
    // {0, 0, 599, 799}.
    Rect content{0, 0, SInt16(height - 1), SInt16(width - 1)};

    WindowRef window = nullptr;
    OSStatus status = CreateNewWindow(kDocumentWindowClass,
                                      kWindowCloseBoxAttribute | kWindowCollapseBoxAttribute |
                                          kWindowOpaqueForEventsAttribute | kWindowAsyncDragAttribute |
                                          kWindowStandardHandlerAttribute,
                                      &content, &window);
    if (status != noErr) {
        debug("CreateNewWindow returned error code %d\n", int(status));
        return true;
    }
    CFStringRef title = CFStringCreateWithCString(nullptr, "Talvo Control Center", kCFStringEncodingUTF8);
    debugIfRefused(SetWindowTitleWithCFString(window, title), "SetWindowTitleWithCFString");
    CFRelease(title);

    // The handler gets the Carbon window as its user data, while the timer below gets this object;
    // each callback casts back to exactly that type.
    status = InstallWindowEventHandler(window, WindowEventHandler, sizeof kWindowEvents / sizeof kWindowEvents[0],
                                       kWindowEvents, window, nullptr);
    if (status != noErr) {
        debug("InstallWindowEventHandler returned error code %d\n", int(status));
        return true;
    }
    // The first delay is 0, so a tick is due as soon as the event loop runs. The interval is in
    // seconds and gives 20 ticks a second.
    status = InstallEventLoopTimer(GetCurrentEventLoop(), 0, kIdleInterval, WindowIdleTimerProc, this, &mIdleTimer);
    if (status != noErr) {
        debug("Could not install idle event loop timer: %d\n", int(status));
        return true;
    }
    // The size is set before centring, since the centred position depends on it.
    debugIfRefused(SetWindowBounds(window, kWindowContentRgn, &content), "SetWindowBounds");
    debugIfRefused(RepositionWindow(window, nullptr, kWindowCenterOnMainScreen), "RepositionWindow");

    // Stored once the window, handler and timer all exist. After an early return above it is still
    // null on a first Open, and Run tests it because Open's answer is true either way.
    mWindow = window;
    debugIfFailed(PluginGUIEditor::open(window), "open");

    auto* frame = new GUI::Frame(CRect(0, 0, width - 1, height - 1), window, this);
    frame->setBackgroundColor(kGreyCColor);
    GUI::Container* root = mManager->GetRootContainer();
    root->setBackgroundColor(kBlackCColor);
    debugIfFailed(frame->addView(root), "addView");
    // This reference is for the frame, which gives it up when it is destroyed. Without it,
    // dropping the frame would release the container the manager still uses.
    root->remember();
    mFrame = frame;

    mIdleGuard = 0;
    // Shown last, so that the window appears with its frame and root container already in place.
    debugIfRefused(TransitionWindow(window, kWindowFadeTransitionEffect, kWindowShowTransitionAction, nullptr), "TransitionWindow");
    return true;
}

bool Window::Run(bool)
{
    debugIfFailed(Open(), "Open");
    // Blocks here until the loop is quit; when Open made no window the loop is skipped and the
    // cleanup below still runs.
    if (mWindow)
        debugIfRefused(RunAppModalLoopForWindow(mWindow), "RunAppModalLoopForWindow");
    debug("Shutting down\n");
    // The timer goes before the window is released, so no tick can reach a window that is gone.
    if (mIdleTimer) {
        OSStatus status = RemoveEventLoopTimer(mIdleTimer);
        if (status != noErr)
            debug("RemoveEventLoopTimer returned error code %d\n", int(status));
        mIdleTimer = nullptr;
    }
    if (mWindow) {
        // Close does not release the Carbon window, it clears the pointer; the release is done
        // here, or by a caller that opened the window without Run.
        OSStatus status = ReleaseWindow(mWindow);
        if (status != noErr)
            debug("ReleaseWindow failed with error code %d\n", int(status));
    }
    return true;
}

// Timer and frame are set to null once dropped, so the destructor's call after an earlier Close
// does not drop them twice.
void Window::Close()
{
    // The idle timer calls this window: it goes with the window.
    if (mIdleTimer) {
        debugIfRefused(RemoveEventLoopTimer(mIdleTimer), "RemoveEventLoopTimer");
        mIdleTimer = nullptr;
    }
    if (mFrame) {
        mFrame->forget();
        mFrame = nullptr;
    }
    PluginGUIEditor::close();
    mWindow = nullptr;
}

// One tick at a time: a timer that fires while a tick is under way (its loop
// run inside the tick, as by a question waited for there) does nothing. So a
// tick that waits for the user holds every later tick, and with them the
// device events and the boot: nothing waits for the user inside a tick but
// the boot time-out's question, after which the process exits.
void Window::Idle()
{
    if (System::Atomic::CanAquire(mIdleGuard)) {
        GetApp()->Idle();
        idle();
    }
    System::Atomic::Release(mIdleGuard);
}

// Carbon takes a plain function here; the user data is the Window that Open passed when it
// installed the timer.
void WindowIdleTimerProc(EventLoopTimerRef, void* userData) { static_cast<Window*>(userData)->Idle(); }

// Returning noErr ends an event's handling, while eventNotHandledErr lets it go on to the next
// handler, such as the window's standard one. Most branches therefore answer "not handled", even
// after acting on the event.
OSStatus WindowEventHandler(EventHandlerCallRef next, EventRef event, void* userData)
{
    auto window = static_cast<WindowRef>(userData);
    switch (GetEventClass(event)) {
    case kEventClassCommand: {
        HICommand command{};
        OSStatus status = GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                                            nullptr, &command);
        if (status != noErr) {
            debug("GetEventParameter returned error code %d\n", int(status));
            return status;
        }
        if (command.commandID != kHICommandQuit)
            return eventNotHandledErr;
        if (GetEventKind(event) == kEventCommandProcess) {
            debug("Caught kHICommandQuit\n");
            // Makes RunAppModalLoopForWindow return in Run, which then removes the timer and
            // releases the window.
            debugIfRefused(QuitAppModalLoopForWindow(window), "QuitAppModalLoopForWindow");
            return noErr;
        }
        if (GetEventKind(event) == kEventCommandUpdateStatus) {
            // Carbon asks for the command's state before it offers the item. The null menu makes
            // it search from the root menu.
            EnableMenuCommand(nullptr, kHICommandQuit);
            return noErr;
        }
        return eventNotHandledErr;
    }
    case kEventClassMenu:
        if (GetEventKind(event) == kEventMenuClosed) {
            // Zeroed first, so a refused read still logs defined values: "Menu 0, option 0".
            HICommand last{};
            debugIfRefused(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof last, nullptr, &last), "GetEventParameter");
            debug("Menu %d, option %d selected\n", last.menu.menuRef ? 1 : 0, int(last.menu.menuItemIndex));
        }
        return eventNotHandledErr;
    case kEventClassWindow:
        if (GetEventKind(event) == kEventWindowActivated) {
            (void)CallNextEventHandler(next, event); // the next handler acts on it; this one answers "not handled" either way
            return eventNotHandledErr;
        }
        // Answering noErr keeps the event from the standard handler, which would dispose of the
        // window; the modal loop runs on.
        if (GetEventKind(event) == kEventWindowClose) {
            debug("Window close event received\n");
            return noErr;
        }
        return eventNotHandledErr;
    case kEventClassMouse:
        // The press is still passed on after the window is raised, so the same click also reaches
        // what lies under it.
        if (GetEventKind(event) == kEventMouseDown)
            BringToFront(window);
        return eventNotHandledErr;
    default:
        return eventNotHandledErr;
    }
}

} // namespace Morvex
