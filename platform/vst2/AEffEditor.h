#pragma once
// Base of a VST 2 plug-in's editor. The host reaches it through the effect's
// dispatcher (effEditGetRect, effEditOpen, effEditClose, effEditIdle, the key
// opcodes and effSetEditKnobMode); the editor kit derives its editor class
// from it.

#include "platform/vst2/VstRecords.h"

class AudioEffect;

class AEffEditor {
public:
    // Registers itself as the effect's editor (the effect then reports
    // effFlagsHasEditor); a null effect makes a free-standing editor.
    explicit AEffEditor(AudioEffect* effect = nullptr);
    virtual ~AEffEditor();

    virtual AudioEffect* getEffect() { return effect; }
    // The editor's size; the pointer handed out stays owned by the editor.
    [[nodiscard]] virtual bool getRect(ERect** rect);
    // Opens the editor in the host's parent window.
    [[nodiscard]] virtual bool open(void* ptr);
    virtual void close();
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}
    virtual bool setKnobMode(VstInt32 mode);
    virtual bool onKeyDown(VstKeyCode& keyCode);
    virtual bool onKeyUp(VstKeyCode& keyCode);
    virtual bool onWheel(float distance);

    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

protected:
    AudioEffect* effect;
    void* systemWindow;
};
