// The log first: the X headers define names (None) it uses.
#include "platform/system/Log.h"

#include "platform/carbon/X11Windows.h"

#include "platform/x11/ConnectionSource.h"
#include "platform/x11/SurfaceWindow.h"
#include "platform/x11/X11Display.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <syslog.h>

namespace platform::carbon::x11 {
namespace {

using platform::x11::CConnectionSource;
using platform::x11::CSurfaceWindow;

// Translates each X state bit on its own: ShiftMask with Mod1Mask gives shiftKey | optionKey. Mod1
// is taken as the option key and Mod4 as the command key; other bits, such as the mouse buttons,
// are dropped.
UInt32 ModifiersOf(unsigned int state)
{
    UInt32 modifiers = 0;
    if (state & ShiftMask)
        modifiers |= shiftKey;
    if (state & LockMask)
        modifiers |= alphaLock;
    if (state & ControlMask)
        modifiers |= controlKey;
    if (state & Mod1Mask)
        modifiers |= optionKey;
    if (state & Mod4Mask)
        modifiers |= cmdKey;
    return modifiers;
}

// The X mask a modifier key sets, or 0 for any other key.
unsigned int ModifierMaskOf(KeySym symbol)
{
    // Left and right keys share one mask, and Meta counts as Alt. The pairs of key and mask must
    // agree with ModifiersOf, which turns the mask into the Carbon modifier.
    switch (symbol) {
    case XK_Shift_L:
    case XK_Shift_R:
        return ShiftMask;
    case XK_Control_L:
    case XK_Control_R:
        return ControlMask;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return Mod1Mask;
    case XK_Super_L:
    case XK_Super_R:
        return Mod4Mask;
    case XK_Caps_Lock:
        return LockMask;
    default:
        return 0;
    }
}

// The virtual key codes of the keys without a character of their own.
UInt32 KeyCodeOf(KeySym symbol, unsigned int xKeyCode)
{
    struct Key {
        KeySym symbol;
        UInt32 code;
    };
    static const Key kKeys[] = {
        {XK_Return, 0x24}, {XK_Tab, 0x30},    {XK_space, 0x31},  {XK_BackSpace, 0x33}, {XK_Escape, 0x35},
        {XK_Delete, 0x75}, {XK_Home, 0x73},   {XK_End, 0x77},    {XK_Page_Up, 0x74},   {XK_Page_Down, 0x79},
        {XK_Left, 0x7B},   {XK_Right, 0x7C},  {XK_Down, 0x7D},   {XK_Up, 0x7E},        {XK_KP_Enter, 0x4C},
    };
    for (const Key& key : kKeys)
        if (key.symbol == symbol)
            return key.code;
    return xKeyCode; // no Mac code known: the server's own
}

// The shown windows on the one connection; the connection opens with the
// first and closes with the last, so nothing stays tied to a server that no
// window uses.
class CX11Windows {
public:
    static CX11Windows& Get()
    {
        static CX11Windows* windows = new CX11Windows(); // used until the process ends
        return *windows;
    }

    void show(WindowRef window)
    {
        std::lock_guard lock(mMutex);
        // A window already shown is left as it is, and connect is not tried for it.
        if (mShown.count(window) || !connect())
            return;
        Rect bounds{};
        platform::log::LogIfRefused(GetWindowBounds(window, kWindowContentRgn, &bounds), "GetWindowBounds");
        auto shown = CSurfaceWindow::OpenTopLevel(mDisplay, Title(window).c_str(), bounds.left, bounds.top,
                                                  bounds.right - bounds.left, bounds.bottom - bounds.top);
        if (!shown) {
            // If this would have been the first window, the connection was opened just for it and
            // is closed again.
            disconnectIfUnused();
            return;
        }
        shown->present(WindowContentSurface(window));
        mShown[window] = std::move(shown);
        // Xlib may have read events into its own queue during the calls above, where waiting on
        // the connection alone would not notice them.
        mSource->signalIfQueued();
    }

    void hide(WindowRef window)
    {
        std::lock_guard lock(mMutex);
        // Erasing destroys the X window while its display is still open; only then may the
        // connection close.
        if (mShown.erase(window))
            disconnectIfUnused();
    }

    // Both windows must already be shown, so Show comes before Attach; otherwise nothing happens.
    void attach(WindowRef sheet, WindowRef parent)
    {
        std::lock_guard lock(mMutex);
        CSurfaceWindow* shownSheet = find(sheet);
        CSurfaceWindow* shownParent = find(parent);
        if (!shownSheet || !shownParent)
            return;
        shownSheet->setTransientFor(*shownParent);
        // Centred below the parent's title, as the sheet drops from there.
        Rect outer{}, inner{};
        platform::log::LogIfRefused(GetWindowBounds(parent, kWindowContentRgn, &outer), "GetWindowBounds");
        platform::log::LogIfRefused(GetWindowBounds(sheet, kWindowContentRgn, &inner), "GetWindowBounds");
        // With a parent from 100 to 700 and a sheet 420 wide, x is 100 + (600 - 420) / 2 = 190. A
        // sheet wider than its parent sticks out evenly on both sides.
        const int x = outer.left + ((outer.right - outer.left) - (inner.right - inner.left)) / 2;
        shownSheet->move(x, outer.top);
    }

    void present(WindowRef window)
    {
        std::lock_guard lock(mMutex);
        // A window in mShown implies an open connection, so mSource is not null here.
        if (CSurfaceWindow* shown = find(window)) {
            shown->present(WindowContentSurface(window));
            mSource->signalIfQueued();
        }
    }

    void retitle(WindowRef window)
    {
        std::lock_guard lock(mMutex);
        if (CSurfaceWindow* shown = find(window))
            shown->setTitle(Title(window).c_str());
    }

    void reshape(WindowRef window)
    {
        std::lock_guard lock(mMutex);
        CSurfaceWindow* shown = find(window);
        if (!shown)
            return;
        Rect bounds{};
        platform::log::LogIfRefused(GetWindowBounds(window, kWindowContentRgn, &bounds), "GetWindowBounds");
        shown->move(bounds.left, bounds.top);
        shown->resize(bounds.right - bounds.left, bounds.bottom - bounds.top);
        shown->present(WindowContentSurface(window));
    }

private:
    // An empty string stands for a window without a title and for one whose title cannot be read.
    static std::string Title(WindowRef window)
    {
        CFStringRef title = nullptr;
        if (CopyWindowTitleAsCFString(window, &title) != noErr || !title)
            return {};
        char text[256] = {};
        (void)CFStringGetCString(title, text, sizeof text, kCFStringEncodingUTF8); // a text too long arrives cut
        CFRelease(title);
        return text;
    }

    CSurfaceWindow* find(WindowRef window)
    {
        auto it = mShown.find(window);
        return it == mShown.end() ? nullptr : it->second.get();
    }

    // Opens the connection if there is none; the caller holds mMutex. False means that no display
    // could be opened, and a later show tries again.
    [[nodiscard]] bool connect()
    {
        // After a loss, read clears mDisplay but leaves the source, since the source is what
        // called it. It is dropped here, before a new connection is made.
        if (mSource && mSource->lost())
            mSource.reset(); // its connection was given up when it was lost
        if (mDisplay)
            return true;
        mDisplay = platform::x11::OpenDisplay();
        if (!mDisplay)
            return false;
        // Events are read on the main run loop whichever thread calls show, which is why the
        // methods lock. Capturing this is sound because the one CX11Windows is never deleted.
        mSource = std::make_unique<CConnectionSource>(mDisplay, CFRunLoopGetMain(), [this] { read(); });
        return true;
    }

    void disconnectIfUnused()
    {
        if (!mShown.empty() || !mDisplay)
            return;
        // The source works on the display's connection, so it has to go before the display is
        // closed.
        mSource.reset();
        XCloseDisplay(mDisplay);
        mDisplay = nullptr;
    }

    // The source's reader, on the main thread.
    void read()
    {
        std::lock_guard lock(mMutex);
        // Tested before mSource is used, because disconnectIfUnused clears both.
        if (!mDisplay)
            return;
        if (mSource->lost()) {
            // Any Xlib call on a closed connection ends the process: the
            // windows and the connection are left as they are.
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "Carbon windows: the X server went away; windows are shown no more\n");
            // Released instead of destroyed, so that no destructor makes an Xlib call on the lost
            // connection. With the map empty and mDisplay null, later calls for these windows do
            // nothing until show opens a new connection.
            for (auto& [window, shown] : mShown)
                (void)shown.release();
            mShown.clear();
            mDisplay = nullptr;
            return;
        }
        // XNextEvent blocks on an empty queue, so XPending is asked before each event. An event
        // for a window not in mShown is dropped.
        while (XPending(mDisplay)) {
            XEvent event;
            XNextEvent(mDisplay, &event);
            for (auto& [window, shown] : mShown)
                if (shown->id() == event.xany.window) {
                    deliver(window, *shown, event);
                    break;
                }
        }
    }

    // Runs with mMutex held, so nothing called from here may come back into Show, Hide or the
    // other entry points on this thread: the mutex is not recursive.
    void deliver(WindowRef window, CSurfaceWindow& shown, XEvent& event)
    {
        // A window with a sheet shown on it takes no click and no close: the
        // sheet is window-modal (a release goes on: its press may have come
        // before the sheet).
        const bool pressOrClose = event.type == ButtonPress ||
                                  (event.type == ClientMessage && shown.isCloseRequest(event));
        if (pressOrClose && HIWindowIsDocumentModalTarget(window, nullptr))
            return;
        switch (event.type) {
        case Expose:
            // Expose events come in series and count tells how many follow. The whole surface is
            // presented once, at the last.
            if (event.xexpose.count == 0)
                shown.present(WindowContentSurface(window));
            break;
        case ButtonPress:
        case ButtonRelease:
            // X reports wheel steps as buttons from 4 up; they are not passed on as clicks.
            if (event.xbutton.button >= Button1 && event.xbutton.button <= Button3)
                platform::log::LogIfRefused(PostMouseEvent(window, event.type == ButtonPress ? kEventMouseDown : kEventMouseUp, event.xbutton.x,
                               event.xbutton.y, ModifiersOf(event.xbutton.state)), "PostMouseEvent");
            break;
        case MotionNotify: {
            // Only where the pointer is now matters.
            while (XCheckTypedWindowEvent(mDisplay, shown.id(), MotionNotify, &event)) {
            }
            // A held button makes the move a drag; the state of the last motion event taken
            // decides.
            const bool dragging = event.xmotion.state & (Button1Mask | Button2Mask | Button3Mask);
            platform::log::LogIfRefused(PostMouseEvent(window, dragging ? kEventMouseDragged : kEventMouseMoved, event.xmotion.x,
                           event.xmotion.y, ModifiersOf(event.xmotion.state)), "PostMouseEvent");
            break;
        }
        case KeyPress:
        case KeyRelease: {
            char text[8] = {};
            KeySym symbol = NoSymbol;
            const int length = XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
            // Modifier keys report on press and release, other keys only on press. Left Shift
            // pressed with nothing held arrives with state 0 and posts shiftKey; its release
            // arrives with ShiftMask set and posts 0.
            if (const unsigned int mask = ModifierMaskOf(symbol)) {
                // The event's state is the one before the key changed it.
                const unsigned int after =
                    mask == LockMask ? event.xkey.state ^ LockMask
                                     : (event.type == KeyPress ? event.xkey.state | mask : event.xkey.state & ~mask);
                platform::log::LogIfRefused(PostModifiersChanged(window, ModifiersOf(after)), "PostModifiersChanged");
            } else if (event.type == KeyPress) {
                // A key that yields no single byte posts character 0 and is known by its code
                // alone: the left arrow gives 0 and 0x7B.
                platform::log::LogIfRefused(PostKeyDown(window, length == 1 ? text[0] : 0, KeyCodeOf(symbol, event.xkey.keycode),
                            ModifiersOf(event.xkey.state)), "PostKeyDown");
            }
            break;
        }
        case ClientMessage:
            // The request is only posted; the X window stays until hide is called for it.
            if (shown.isCloseRequest(event))
                platform::log::LogIfRefused(PostWindowEvent(window, kEventClassWindow, kEventWindowClose), "PostWindowEvent");
            break;
        default:
            break;
        }
    }

    // Guards the fields below. The public methods and read take it; find, connect,
    // disconnectIfUnused and deliver expect it to be held.
    std::mutex mMutex;
    // Null while there is no connection; never null while mShown has entries.
    Display* mDisplay = nullptr;
    std::unique_ptr<CConnectionSource> mSource;
    // Owns the X windows but not the WindowRef keys, so a window must be hidden before its
    // WindowRef goes away.
    std::map<WindowRef, std::unique_ptr<CSurfaceWindow>> mShown;
};

} // namespace

// Entry points that pass on to the one CX11Windows. Apart from Show, they do nothing for a window
// that is not shown.
void Show(WindowRef window) { CX11Windows::Get().show(window); }
void Hide(WindowRef window) { CX11Windows::Get().hide(window); }
void Attach(WindowRef sheet, WindowRef parent) { CX11Windows::Get().attach(sheet, parent); }
void Present(WindowRef window) { CX11Windows::Get().present(window); }
void Retitle(WindowRef window) { CX11Windows::Get().retitle(window); }
void Reshape(WindowRef window) { CX11Windows::Get().reshape(window); }

} // namespace platform::carbon::x11
