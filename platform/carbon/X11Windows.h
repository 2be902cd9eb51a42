#pragma once
// Internal to the Carbon windows: their real X windows. When DISPLAY names
// an X server, a shown window is also a top-level X window showing the
// window's picture (a sheet over its parent), until it is hidden or
// released; with no display every call does nothing. The connection is a
// source of the main run loop: exposes redraw, and buttons, motion, keys,
// modifier keys and the window manager's close request are posted to the
// window as Carbon events, as scripted input is.
#include "platform/carbon/MacWindows.h"

namespace platform::carbon::x11 {

void Show(WindowRef window);
void Hide(WindowRef window);
void Attach(WindowRef sheet, WindowRef parent);
// The window's picture changed.
void Present(WindowRef window);
void Retitle(WindowRef window);
// The window's content bounds changed.
void Reshape(WindowRef window);

} // namespace platform::carbon::x11
