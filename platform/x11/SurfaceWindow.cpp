/*
 * Creates X windows and paints cairo images into them through a cairo surface bound to the window.
 * Each factory checks its arguments, creates and maps the window, and hands it to an object that
 * owns both window and surface. From then on the two must be kept in step: resize() changes both,
 * and the destructor releases both. Methods that finish with XSync wait until the server has
 * processed their requests, while those that finish with XFlush only send them. Events are taken
 * from the connection's queue for this window alone, so several windows can share one display.
 */
#include "platform/x11/SurfaceWindow.h"

#include "platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstring>

namespace platform::x11 {

CSurfaceWindow::CSurfaceWindow(Display* display, ::Window window, Visual* visual, int width, int height)
    : mDisplay(display), mWindow(window), mSurface(cairo_xlib_surface_create(display, window, visual, width, height))
{
}

CSurfaceWindow::~CSurfaceWindow()
{
    // The surface goes first, because it draws to the window and does not own it.
    cairo_surface_destroy(mSurface);
    XDestroyWindow(mDisplay, mWindow);
    XSync(mDisplay, False);
}

std::unique_ptr<CSurfaceWindow> CSurfaceWindow::OpenChild(Display* display, ::Window parent, int width, int height)
{
    XWindowAttributes attributes;
    // A bad parent has to be found here: an error from XCreateWindow would arrive later, at
    // whatever error handler is then installed. The query also yields the parent's visual, which
    // the child inherits through CopyFromParent and which cairo needs to encode pixels.
    if (!display || width <= 0 || height <= 0 || !QueryWindow(display, parent, attributes))
        return nullptr;
    XSetWindowAttributes set{};
    set.event_mask = kEventMask;
    const ::Window child = XCreateWindow(display, parent, 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWEventMask, &set);
    XMapWindow(display, child);
    XSync(display, False);
    return std::unique_ptr<CSurfaceWindow>(new CSurfaceWindow(display, child, attributes.visual, width, height));
}

std::unique_ptr<CSurfaceWindow> CSurfaceWindow::OpenTopLevel(Display* display, const char* title, int x, int y,
                                                             int width, int height)
{
    if (!display || width <= 0 || height <= 0)
        return nullptr;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes set{};
    set.event_mask = kEventMask;
    set.background_pixel = BlackPixel(display, screen);
    const ::Window window =
        XCreateWindow(display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &set);
    // Placed where asked, not where a window manager would put it.
    XSizeHints hints{};
    // The US flags mark position and size as chosen by the user, which window managers tend to
    // respect more than a program's own choice.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, window, &hints);
    std::unique_ptr<CSurfaceWindow> shown(
        new CSurfaceWindow(display, window, DefaultVisual(display, screen), width, height));
    // Taking part in this protocol makes the window manager send a message instead of cutting the
    // connection. The atom is kept because isCloseRequest() compares against it; in a child window
    // it stays 0.
    shown->mDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &shown->mDeleteWindow, 1);
    shown->setTitle(title);
    XMapRaised(display, window);
    XSync(display, False);
    return shown;
}

void CSurfaceWindow::present(cairo_surface_t* image)
{
    if (!image)
        return;
    cairo_surface_flush(image);
    cairo_t* cr = cairo_create(mSurface);
    // SOURCE replaces the window's pixels, so transparent parts of the image do not blend with the
    // previous frame.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing of its own; it must reach Xlib before XSync can push it to the
    // server.
    cairo_surface_flush(mSurface);
    XSync(mDisplay, False);
}

void CSurfaceWindow::resize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    XResizeWindow(mDisplay, mWindow, unsigned(width), unsigned(height));
    // Cairo is not told when an X window changes size; without this it would go on clipping to the
    // old one.
    cairo_xlib_surface_set_size(mSurface, width, height);
    XSync(mDisplay, False);
}

void CSurfaceWindow::move(int x, int y)
{
    XMoveWindow(mDisplay, mWindow, x, y);
    XFlush(mDisplay);
}

void CSurfaceWindow::setTitle(const char* title)
{
    if (!title)
        return;
    const Atom utf8 = XInternAtom(mDisplay, "UTF8_STRING", False);
    const Atom name = XInternAtom(mDisplay, "_NET_WM_NAME", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(title);
    const int length = int(std::strlen(title));
    // Modern window managers read _NET_WM_NAME, older clients WM_NAME, which is also what
    // XFetchName returns. The length leaves out the terminating zero.
    XChangeProperty(mDisplay, mWindow, name, utf8, 8, PropModeReplace, bytes, length);
    XChangeProperty(mDisplay, mWindow, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes, length);
    XFlush(mDisplay);
}

void CSurfaceWindow::setTransientFor(const CSurfaceWindow& owner)
{
    XSetTransientForHint(mDisplay, mWindow, owner.mWindow);
    XFlush(mDisplay);
}

bool CSurfaceWindow::queryPointer(int& x, int& y, unsigned int& mask) const
{
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0;
    // XQueryPointer fills x and y even when it returns False, but then they are 0 and do not give
    // a position.
    return XQueryPointer(mDisplay, mWindow, &root, &child, &rootX, &rootY, &x, &y, &mask) != 0;
}

bool CSurfaceWindow::nextEvent(XEvent& event)
{
    XSync(mDisplay, False); // what the server has for us is in the queue
    if (XCheckWindowEvent(mDisplay, mWindow, kEventMask, &event))
        return true;
    // Client messages select no mask: the window manager's close request.
    return mDeleteWindow && XCheckTypedWindowEvent(mDisplay, mWindow, ClientMessage, &event);
}

bool CSurfaceWindow::isCloseRequest(const XEvent& event) const
{
    // Format 32 means the payload is in data.l. The test for a zero atom keeps a child window from
    // matching a message whose first value is 0.
    return mDeleteWindow && event.type == ClientMessage && event.xclient.window == mWindow &&
           event.xclient.format == 32 && Atom(event.xclient.data.l[0]) == mDeleteWindow;
}

} // namespace platform::x11
