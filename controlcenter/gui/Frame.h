#pragma once
// The frame of the main window, a view of the engine's world without a
// parameter of its own.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CFrame.h"

namespace Morvex::GUI {

class Frame : public CFrame, public ControlEx {
public:
    Frame(const CRect& size, void* systemWindow, VSTGUIEditorInterface* editor);
    ~Frame() override;
};

} // namespace Morvex::GUI
