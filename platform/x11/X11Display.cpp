// The log first: the X headers define names (None) it uses.
#include "platform/system/Log.h"

#include "platform/x11/X11Display.h"


#include <cstdlib>
#include <mutex>
#include <syslog.h>

namespace platform::x11 {
namespace {

std::mutex gErrorMutex;
int gLastError = 0;
// Stands in for Xlib's default handler, which would end the process on an error such as BadWindow.
// Xlib ignores the returned value.
int RecordError(Display*, XErrorEvent* event)
{
    gLastError = event->error_code;
    return 0;
}

} // namespace

Display* OpenDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    Display* display = XOpenDisplay(name);
    if (!display)
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "X11: cannot open display %s\n", name);
    return display;
}

Display* SharedDisplay()
{
    static std::mutex mutex;
    static Display* display = nullptr;
    // Held while the display opens, so two threads calling first cannot open two connections.
    std::lock_guard lock(mutex);
    if (!display)
        display = OpenDisplay();
    return display;
}

bool QueryWindow(Display* display, ::Window window, XWindowAttributes& attributes)
{
    // The error handler is process-wide: one query at a time.
    std::lock_guard lock(gErrorMutex);
    // Delivers errors of earlier requests to the previous handler, so they are not mistaken for a
    // failure of this query.
    XSync(display, False);
    gLastError = 0;
    XErrorHandler previous = XSetErrorHandler(RecordError);
    const Status status = XGetWindowAttributes(display, window, &attributes);
    // Any error of the query must arrive while RecordError is still installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    return status != 0 && gLastError == 0;
}

} // namespace platform::x11
