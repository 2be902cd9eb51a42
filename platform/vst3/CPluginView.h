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

    [[nodiscard]] tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    [[nodiscard]] tresult isPlatformTypeSupported(FIDString) override { return kNotImplemented; }
    // Stores the parent window; always kResultOk.
    [[nodiscard]] tresult attached(void* parent, FIDString type) override;
    // Clears the parent window; always kResultOk.
    [[nodiscard]] tresult removed() override;
    [[nodiscard]] tresult onWheel(float) override { return kResultFalse; }
    [[nodiscard]] tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
    [[nodiscard]] tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
    [[nodiscard]] tresult getSize(ViewRect* size) override;
    [[nodiscard]] tresult onSize(ViewRect* newSize) override;
    [[nodiscard]] tresult onFocus(TBool) override { return kResultFalse; }
    [[nodiscard]] tresult setFrame(IPlugFrame* frame) override;
    [[nodiscard]] tresult canResize() override { return kResultFalse; }
    [[nodiscard]] tresult checkSizeConstraint(ViewRect*) override { return kResultFalse; }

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
