#include "wrappers/vst3/VST3WrapperEditor.h"

#include "platform/carbon/Resources.h"
#include "platform/corefoundation/CFString.h"
#include "platform/vst2/VstOpcodes.h"
#include "platform/vst3/IEditController.h"
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/vstgui/CFrame.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/shell/VendorSpecificCall.h"
#include "wrappers/vst3/VST3Identity.h"
#include "wrappers/vst3/VST3Wrapper.h"

#include <cstdio>
#include <cstring>
#include "platform/system/Log.h"

using namespace Steinberg;

namespace {
// A key as the core's key opcodes take it (index: the character widened with
// its sign, value: the virtual key's low byte, opt: the modifiers' low byte),
// the VST 3 codes and bits having the VST 2 numbers.
[[nodiscard]] VstIntPtr passKey(CVSTPlugIn& core, VstInt32 opcode, char16 key, int16 keyCode, int16 modifiers)
{
    return core.dispatcher(opcode, VstInt32(int16(key)), VstIntPtr(keyCode & 0xFF), nullptr,
                           float(modifiers & 0xFF));
}

// The core's editor shows in the parent window: its frame is attached there.
bool EditorShownIn(AEffEditor* editor, void* parent)
{
    CFrame* frame = parent ? static_cast<AEffGUIEditor*>(editor)->getFrame() : nullptr;
    return frame && frame->getSystemWindow() == parent;
}
} // namespace

VST3WrapperEditor::VST3WrapperEditor(VST3Wrapper* controller) : mController(controller)
{
    if (mController)
        mController->addRef();
}

VST3WrapperEditor::~VST3WrapperEditor()
{
    if (mBundle)
        CFRelease(mBundle);
    if (mController)
        mController->release();
}

CVSTPlugIn* VST3WrapperEditor::heldCore()
{
    if (mCore && (!mController || mController->coreNumber() != mCoreNumber)) {
        mCore = nullptr;
        mCoreEditor = nullptr;
    }
    return mCore;
}

AEffEditor* VST3WrapperEditor::heldEditor()
{
    return heldCore() ? mCoreEditor : nullptr;
}

IPlugView* VST3Wrapper::createView(FIDString name)
{
    if (!name || std::strcmp(name, Vst::ViewType::kEditor) != 0)
        return nullptr;
    return new VST3WrapperEditor(this);
}

tresult VST3WrapperEditor::setFrame(IPlugFrame* frame)
{
    platform::log::LogIfRefused(CPluginView::setFrame(frame), "setFrame");
    if (mController && frame)
        mController->offerHostRunLoop(frame);
    return kResultOk;
}

tresult VST3WrapperEditor::isPlatformTypeSupported(FIDString type)
{
    if (type && (std::strcmp(type, kPlatformTypeHIView) == 0 || std::strcmp(type, kPlatformTypeNSView) == 0))
        return kResultTrue;
    return kNotImplemented;
}

tresult VST3WrapperEditor::attached(void* parent, FIDString type)
{
    platform::log::LogIfRefused(CPluginView::attached(parent, type), "attached");
    if (AEffEditor* held = heldEditor())
        held->close();
    mCore = mController ? mController->getCore() : nullptr;
    mCoreEditor = nullptr;
    mCoreNumber = mController ? mController->coreNumber() : 0;
    if (mCore)
        mCore->setCocoaEditor(type && std::strcmp(type, kPlatformTypeNSView) == 0);
    if (!mBundle) {
        CFStringRef identifier = CFStringCreateWithCString(nullptr, vst3wrapper::kBundleIdentifier,
                                                           kCFStringEncodingUTF8);
        CFBundleRef bundle = identifier ? CFBundleGetBundleWithIdentifier(identifier) : nullptr;
        if (identifier)
            CFRelease(identifier);
        if (!bundle) {
            std::printf("ERROR opening the bundle!\n");
            std::fflush(stdout);
            return kResultOk;
        }
        CFRetain(bundle);
        mBundle = bundle;
    }
    // The wrapper bundle's resources are reachable while the core editor opens.
    const ResFileRefNum previous = CurResFile();
    const ResFileRefNum resources = CFBundleOpenBundleResourceMap(mBundle);
    if (mCore)
        mCoreEditor = mCore->getEditor();
    if (mCoreEditor) {
        ViewRect rect{0, 0, 600, 600};
        platform::log::LogIfFailed(mCoreEditor->open(parent), "open");
        ERect* coreRect = nullptr;
        if (mCoreEditor->getRect(&coreRect) && coreRect) {
            rect.right = coreRect->right;
            rect.bottom = coreRect->bottom;
        }
        setRect(rect);
        if (IPlugFrame* frame = getFrame())
            platform::log::LogIfRefused(frame->resizeView(this, &rect), "resizeView");
    }
    UseResFile(previous);
    CFBundleCloseBundleResourceMap(mBundle, resources);
    return kResultOk;
}

tresult VST3WrapperEditor::removed()
{
    void* parent = getSystemWindow();
    platform::log::LogIfRefused(CPluginView::removed(), "removed");
    // A host may attach a newer view before it removes this one: the editor
    // then shows there, and stays open.
    if (AEffEditor* editor = heldEditor(); editor && EditorShownIn(editor, parent))
        editor->close();
    return kResultOk;
}

// The user's hand the host passes to the view moves a control inside the
// host's call: it enters the core through the core's own entries for it,
// the wheel's vendor call and the key opcodes, which mark a host call in
// progress, so the edit reaches the host from the core's next idle, after
// this call, as under a VST 2 host.
tresult VST3WrapperEditor::onWheel(float distance)
{
    if (!heldEditor())
        return kResultFalse;
    return mCore->dispatcher(effVendorSpecific, kWheelIndex, kWheelValue, nullptr, distance) ? kResultTrue
                                                                                            : kResultFalse;
}

tresult VST3WrapperEditor::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return heldEditor() && passKey(*mCore, effEditKeyDown, key, keyCode, modifiers) ? kResultTrue
                                                                                           : kResultFalse;
}

tresult VST3WrapperEditor::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return heldEditor() && passKey(*mCore, effEditKeyUp, key, keyCode, modifiers) ? kResultTrue
                                                                                         : kResultFalse;
}

tresult VST3WrapperEditor::setKnobMode(int32 mode)
{
    if (AEffEditor* editor = heldEditor())
        editor->setKnobMode(mode);
    return kResultOk;
}
