#pragma once
// Internal to the kit: the window a frame is shown in. A frame opened on a
// parent handle gets one: an image parent made by the kit (headless), or a
// child window on the X display.
#include "platform/vstgui/CGeometry.h"

class CDrawContext;
class CFrame;

class CPlatformWindow {
public:
    virtual ~CPlatformWindow() = default;
    // Shows the frame's picture.
    virtual void present(const CDrawContext& picture) = 0;
    // Delivers the window's pending input to the frame.
    virtual void pump(CFrame& frame) = 0;
    // Follows the frame's new size.
    virtual void resize(CCoord width, CCoord height) { (void)width, (void)height; }
    // The real pointer's position (in the window) and buttons; false for a
    // window without one, whose pointer is the scripted one.
    [[nodiscard]] virtual bool queryPointer(CPoint& where, long& buttons)
    {
        (void)where, (void)buttons;
        return false;
    }
};
