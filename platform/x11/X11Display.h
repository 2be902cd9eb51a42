#pragma once
// X displays: the connection DISPLAY names, and what the server knows of a
// window. Shared by the kit's frames and the Carbon windows.
#include <X11/Xlib.h>

namespace platform::x11 {

// A new connection to the display DISPLAY names; null (and logged) when
// DISPLAY is unset or names no server that answers.
[[nodiscard]] Display* OpenDisplay();

// The one connection kept for the process's life, opened on first need (until
// one opens, each need tries again).
Display* SharedDisplay();

// The attributes of a window, or false when the server knows no such window.
[[nodiscard]] bool QueryWindow(Display* display, ::Window window, XWindowAttributes& attributes);

} // namespace platform::x11
