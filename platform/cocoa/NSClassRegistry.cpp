/*
 * Maps pairs of executable file and class name to maker functions. Registration derives the file
 * from a code address through dladdr; lookup derives it from the bundle's folder and its
 * CFBundleExecutable entry. Both pass the path through RealFile, since the two keys must be equal
 * for a class to be found. One mutex guards the map.
 */
#include "platform/cocoa/NSClassRegistry.h"

#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <syslog.h>
#include <utility>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, NSClassMaker> classes; // (executable file, class)
};

Registry& Classes()
{
    // Built on first use and never destroyed, so static initialisers can register in whatever
    // order they run, and lookups still work during exit.
    static auto& registry = *new Registry();
    return registry;
}

// The file itself, whatever link it was opened by: a loaded executable is
// one object however many bundle folders lead to it.
std::string RealFile(const std::string& hostPath)
{
    char resolved[PATH_MAX];
    // A path that cannot be resolved is used as given.
    return ::realpath(hostPath.c_str(), resolved) ? std::string(resolved) : hostPath;
}

std::string Text(CFStringRef string)
{
    // Zero-filled, so a null string comes back as an empty text.
    char text[2048] = {};
    if (string)
        (void)CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8); // a text too long arrives cut
    return text;
}

// The real file of the bundle's executable.
std::string ExecutableFile(CFBundleRef bundle)
{
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    if (!url)
        return {};
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    const std::string folder = Text(path);
    if (path)
        CFRelease(path);
    // A Get function: the caller does not own the value, so it is not released, unlike the copied
    // URL and path above.
    CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleExecutable"));
    if (!name || CFGetTypeID(name) != CFStringGetTypeID())
        return {};
    // Folder "/P/X.bundle" with executable "X" gives "/P/X.bundle/Contents/MacOS/X", which is then
    // mapped to the host's path.
    return RealFile(platform::fs::Host(folder + "/Contents/MacOS/" + Text(static_cast<CFStringRef>(name))));
}

} // namespace

void NSRegisterClassOfBundle(const void* codeAddress, const char* className, NSClassMaker maker)
{
    Dl_info info{};
    if (!dladdr(codeAddress, &info) || !info.dli_fname) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR, "class %s: its code has no file", className);
        return;
    }
    const std::string bundle = RealFile(info.dli_fname);
    Registry& registry = Classes();
    std::lock_guard lock(registry.mutex);
    // A second registration of the same pair replaces the first maker.
    registry.classes[{bundle, className}] = maker;
}

NSClassMaker NSClassFromStringInBundle(CFBundleRef bundle, const char* className)
{
    // Loading comes before the lock: it runs the executable's static initialisers, which register
    // their classes under the same non-recursive mutex.
    if (!bundle || !className || !CFBundleLoadExecutable(bundle))
        return nullptr;
    const std::string path = ExecutableFile(bundle);
    Registry& registry = Classes();
    std::lock_guard lock(registry.mutex);
    auto it = registry.classes.find({path, className});
    return it == registry.classes.end() ? nullptr : it->second;
}
