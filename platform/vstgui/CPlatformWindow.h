#pragma once
// Internal to the kit: the window a frame is shown in. A frame opened on a
// parent handle gets one: an image parent made by the kit (headless), or a
// child window on the X display.
class CDrawContext;
class CFrame;

class CPlatformWindow {
public:
    virtual ~CPlatformWindow() = default;
    // Shows the frame's picture.
    virtual void present(const CDrawContext& picture) = 0;
    // Delivers the window's pending input to the frame.
    virtual void pump(CFrame& frame) = 0;
};
