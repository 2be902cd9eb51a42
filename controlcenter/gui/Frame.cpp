/*
 * Passes the window to the kit's frame and binds ControlEx to no parameter.
 */
#include "controlcenter/gui/Frame.h"

namespace Morvex::GUI {

Frame::Frame(const CRect& size, void* systemWindow, VSTGUIEditorInterface* editor)
    : CFrame(size, systemWindow, editor), ControlEx(nullptr)
{
}

Frame::~Frame() = default;

} // namespace Morvex::GUI
