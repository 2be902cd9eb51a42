#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFPropertyList.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/FileRoot.h"

#include <climits>
#include <mutex>
#include <unistd.h>
#include <vector>

using platform::cf::Object;

namespace {
CFTypeID BundleType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFBundle");
    return type;
}
} // namespace

struct __CFBundle final : Object {
    explicit __CFBundle(CFURLRef u) : Object(BundleType()), url(u) {}
    ~__CFBundle() override
    {
        CFRelease(url);
        if (info)
            CFRelease(info);
    }
    CFURLRef url; // owned
    std::once_flag infoRead;
    CFDictionaryRef info = nullptr; // owned, read on first use

    bool Equal(const Object& other) const override { return CFEqual(url, static_cast<const __CFBundle&>(other).url); }
    CFHashCode Hash() const override { return CFHash(url); }
    std::string Describe() const override { return "CFBundle <" + platform::cf::Describe(url) + ">"; }
};

namespace {

std::string ExecutableBundlePath()
{
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "/";
    std::string path = platform::fs::Mac(std::string(exe, size_t(n)));
    std::string folder = path.substr(0, path.rfind('/'));
    const std::string tail = "/Contents/MacOS";
    if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
        return folder.substr(0, folder.size() - tail.size());
    return folder.empty() ? "/" : folder;
}

struct MainBundle {
    std::mutex mutex;
    std::string path;
    CFBundleRef bundle = nullptr;
    // Main bundles replaced by SetMainBundlePath: callers hold them without a
    // reference (a framework's bundle found at start-up), so they stay.
    std::vector<CFBundleRef> replaced;
};

MainBundle& Main()
{
    static auto& main = *new MainBundle(); // never destroyed: handed out without a reference
    return main;
}

CFBundleRef MakeBundle(const std::string& path)
{
    CFStringRef text = platform::cf::CreateString(path);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, true);
    CFRelease(text);
    return url ? new __CFBundle(url) : nullptr;
}

CFDictionaryRef ReadInfoDictionary(CFURLRef url)
{
    char path[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return nullptr;
    FILE* file = platform::fs::fopen((std::string(path) + "/Contents/Info.plist").c_str(), "rb");
    if (!file)
        return nullptr;
    std::vector<UInt8> bytes;
    UInt8 chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(file);
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    if (plist && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

} // namespace

namespace platform::cf {
void SetMainBundlePath(const std::string& macPath)
{
    auto& main = Main();
    std::lock_guard lock(main.mutex);
    main.path = macPath;
    if (main.bundle)
        main.replaced.push_back(main.bundle);
    main.bundle = nullptr;
}
} // namespace platform::cf

extern "C" {

CFTypeID CFBundleGetTypeID(void) { return BundleType(); }

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    char path[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(bundleURL, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return nullptr;
    struct stat st {};
    if (platform::fs::stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    return MakeBundle(path);
}

CFBundleRef CFBundleGetMainBundle(void)
{
    auto& main = Main();
    std::lock_guard lock(main.mutex);
    if (!main.bundle)
        main.bundle = MakeBundle(main.path.empty() ? ExecutableBundlePath() : main.path);
    return main.bundle;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
{
    auto* b = platform::cf::Cast<__CFBundle>(bundle, BundleType());
    return b ? static_cast<CFURLRef>(CFRetain(b->url)) : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    auto* b = platform::cf::Cast<__CFBundle>(bundle, BundleType());
    if (!b)
        return nullptr;
    std::call_once(b->infoRead, [b] { b->info = ReadInfoDictionary(b->url); });
    return b->info;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
{
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
    return info ? CFDictionaryGetValue(info, key) : nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIdentifier"));
    return value && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value) : nullptr;
}

} // extern "C"
