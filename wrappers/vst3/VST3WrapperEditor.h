#pragma once
// The VST 3 wrapper's view: opens the core's editor inside the host's parent
// window, tells the core whether the parent is a Cocoa or a Carbon view,
// sizes itself to the core editor's frame, passes keys and the wheel to the
// core's entries for them (its key opcodes, the wheel's vendor call) and the
// knob mode to the editor.
//
// What the host names, the view acts on (each row tested in
// tests/ViewTest.cpp):
// | host call            | acts on                                            |
// |----------------------|----------------------------------------------------|
// | attached (parent)    | the controller's core now: its editor opens in this |
// |                      | parent (moved here from another view's)             |
// | removed              | the editor only while its frame is in this view's   |
// |                      | parent: a newer view showing it keeps it            |
// | keys, wheel, knob    | the editor of the core this view opened, while that |
// |                      | core lives; after terminate, nothing (kResultFalse) |
// The view holds a reference on its controller, and the core and editor it
// took only for the core's life (the controller counts its cores).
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
    [[nodiscard]] virtual Steinberg::tresult setKnobMode(Steinberg::int32 mode);
    // The frame also offers a Linux host's run loop to the wrapper.
    Steinberg::tresult setFrame(Steinberg::IPlugFrame* frame) override;

private:
    // The editor and core this view opened, or null once that core went
    // (terminate deleted it): the pointers are dropped then.
    AEffEditor* heldEditor();
    CVSTPlugIn* heldCore();

    VST3Wrapper* mController;      // one reference held
    AEffEditor* mCoreEditor = nullptr;  // the core's; not owned
    CFBundleRef mBundle = nullptr;  // the wrapper's own, retained
    CVSTPlugIn* mCore = nullptr;    // the controller's; not owned
    Steinberg::uint32 mCoreNumber = 0; // the controller's core number when mCore was taken
};
