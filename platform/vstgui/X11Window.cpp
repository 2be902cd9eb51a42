// The log first: the X headers define names (None) it uses.
#include "platform/system/Log.h"

#include "platform/vstgui/X11Window.h"

#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CPlatformWindow.h"

#include "platform/x11/SurfaceWindow.h"
#include "platform/x11/X11Display.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>
#include <syslog.h>

namespace platform::vstgui {
namespace {

// The value goes straight into the format, so a message needs one conversion for an unsigned long,
// such as %lx.
void LogError(const char* format, unsigned long value)
{
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, format, value);
}

// Maps the held buttons and modifiers of an X state mask to the kit's bits. The bits add up: Shift
// with the left button gives kLButton | 0x10.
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

// Names the one button a press or release is about. Buttons past the third give 0, so the frame
// then sees modifier bits alone.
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
    // The length counts the bytes written, and the text is not null-terminated. A key without
    // text, such as Shift alone, gives 0 and still sets the symbol.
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
    // A virtual key wins over its text: Return also yields a carriage return character, but only
    // its virtual key is passed on. The cast through unsigned char keeps Latin-1 characters above
    // 127 from turning negative.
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

// The frame's window on the X display: the frame's picture is presented to
// it, its input reaches the frame when the frame idles.
class X11ChildWindow : public CPlatformWindow {
public:
    explicit X11ChildWindow(std::unique_ptr<platform::x11::CSurfaceWindow> window) : mWindow(std::move(window)) {}

    void present(const CDrawContext& picture) override { mWindow->present(picture.getSurface()); }

    // Drains the queued X events in one go and calls the frame's handlers synchronously, in the
    // order the events came.
    void pump(CFrame& frame) override
    {
        XEvent event;
        while (mWindow->nextEvent(event)) {
            switch (event.type) {
            case ButtonPress:
            case ButtonRelease: {
                CPoint where(event.xbutton.x, event.xbutton.y);
                const unsigned int button = event.xbutton.button;
                // X reports a wheel notch as a press and a release of button 4 (up) or 5 (down).
                // Only the press is passed on, so one notch makes one onWheel of 1 or -1; the
                // release is swallowed here and does not reach onMouseUp.
                if (button == Button4 || button == Button5) {
                    if (event.type == ButtonPress)
                        frame.onWheel(where, button == Button4 ? 1.f : -1.f, ButtonBits(event.xbutton.state));
                    break;
                }
                // The state of an X button event is the one just before it: a press lacks its own
                // button, a release still has it. The button bits are therefore cleared and the
                // event's own button is put in, so pressing left with Shift and right held gives
                // kLButton | 0x10.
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
                // A move has no button of its own, so the state mask is passed whole, with each of
                // the three buttons that is held.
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
                // Only marks the frame as needing a redraw; nothing is presented from inside the
                // event loop.
                frame.setDirty(true);
                break;
            default:
                break;
            }
        }
    }

    void resize(CCoord width, CCoord height) override { mWindow->resize(int(width), int(height)); }

    // Writes where and buttons only on success, so on false the caller's values stand as they
    // were.
    [[nodiscard]] bool queryPointer(CPoint& where, long& buttons) override
    {
        int x = 0, y = 0;
        unsigned int mask = 0;
        if (!mWindow->queryPointer(x, y, mask))
            return false; // the pointer is on another screen: nothing known
        where = CPoint(x, y);
        buttons = ButtonBits(mask);
        return true;
    }

private:
    // Sole owner of the X window's wrapper, which goes when this object does.
    std::unique_ptr<platform::x11::CSurfaceWindow> mWindow;
};

} // namespace

std::unique_ptr<CPlatformWindow> OpenX11ChildWindow(void* parent, CCoord width, CCoord height)
{
    Display* display = platform::x11::SharedDisplay();
    if (!display) {
        LogError("CFrame: no X display for window handle 0x%lx\n", reinterpret_cast<uintptr_t>(parent));
        return nullptr;
    }
    // X refuses windows of zero width or height, so such a size gives null before the server is
    // asked. Unlike the two failures around it, this one is not logged.
    if (width <= 0 || height <= 0)
        return nullptr;
    // The handle is the window's id carried in a pointer, not an address, and must not be
    // dereferenced.
    const auto parentWindow = static_cast<::Window>(reinterpret_cast<uintptr_t>(parent));
    auto window = platform::x11::CSurfaceWindow::OpenChild(display, parentWindow, int(width), int(height));
    if (!window) {
        LogError("CFrame: the X server knows no window 0x%lx\n", static_cast<unsigned long>(parentWindow));
        return nullptr;
    }
    return std::make_unique<X11ChildWindow>(std::move(window));
}

} // namespace platform::vstgui
