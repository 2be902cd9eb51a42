/*
 * Builds windows from the nib and fills their controls. A caller makes a window with CreateWindow,
 * looks up its controls with Control, then hands them to SetText and SetEmblem. A failed step
 * yields null and the later ones accept it, so callers need no test in between. Core Foundation
 * and Core Graphics objects made here are released here, except the window and NewString's string,
 * which pass to the caller.
 */
#include "controlcenter/app/MessageWindows.h"

#include "platform/carbon/Nib.h"
#include "platform/corefoundation/CFBundle.h"
#include "plugin/util/DebugLog.h"

#include <cstring>
#include "plugin/util/StepLog.h"

namespace ccwindows {

CFStringRef NewString(const char* text)
{
    return CFStringCreateWithCString(nullptr, text ? text : "", kCFStringEncodingMacRoman);
}

WindowRef CreateWindow(const char* name)
{
    CFStringRef nibName = NewString("MainWindow");
    IBNibRef nib = nullptr;
    const OSStatus status = CreateNibReference(nibName, &nib);
    CFRelease(nibName);
    if (status != noErr) {
        debug("CreateNibReference returned error code %d\n", int(status));
        return nullptr;
    }
    CFStringRef windowName = NewString(name);
    WindowRef window = nullptr;
    const OSStatus made = CreateWindowFromNib(nib, windowName, &window);
    CFRelease(windowName);
    // The nib is needed only while the window is built, so it goes on success and failure alike.
    DisposeNibReference(nib);
    if (made != noErr)
        debug("CreateWindowFromNib(%s) returned error code %d\n", name, int(made));
    return window;
}

ControlRef Control(WindowRef window, OSType signature, SInt32 id)
{
    const ControlID controlID{signature, id};
    ControlRef control = nullptr;
    return window && GetControlByID(window, &controlID, &control) == noErr ? control : nullptr;
}

void SetText(ControlRef control, const char* text, size_t limit, bool multiline)
{
    if (!control)
        return;
    const char* from = text ? text : "";
    // The limit counts bytes, which in Mac OS Roman are characters, so a cut never splits one: 60
    // bytes with a limit of 48 give the first 48. strnlen reads no further than the limit.
    CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(from),
                                                 CFIndex(strnlen(from, limit)), kCFStringEncodingMacRoman, false);
    if (string) {
        debugIfRefused(SetControlData(control, kControlEntireControl, kControlStaticTextCFStringTag, sizeof string, &string), "SetControlData");
        CFRelease(string);
    }
    if (multiline) {
        const Boolean on = true;
        debugIfRefused(SetControlData(control, kControlEntireControl, kControlStaticTextIsMultilineTag, sizeof on, &on), "SetControlData");
    }
}

void SetEmblem(ControlRef view)
{
    if (!view)
        return;
    CFStringRef name = NewString("TCC");
    CFStringRef type = NewString("png");
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), name, type, nullptr);
    CFRelease(name);
    CFRelease(type);
    CGDataProviderRef provider = url ? CGDataProviderCreateWithURL(url) : nullptr;
    if (url)
        CFRelease(url);
    CGImageRef image =
        provider ? CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault) : nullptr;
    // CGDataProviderRelease accepts null, which CFRelease does not, hence the test on the URL
    // above and none here.
    CGDataProviderRelease(provider);
    if (!image)
        return;
    debugIfRefused(HIImageViewSetImage(view, image), "HIImageViewSetImage");
    debugIfRefused(HIImageViewSetAlpha(view, 1.0f), "HIImageViewSetAlpha");
    CGImageRelease(image);
}

} // namespace ccwindows
