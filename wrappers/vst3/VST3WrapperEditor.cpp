#include "wrappers/vst3/VST3WrapperEditor.h"

#include "platform/carbon/Resources.h"
#include "platform/corefoundation/CFString.h"
#include "platform/vst3/IEditController.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/vst3/VST3Identity.h"
#include "wrappers/vst3/VST3Wrapper.h"

#include <cstdio>
#include <cstring>

using namespace Steinberg;

namespace {
VstKeyCode keyRecord(char16 key, int16 keyCode, int16 modifiers)
{
    VstKeyCode record{};
    record.character = VstInt32(int16(key));
    record.virt = uint8_t(keyCode & 0xFF);
    record.modifier = uint8_t(modifiers & 0xFF);
    return record;
}
} // namespace

VST3WrapperEditor::VST3WrapperEditor(VST3Wrapper* controller) : mController(controller) {}

VST3WrapperEditor::~VST3WrapperEditor()
{
    if (mBundle)
        CFRelease(mBundle);
}

IPlugView* VST3Wrapper::createView(FIDString name)
{
    if (!name || std::strcmp(name, Vst::ViewType::kEditor) != 0)
        return nullptr;
    return new VST3WrapperEditor(this);
}

tresult VST3WrapperEditor::setFrame(IPlugFrame* frame)
{
    CPluginView::setFrame(frame);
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
    CPluginView::attached(parent, type);
    if (mCoreEditor)
        mCoreEditor->close();
    if (mController)
        mCore = mController->getCore();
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
        mCoreEditor->open(parent);
        ERect* coreRect = nullptr;
        if (mCoreEditor->getRect(&coreRect) && coreRect) {
            rect.right = coreRect->right;
            rect.bottom = coreRect->bottom;
        }
        setRect(rect);
        if (IPlugFrame* frame = getFrame())
            frame->resizeView(this, &rect);
    }
    UseResFile(previous);
    CFBundleCloseBundleResourceMap(mBundle, resources);
    return kResultOk;
}

tresult VST3WrapperEditor::removed()
{
    CPluginView::removed();
    if (mCoreEditor)
        mCoreEditor->close();
    return kResultOk;
}

tresult VST3WrapperEditor::onWheel(float distance)
{
    return mCoreEditor && mCoreEditor->onWheel(distance) ? kResultTrue : kResultFalse;
}

tresult VST3WrapperEditor::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    VstKeyCode record = keyRecord(key, keyCode, modifiers);
    return mCoreEditor && mCoreEditor->onKeyDown(record) ? kResultTrue : kResultFalse;
}

tresult VST3WrapperEditor::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    VstKeyCode record = keyRecord(key, keyCode, modifiers);
    return mCoreEditor && mCoreEditor->onKeyUp(record) ? kResultTrue : kResultFalse;
}

tresult VST3WrapperEditor::setKnobMode(int32 mode)
{
    if (mCoreEditor)
        mCoreEditor->setKnobMode(mode);
    return kResultOk;
}
