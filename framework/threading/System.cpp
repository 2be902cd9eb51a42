#include "framework/threading/System.h"
#include "platform/corefoundation/LoadedCodeBundle.h"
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

// The bundle at a macOS path; null when there is none.
CFBundleRef BundleAt(const std::string& path)
{
    if (path.empty())
        return nullptr;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8*>(path.c_str()),
                                                           CFIndex(path.size()), true);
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
        // The loader answers a path of this machine (maybe a link's).
        if (CFBundleRef bundle = BundleAt(platform::cf::BundleOfLoadedFile(info.dli_fname)))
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
