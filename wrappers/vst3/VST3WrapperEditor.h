#pragma once
// The VST 3 wrapper's view: opens the core's editor inside the host's parent
// window, tells the core whether the parent is a Cocoa or a Carbon view,
// sizes itself to the core editor's frame, passes keys and the wheel to the
// core's entries for them (its key opcodes, the wheel's vendor call) and the
// knob mode to the editor.
#include "platform/corefoundation/CFBundle.h"
#include "platform/vst3/CPluginView.h"

class AEffEditor;
class CVSTPlugIn;
class VST3Wrapper;

class VST3WrapperEditor : public Steinberg::CPluginView {
public:
    explicit VST3WrapperEditor(VST3Wrapper* controller);
    ~VST3WrapperEditor() override;  // releases the bundle

    Steinberg::tresult isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult removed() override;
    Steinberg::tresult onWheel(float distance) override;
    Steinberg::tresult onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    virtual Steinberg::tresult setKnobMode(Steinberg::int32 mode);
    // The frame also offers a Linux host's run loop to the wrapper.
    Steinberg::tresult setFrame(Steinberg::IPlugFrame* frame) override;

private:
    VST3Wrapper* mController;      // not owned
    AEffEditor* mCoreEditor = nullptr;  // the core's; not owned
    CFBundleRef mBundle = nullptr;  // the wrapper's own, retained
    CVSTPlugIn* mCore = nullptr;    // the controller's; not owned
};
