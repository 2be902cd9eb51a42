#include "framework/threading/System.h"
#include "platform/mach/ThreadPolicy.h"
#include "platform/system/FileRoot.h"

#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace Morvex::System {
namespace {
// An address inside this very file; internal, so no other loaded copy of
// the framework can stand in for it.
const int kAnchor = 0;

// The bundle of the loaded file at `path`: three components up
// (<bundle>/Contents/MacOS/<file>).
CFBundleRef BundleAround(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8*>(path.c_str()),
                                                           CFIndex(path.size()), false);
    for (int i = 0; i < 3 && url; ++i) {
        CFURLRef up = CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, url);
        CFRelease(url);
        url = up;
    }
    if (!url)
        return nullptr;
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    return bundle;
}

CFBundleRef FindCurrentBundle()
{
    Dl_info info{};
    if (::dladdr(&kAnchor, &info) && info.dli_fname && info.dli_fname[0] == '/') {
        // The loader answers a path of this machine; the system works with
        // paths below the file-system root.
        if (CFBundleRef bundle = BundleAround(platform::fs::Mac(info.dli_fname)))
            return bundle;
    }
    return CFBundleGetMainBundle();
}
} // namespace

unsigned int GetCurrentThreadID() { return unsigned(pthread_mach_thread_np(pthread_self())); }

int GetCurrentProcessID() { return ::getpid(); }

CFBundleRef GetCurrentBundleRef()
{
    // Found once per loaded file, like the bundle reference of a plug-in.
    static CFBundleRef bundle = FindCurrentBundle();
    return bundle;
}

} // namespace Morvex::System
