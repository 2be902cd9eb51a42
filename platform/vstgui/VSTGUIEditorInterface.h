#pragma once
// What a frame knows of the editor it belongs to: the plug-in editor (or
// another owner) that made it. Views reach it through their frame.
#include <cstdint>

class CFrame;

class VSTGUIEditorInterface {
public:
    virtual ~VSTGUIEditorInterface() = default;
    virtual CFrame* getFrame() const { return mFrame; }
    // How knobs follow a drag: circular (0), relative circular (1) or
    // linear (2). Owners that are no plug-in editor take the linear mode.
    virtual int32_t getKnobMode() const { return 2; }

protected:
    CFrame* mFrame = nullptr;
};
