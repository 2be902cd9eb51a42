#pragma once
// The kit's VST 2 editor binding: an AEffEditor whose frame is a kit frame.
// The host's calls (rectangle, open, close, idle, knob mode, keys, wheel)
// reach the frame; the editor's edits go to the effect as automation
// gestures. Compiled into each plug-in with the VST 2 base classes.
#include "platform/vst2/AEffEditor.h"
#include "platform/vstgui/VSTGUIEditorInterface.h"

class AEffGUIEditor : public AEffEditor, public VSTGUIEditorInterface {
public:
    // The knob modes hosts set: circular, relative circular, linear.
    enum { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

    explicit AEffGUIEditor(void* effect);
    ~AEffGUIEditor() override;

    [[nodiscard]] bool getRect(ERect** rect) override;
    // Stores the parent handle; the subclass makes or attaches its frame.
    [[nodiscard]] bool open(void* ptr) override;
    void close() override;
    // The frame's idle; a call made while it runs (from a view that
    // idles the editor) returns at once.
    void idle() override;
    bool setKnobMode(VstInt32 mode) override;
    // The mode the host set last, shared by every editor of the process.
    int32_t getKnobMode() const override { return sKnobMode; }
    // Keys go to the frame (its modal or focus view); true when taken.
    bool onKeyDown(VstKeyCode& key) override;
    bool onKeyUp(VstKeyCode& key) override;
    // The wheel at the mouse's position in the frame.
    bool onWheel(float distance) override;

    // An automation gesture of a parameter of the effect.
    virtual void beginEdit(VstInt32 index);
    virtual void endEdit(VstInt32 index);

protected:
    ERect rect{};

private:
    static VstInt32 sKnobMode;
    bool mInIdle = false;
};
