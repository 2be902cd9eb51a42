#pragma once
// The kit's plug-in view: keeps the view rectangle, the parent window and the
// host's plug frame; a plug-in view derives from it and opens its content in
// attached.
#include "platform/vst3/FObject.h"
#include "platform/vst3/IPlugView.h"

namespace Steinberg {

class CPluginView : public FObject, public IPlugView {
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    ~CPluginView() override;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult isPlatformTypeSupported(FIDString) override { return kNotImplemented; }
    // Stores the parent window; always kResultOk.
    tresult attached(void* parent, FIDString type) override;
    // Clears the parent window; always kResultOk.
    tresult removed() override;
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool) override { return kResultFalse; }
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultFalse; }

    const ViewRect& getRect() const { return mRect; }
    void setRect(const ViewRect& rect) { mRect = rect; }
    void* getSystemWindow() const { return mSystemWindow; }
    IPlugFrame* getFrame() const { return mPlugFrame; }

private:
    ViewRect mRect;
    void* mSystemWindow = nullptr;
    IPlugFrame* mPlugFrame = nullptr;  // the host's; not owned
};

} // namespace Steinberg
