#include "wrappers/au/AUWrapperView.h"

#include "platform/audiounit/AudioUnitCalls.h"
#include "platform/carbon/Resources.h"
#include "platform/cocoa/NSClassRegistry.h"
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/vstgui/CFrame.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/AUWrapperIdentity.h"

#include <cstdio>
#include "plugin/util/StepLog.h"

namespace {

NSObject* MakeFactory()
{
    return new Talvo_ZN_Cocoa_AUViewFactory_Version_1();
}

NSObject* MakeView()
{
    return new Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1();
}

// The two classes, known by name in this bundle once it is loaded.
struct ClassRegistration {
    ClassRegistration()
    {
        NSRegisterClassOfBundle(reinterpret_cast<const void*>(&MakeFactory), wrappers::au::kViewFactoryClass,
                                MakeFactory);
        NSRegisterClassOfBundle(reinterpret_cast<const void*>(&MakeView), wrappers::au::kViewClass, MakeView);
    }
} gClassRegistration;

} // namespace

void* Talvo_ZN_Cocoa_AUViewFactory_Version_1::conformsToProtocol(const char* protocol)
{
    return std::string(protocol) == kAUCocoaUIBaseProtocol ? static_cast<AUCocoaUIBase*>(this) : nullptr;
}

NSView* Talvo_ZN_Cocoa_AUViewFactory_Version_1::uiViewForAudioUnit(AudioUnit unit, NSSize preferredSize)
{
    auto* view = new Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1();
    if (!view->initWithAudioUnit(unit, preferredSize)) {
        view->release();
        return nullptr;
    }
    view->autorelease();
    return view;
}

bool Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1::initWithAudioUnit(AudioUnit unit, NSSize preferredSize)
{
    if (!initWithFrame(NSMakeRect(0, 0, preferredSize.width, preferredSize.height)))
        return false;
    CVSTPlugIn* core = nullptr;
    UInt32 size = sizeof core;
    debugIfRefused(AudioUnitGetProperty(unit, kAudioProperty_PlugInObject, kAudioUnitScope_Global, 1, &core, &size), "AudioUnitGetProperty");
    const UInt8 cocoa = 1;
    debugIfRefused(AudioUnitSetProperty(unit, kAudioProperty_CocoaEditor, kAudioUnitScope_Global, 1, &cocoa, 1), "AudioUnitSetProperty");
    if (mEditor)
        mEditor->close();
    if (!mBundle) {
        CFStringRef identifier =
            CFStringCreateWithCString(nullptr, wrappers::au::kBundleIdentifier, kCFStringEncodingUTF8);
        CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
        CFRelease(identifier);
        if (!bundle) {
            std::fputs("ERROR opening the bundle!\n", stdout);
            return false;
        }
        mBundle = static_cast<CFBundleRef>(const_cast<void*>(CFRetain(bundle)));
    }
    const ResFileRefNum previous = CurResFile();
    const ResFileRefNum resources = CFBundleOpenBundleResourceMap(mBundle);
    mEditor = core ? core->getEditor() : nullptr;
    mEditorFrame = nullptr;
    if (mEditor) {
        debugIfFailed(mEditor->open(parentHandle()), "open");
        // The editor's frame through its kit interface.
        if (CFrame* frame = static_cast<AEffGUIEditor*>(mEditor)->getFrame()) {
            mEditorFrame = frame;
            const CRect& bounds = frame->getViewSize();
            mGuiWidth = bounds.right - bounds.left;
            mGuiHeight = bounds.bottom - bounds.top;
            setFrame(NSMakeRect(0, 0, mGuiWidth, mGuiHeight));
        }
    }
    UseResFile(previous);
    CFBundleCloseBundleResourceMap(mBundle, resources);
    return true;
}

Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1::~Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1()
{
    // Only while the editor's frame is still in this view: a later view may
    // have moved it, and a unit disposed of first took the editor (its frame
    // left this view as it went). The frame attached here is a live one; when
    // it is the editor's, the editor that owns it lives too.
    if (mEditor && mEditorFrame && picture().getAttachedFrame() == mEditorFrame)
        mEditor->close();
    if (mBundle)
        CFRelease(mBundle);
}
