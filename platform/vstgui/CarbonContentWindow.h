#pragma once
// Internal to the kit: frames shown in Carbon windows. The application hands
// its frame a Carbon window; the frame's picture becomes the window's
// content picture, and the window's mouse events reach the frame.
#include <memory>

class CFrame;
class CPlatformWindow;

namespace platform::vstgui {

// Null when the handle is no live Carbon window.
[[nodiscard]] std::unique_ptr<CPlatformWindow> OpenCarbonContentWindow(void* parent, CFrame* frame);

} // namespace platform::vstgui
