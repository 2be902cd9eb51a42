#pragma once
// What a frame knows of the editor it belongs to: the plug-in editor (or
// another owner) that made it. Views reach it through their frame.
class CFrame;

class VSTGUIEditorInterface {
public:
    virtual ~VSTGUIEditorInterface() = default;
    virtual CFrame* getFrame() const { return mFrame; }

protected:
    CFrame* mFrame = nullptr;
};
