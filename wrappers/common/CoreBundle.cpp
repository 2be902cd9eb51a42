/*
 * Opens the core's bundle at a fixed path and finds its factory function by name, holding the
 * references from every successful open so the bundle outlives any pointer handed out.
 */
#include "wrappers/common/CoreBundle.h"

#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"

#include <mutex>
#include <vector>

namespace wrappers {

namespace {
// Every core URL and bundle made, kept for the process's life.
void Keep(CFTypeRef object)
{
    static std::mutex mutex;
    // Never deleted, so no destructor runs at exit and a late call still finds a live vector.
    static auto& kept = *new std::vector<CFTypeRef>();
    std::lock_guard lock(mutex);
    kept.push_back(object);
}
} // namespace

CFBundleRef OpenCoreBundle()
{
    CFStringRef path = CFStringCreateWithCString(nullptr, kCoreBundlePath, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    if (!url)
        return nullptr;
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    if (!bundle) {
        CFRelease(url);
        return nullptr;
    }
    // The creation references pass to the list here, so callers must not release the bundle.
    Keep(url);
    Keep(bundle);
    return bundle;
}

CreateCVSTPlugInExProc FindCoreFactory()
{
    CFBundleRef bundle = OpenCoreBundle();
    if (!bundle)
        return nullptr;
    // The lookup loads the bundle's executable if needed and gives null when the symbol is not
    // found.
    return reinterpret_cast<CreateCVSTPlugInExProc>(CFBundleGetFunctionPointerForName(bundle, CFSTR("CreateCVSTPlugInEx")));
}

} // namespace wrappers
