/*
 * Acts as a second X client that inspects and drives the windows of the program under test.
 * Searches go through the root window's direct children, so a window that a window manager has
 * reparented into a frame is not found. Input is built as synthetic events, which send() completes
 * with the common fields, delivers and then syncs. Apart from connected(), display() and the
 * destructor, the methods need an open connection, so check connected() first.
 */
#include "platform/x11/testing/XUser.h"

#include <X11/Xutil.h>

namespace platform::x11::test {

XUser::XUser(const std::string& display) : mDisplay(XOpenDisplay(display.c_str())) {}

XUser::~XUser()
{
    if (mDisplay)
        XCloseDisplay(mDisplay);
}

std::vector<::Window> XUser::topLevel() const
{
    ::Window rootReturn = 0, parentReturn = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(mDisplay, DefaultRootWindow(mDisplay), &rootReturn, &parentReturn, &children, &count);
    // If the query fails or there are no windows, children is null and count 0, which gives an
    // empty vector.
    std::vector<::Window> windows(children, children + count);
    if (children)
        XFree(children);
    return windows;
}

::Window XUser::find(const std::string& title) const
{
    // XQueryTree lists windows from the bottom of the stack up, so of several with the same title
    // the lowest is returned.
    for (::Window window : topLevel()) {
        char* name = nullptr;
        if (XFetchName(mDisplay, window, &name) && name) {
            const bool found = title == name;
            XFree(name);
            if (found)
                return window;
        }
    }
    return 0;
}

bool XUser::sheetOver(::Window window) const
{
    for (::Window shown : topLevel()) {
        ::Window owner = 0;
        XWindowAttributes attributes{};
        // The hint alone is not enough: a sheet that is still unmapped, or already hidden, does
        // not count.
        if (XGetTransientForHint(mDisplay, shown, &owner) && owner == window &&
            XGetWindowAttributes(mDisplay, shown, &attributes) && attributes.map_state == IsViewable)
            return true;
    }
    return false;
}

std::vector<uint32_t> XUser::pixels(::Window window, int x, int y, int width, int height) const
{
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(mDisplay, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    // Masking drops bits above the colour: 0xFF336699 becomes 0x00336699. The result is 0xRRGGBB
    // only on a visual with that channel layout, such as the usual 24-bit one.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(uint32_t(XGetPixel(image, column, row) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

void XUser::send(::Window target, long mask, XEvent& event)
{
    event.xany.display = mDisplay;
    event.xany.window = target;
    // The server delivers the event to clients that selected the mask on the target. With an empty
    // mask, as close() passes, it goes to the client that created the window.
    XSendEvent(mDisplay, target, False, mask, &event);
    XSync(mDisplay, False);
}

void XUser::button(::Window target, int type, int x, int y, unsigned int state)
{
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.root = DefaultRootWindow(mDisplay);
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.state = state;
    event.xbutton.same_screen = True;
    send(target, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, event);
}

void XUser::click(::Window target, int x, int y)
{
    button(target, ButtonPress, x, y, 0);
    // An X event's state describes the buttons just before it: none for the press, the first
    // button already down for the release.
    button(target, ButtonRelease, x, y, Button1Mask);
}

void XUser::motion(::Window target, int x, int y, unsigned int state)
{
    XEvent event{};
    event.xmotion.type = MotionNotify;
    event.xmotion.root = DefaultRootWindow(mDisplay);
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.state = state;
    event.xmotion.same_screen = True;
    send(target, PointerMotionMask, event);
}

void XUser::key(::Window target, KeySym symbol, unsigned int state)
{
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.root = DefaultRootWindow(mDisplay);
    // A keycode names a key, not a character, so a shifted symbol also needs ShiftMask in state.
    event.xkey.keycode = XKeysymToKeycode(mDisplay, symbol);
    event.xkey.state = state;
    event.xkey.same_screen = True;
    send(target, KeyPressMask, event);
}

void XUser::close(::Window target)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.message_type = XInternAtom(mDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Atoms belong to the server, so this name gives the same value here as on the connection of
    // the window's owner.
    event.xclient.data.l[0] = long(XInternAtom(mDisplay, "WM_DELETE_WINDOW", False));
    send(target, NoEventMask, event);
}

} // namespace platform::x11::test
