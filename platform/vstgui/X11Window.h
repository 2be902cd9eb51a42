#pragma once
// Internal to the kit: frames shown in X windows. Linux hosts hand a plug-in
// editor the id of their X window; the frame then shows a child window of
// its own in it, drawn through cairo's xlib surface, and serves its mouse
// input when the frame idles.
#include "platform/vstgui/CGeometry.h"

#include <memory>

class CPlatformWindow;

namespace platform::vstgui {

// A child window of the X window whose id the handle holds, on the display
// DISPLAY names; null (and logged) without a display or when the server
// knows no such window.
[[nodiscard]] std::unique_ptr<CPlatformWindow> OpenX11ChildWindow(void* parent, CCoord width, CCoord height);

} // namespace platform::vstgui
