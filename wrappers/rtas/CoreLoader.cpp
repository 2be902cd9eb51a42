// The RTAS file's core loader: opens the plug-in core bundle at its fixed
// install path and creates the core's effect record for product variant 1.
// The core's code stays loaded for the process's life: the bundle and its
// URL are kept (the last ones found) until this file is unloaded.
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "wrappers/rtas/PluginWrapperLite_RTAS.h"

namespace {

constexpr char kCorePath[] = "/Library/Application Support/Morvex Music/Talvo ZN/Common/Talvo Control.bundle";
constexpr int kRtasProductVariant = 1;

typedef AEffect* (*VSTPluginMainExProc)(audioMasterCallback audioMaster, int variant);

struct KeptCore {
    CFURLRef url = nullptr;
    CFBundleRef bundle = nullptr;
    // When this file is unloaded.
    ~KeptCore() { Keep(nullptr, nullptr); }
    void Keep(CFURLRef newURL, CFBundleRef newBundle)
    {
        if (bundle)
            CFRelease(bundle);
        if (url)
            CFRelease(url);
        url = newURL;
        bundle = newBundle;
    }
};
KeptCore gKept;

AEffect* LoadCore(audioMasterCallback audioMaster)
{
    CFStringRef path = CFStringCreateWithCString(nullptr, kCorePath, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    if (!url)
        return nullptr;
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    if (!bundle) {
        CFRelease(url);
        return nullptr;
    }
    gKept.Keep(url, bundle);
    auto entry = reinterpret_cast<VSTPluginMainExProc>(CFBundleGetFunctionPointerForName(bundle, CFSTR("VSTPluginMainEx")));
    return entry ? entry(audioMaster, kRtasProductVariant) : nullptr;
}

} // namespace

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster) { return LoadCore(audioMaster); }

extern "C" AEffect* main_macho(audioMasterCallback audioMaster) { return LoadCore(audioMaster); }
