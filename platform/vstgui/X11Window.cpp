#include "platform/vstgui/X11Window.h"

#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CPlatformWindow.h"
#include "platform/system/Log.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <syslog.h>

namespace platform::vstgui {
namespace {

void LogError(const char* format, unsigned long value)
{
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, format, value);
}

// The display every frame of the process uses, opened on first need (until
// one opens, each need tries again) and kept for the process's life.
Display* SharedDisplay()
{
    static Display* display = nullptr;
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        if (name && *name)
            display = XOpenDisplay(nullptr);
    }
    return display;
}

int gLastError = 0;
int RecordError(Display*, XErrorEvent* event)
{
    gLastError = event->error_code;
    return 0;
}

// The attributes of a window, or false when the server knows no such window.
bool QueryWindow(Display* display, Window window, XWindowAttributes& attributes)
{
    XSync(display, False);
    gLastError = 0;
    XErrorHandler previous = XSetErrorHandler(RecordError);
    const Status status = XGetWindowAttributes(display, window, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return status != 0 && gLastError == 0;
}

long ButtonBits(unsigned int state)
{
    long buttons = 0;
    if (state & Button1Mask)
        buttons |= kLButton;
    if (state & Button2Mask)
        buttons |= kMButton;
    if (state & Button3Mask)
        buttons |= kRButton;
    if (state & ShiftMask)
        buttons |= 0x10;
    if (state & ControlMask)
        buttons |= 0x20;
    if (state & Mod1Mask)
        buttons |= 0x40;
    return buttons;
}

long ButtonOf(unsigned int button)
{
    switch (button) {
    case Button1:
        return kLButton;
    case Button2:
        return kMButton;
    case Button3:
        return kRButton;
    default:
        return 0;
    }
}

// The kit's key of an X key event: its character, or a virtual key.
CKeyCode KeyOf(XKeyEvent& event)
{
    CKeyCode key;
    char text[8] = {};
    KeySym symbol = NoSymbol;
    const int length = XLookupString(&event, text, sizeof text, &symbol, nullptr);
    struct Virtual {
        KeySym symbol;
        unsigned char virt;
    };
    static const Virtual kVirtual[] = {
        {XK_BackSpace, kVKeyBack}, {XK_Tab, kVKeyTab},       {XK_Return, kVKeyReturn},     {XK_Escape, kVKeyEscape},
        {XK_End, kVKeyEnd},        {XK_Home, kVKeyHome},     {XK_Left, kVKeyLeft},         {XK_Up, kVKeyUp},
        {XK_Right, kVKeyRight},    {XK_Down, kVKeyDown},     {XK_Page_Up, kVKeyPageUp},    {XK_Page_Down, kVKeyPageDown},
        {XK_Delete, kVKeyDelete},  {XK_space, kVKeySpace},
    };
    for (const Virtual& v : kVirtual)
        if (v.symbol == symbol)
            key.virt = v.virt;
    if (!key.virt && length == 1)
        key.character = static_cast<unsigned char>(text[0]);
    if (event.state & ShiftMask)
        key.modifier |= kModifierShift;
    if (event.state & ControlMask)
        key.modifier |= kModifierControl;
    if (event.state & Mod1Mask)
        key.modifier |= kModifierAlternate;
    return key;
}

constexpr long kEventMask =
    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask | KeyPressMask | KeyReleaseMask;

class X11ChildWindow : public CPlatformWindow {
public:
    X11ChildWindow(Display* display, Window window, Visual* visual, CCoord width, CCoord height)
        : mDisplay(display), mWindow(window),
          mSurface(cairo_xlib_surface_create(display, window, visual, width, height))
    {
    }
    ~X11ChildWindow() override
    {
        cairo_surface_destroy(mSurface);
        XDestroyWindow(mDisplay, mWindow);
        // Waits until the server has destroyed it: the window is gone for
        // every other client once the frame is closed.
        XSync(mDisplay, False);
    }

    void present(const CDrawContext& picture) override
    {
        cairo_surface_flush(picture.getSurface());
        cairo_t* cr = cairo_create(mSurface);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, picture.getSurface(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(mSurface);
        XSync(mDisplay, False);
    }

    void pump(CFrame& frame) override
    {
        XSync(mDisplay, False); // what the server has for us is in the queue
        XEvent event;
        while (XCheckWindowEvent(mDisplay, mWindow, kEventMask, &event)) {
            switch (event.type) {
            case ButtonPress:
            case ButtonRelease: {
                CPoint where(event.xbutton.x, event.xbutton.y);
                const unsigned int button = event.xbutton.button;
                if (button == Button4 || button == Button5) {
                    if (event.type == ButtonPress)
                        frame.onWheel(where, button == Button4 ? 1.f : -1.f, ButtonBits(event.xbutton.state));
                    break;
                }
                const long buttons = (ButtonBits(event.xbutton.state) & ~(kLButton | kMButton | kRButton)) |
                                     ButtonOf(button);
                if (event.type == ButtonPress)
                    frame.onMouseDown(where, buttons);
                else
                    frame.onMouseUp(where, buttons);
                break;
            }
            case MotionNotify: {
                CPoint where(event.xmotion.x, event.xmotion.y);
                frame.onMouseMoved(where, ButtonBits(event.xmotion.state));
                break;
            }
            case KeyPress:
            case KeyRelease: {
                CKeyCode key = KeyOf(event.xkey);
                if (event.type == KeyPress)
                    frame.onKeyDown(key);
                else
                    frame.onKeyUp(key);
                break;
            }
            case Expose:
                frame.setDirty(true);
                break;
            default:
                break;
            }
        }
    }

    void resize(CCoord width, CCoord height) override
    {
        if (width <= 0 || height <= 0)
            return;
        XResizeWindow(mDisplay, mWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
        cairo_xlib_surface_set_size(mSurface, width, height);
        XSync(mDisplay, False);
    }

    bool queryPointer(CPoint& where, long& buttons) override
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(mDisplay, mWindow, &root, &child, &rootX, &rootY, &x, &y, &mask))
            return false; // the pointer is on another screen: nothing known
        where = CPoint(x, y);
        buttons = ButtonBits(mask);
        return true;
    }

private:
    Display* mDisplay;
    Window mWindow;
    cairo_surface_t* mSurface;
};

} // namespace

std::unique_ptr<CPlatformWindow> OpenX11ChildWindow(void* parent, CCoord width, CCoord height)
{
    Display* display = SharedDisplay();
    if (!display) {
        LogError("CFrame: no X display for window handle 0x%lx\n", reinterpret_cast<uintptr_t>(parent));
        return nullptr;
    }
    const auto parentWindow = static_cast<Window>(reinterpret_cast<uintptr_t>(parent));
    XWindowAttributes attributes;
    if (!QueryWindow(display, parentWindow, attributes)) {
        LogError("CFrame: the X server knows no window 0x%lx\n", static_cast<unsigned long>(parentWindow));
        return nullptr;
    }
    if (width <= 0 || height <= 0)
        return nullptr;
    XSetWindowAttributes set{};
    set.event_mask = kEventMask;
    const Window child =
        XCreateWindow(display, parentWindow, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &set);
    XMapWindow(display, child);
    XSync(display, False);
    return std::make_unique<X11ChildWindow>(display, child, attributes.visual, width, height);
}

} // namespace platform::vstgui
