#pragma once
// The kit's editor base for owners that are not a VST 2 host's plug-in: an
// application window or any program that shows a frame in a system window.
// It keeps the owner ("effect") and the system window; the subclass makes
// the frame in open.
#include "platform/vstgui/VSTGUIEditorInterface.h"

class PluginGUIEditor : public VSTGUIEditorInterface {
public:
    explicit PluginGUIEditor(void* effect);
    ~PluginGUIEditor() override;

    // Lets pending window work happen: the frame's idle.
    virtual void doIdleStuff();
    int32_t getKnobMode() const override { return mKnobMode; }
    virtual void beginEdit(long /*index*/) {}
    virtual void endEdit(long /*index*/) {}
    virtual void setParameter(long /*index*/, float /*value*/) {}
    // Stores the system window; the subclass makes or attaches its frame.
    [[nodiscard]] virtual bool open(void* systemWindow);
    virtual void close();
    // The frame's idle; a call made while it runs returns at once.
    virtual void idle();
    virtual long setKnobMode(int mode);

    void* getEffect() const { return mEffect; }
    void* getSystemWindow() const { return mSystemWindow; }

private:
    void* mEffect;
    void* mSystemWindow = nullptr;
    int32_t mKnobMode = 2;
    bool mInIdle = false;
};
