/*
 * Models bundles as folders whose Info.plist and executable are read or loaded on first use. A
 * bundle can be created from a URL, be the process's main bundle, or be found by identifier among
 * the code already loaded; the last two are borrowed references, kept alive by tables that are
 * never destroyed. Paths inside this code are macOS paths, converted to host paths when the loader
 * is called. Symbol lookup loads the executable if needed and then passes the result through an
 * optional process-wide wrapper.
 */
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFPropertyList.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/LoadedCodeBundle.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <syslog.h>
#include <map>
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
    // Takes over the caller's reference to the URL; the destructor releases it.
    explicit __CFBundle(CFURLRef u) : Object(BundleType()), url(u) {}
    ~__CFBundle() override
    {
        CFRelease(url);
        if (info)
            CFRelease(info);
    }
    CFURLRef url; // owned
    // Marks the read as done even when it found nothing, so a missing Info.plist is not looked for
    // again.
    std::once_flag infoRead;
    CFDictionaryRef info = nullptr; // owned; read from Info.plist on first use
    std::once_flag loadTried;
    void* code = nullptr; // the executable's handle; loaded once, never unloaded

    // Two bundle objects for the same URL are equal, yet each reads its own dictionary and keeps
    // its own code handle.
    bool Equal(const Object& other) const override { return CFEqual(url, static_cast<const __CFBundle&>(other).url); }
    CFHashCode Hash() const override { return CFHash(url); }
    std::string Describe() const override { return "CFBundle <" + platform::cf::Describe(url) + ">"; }
};

namespace {

std::string ExecutableBundlePath()
{
    char exe[PATH_MAX];
    // readlink adds no terminator, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "/";
    std::string path = platform::fs::Mac(std::string(exe, size_t(n)));
    std::string folder = path.substr(0, path.rfind('/'));
    const std::string tail = "/Contents/MacOS";
    // "/Apps/Foo.app/Contents/MacOS/Foo" gives "/Apps/Foo.app". An executable outside such a
    // folder has its own folder as the bundle.
    if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
        return folder.substr(0, folder.size() - tail.size());
    return folder.empty() ? "/" : folder;
}

struct MainBundle {
    // Guards the fields below, including the lazy creation of the bundle.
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

// Does not check that the folder exists. The caller owns the result, which is null when no URL can
// be made from the path.
[[nodiscard]] CFBundleRef MakeBundle(const std::string& path)
{
    CFStringRef text = platform::cf::CreateString(path);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, true);
    CFRelease(text);
    return url ? new __CFBundle(url) : nullptr;
}

// The dictionary in "<bundle>/Contents/Info.plist" (owned by the caller);
// null when the file is missing, unreadable or holds no dictionary.
CFDictionaryRef ReadInfoDictionary(const std::string& bundlePath)
{
    FILE* file = platform::fs::fopen((bundlePath + "/Contents/Info.plist").c_str(), "rb");
    if (!file)
        return nullptr;
    std::vector<UInt8> bytes;
    UInt8 chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CFPropertyListRef plist = data ? CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr) : nullptr;
    if (data)
        CFRelease(data);
    // A property list may have another type at its root; checking here lets the callers treat the
    // result as a dictionary.
    if (plist && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

std::string BundlePath(CFBundleRef bundle)
{
    char path[PATH_MAX];
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    const bool ok = url && CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path);
    if (url)
        CFRelease(url);
    return ok ? std::string(path) : std::string();
}

// The bundle folder of a code file at the macOS path `path`: three
// components up from "<bundle>/Contents/MacOS/<file>" or
// "<bundle>/Contents/x86_64-linux/<file>"; empty elsewhere.
std::string BundleAroundFile(const std::string& path)
{
    // Cuts off the file name; the tail test below then removes the two folders above it. The size
    // comparison demands something in front of the tail, so a bare "/Contents/MacOS" is no bundle.
    const std::string folder = path.substr(0, path.rfind('/'));
    // macOS bundles keep their code in Contents/MacOS; Linux VST 3 bundles in
    // Contents/x86_64-linux.
    for (const std::string tail : {"/Contents/MacOS", "/Contents/x86_64-linux"})
        if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
            return folder.substr(0, folder.size() - tail.size());
    return {};
}

// The macOS path of a host file's real place (links resolved; the root
// compared by its real place too). Empty when the file does not exist.
std::string RealMacPath(const std::string& hostPath)
{
    char real[PATH_MAX];
    if (!::realpath(hostPath.c_str(), real))
        return {};
    const std::string file = real;
    char realRoot[PATH_MAX];
    const std::string root = platform::fs::Root();
    if (!root.empty() && ::realpath(root.c_str(), realRoot)) {
        const std::string prefix = realRoot;
        // The slash after the prefix matters: with the root "/srv/root", the file "/srv/root2/x"
        // is not inside it, while "/srv/root/Apps/x" becomes "/Apps/x".
        if (file.compare(0, prefix.size(), prefix) == 0 && file.size() > prefix.size() && file[prefix.size()] == '/')
            return file.substr(prefix.size());
    }
    return platform::fs::Mac(file);
}

// Bundle folders of the loaded code, as macOS paths.
std::vector<std::string> LoadedBundlePaths()
{
    std::vector<std::string> hostPaths;
    // The callback only copies names; the path work, which touches the file system, waits until
    // the loader's list has been walked.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // Entries without an absolute path, such as the main program's empty name, are
            // skipped.
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &hostPaths);
    std::vector<std::string> bundles;
    // A bundle with several loaded files appears several times; the lookup by path below maps them
    // to one object.
    for (const std::string& hostPath : hostPaths)
        if (std::string bundle = platform::cf::BundleOfLoadedFile(hostPath); !bundle.empty())
            bundles.push_back(bundle);
    return bundles;
}

// Bundles found by identifier: handed out without a reference, kept for the
// process's life.
struct FoundBundles {
    std::mutex mutex;
    std::map<std::string, CFBundleRef> byPath;
};

FoundBundles& Found()
{
    static auto& found = *new FoundBundles(); // never destroyed: handed out without a reference
    return found;
}

} // namespace

namespace platform::cf {
std::string BundleOfLoadedFile(const std::string& hostPath)
{
    // The path as loaded is tried first; only if it lies in no bundle are links resolved, which
    // finds a bundle whose code was loaded through a link from elsewhere.
    if (std::string bundle = BundleAroundFile(platform::fs::Mac(hostPath)); !bundle.empty())
        return bundle;
    const std::string real = RealMacPath(hostPath);
    return real.empty() ? std::string() : BundleAroundFile(real);
}

namespace {
struct Interposer {
    std::mutex mutex;
    // Receives the symbol's name and address and returns the address to hand out instead.
    std::function<void*(const std::string&, void*)> wrap;
};
Interposer& Interposed()
{
    static Interposer interposer;
    return interposer;
}
} // namespace

// Replaces the wrapper set before; an empty function turns wrapping off. Pointers already handed
// out are not affected.
void InterposeBundleSymbols(std::function<void*(const std::string& name, void* symbol)> wrap)
{
    Interposer& interposer = Interposed();
    std::lock_guard lock(interposer.mutex);
    interposer.wrap = std::move(wrap);
}

void SetMainBundlePath(const std::string& macPath)
{
    auto& main = Main();
    std::lock_guard lock(main.mutex);
    main.path = macPath;
    // The old bundle moves aside and the next CFBundleGetMainBundle call builds one for the new
    // path; an empty path means the executable's own bundle again.
    if (main.bundle)
        main.replaced.push_back(main.bundle);
    main.bundle = nullptr;
}
} // namespace platform::cf

extern "C" {

CFTypeID CFBundleGetTypeID(void) { return BundleType(); }

// Needs an existing folder but does not look for an Info.plist in it. Each call makes a new object
// that the caller releases.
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
    // Created on first request and then returned to every caller until the path is set again. The
    // caller must not release it.
    if (!main.bundle)
        main.bundle = MakeBundle(main.path.empty() ? ExecutableBundlePath() : main.path);
    return main.bundle;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
{
    auto* b = platform::cf::Cast<__CFBundle>(bundle, BundleType());
    return b ? static_cast<CFURLRef>(CFRetain(b->url)) : nullptr;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName)
{
    // A null string becomes empty, so the type and the subdirectory can be left out.
    auto text = [](CFStringRef string) {
        char buffer[256];
        return string && CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8) ? std::string(buffer)
                                                                                                   : std::string();
    };
    const std::string name = text(resourceName), type = text(resourceType), sub = text(subDirName);
    // Each part must be a single path component, which keeps the result below Contents/Resources;
    // any ".." is refused, even inside a name such as "a..b".
    for (const std::string* part : {&name, &type, &sub})
        if (part->find('/') != std::string::npos || part->find("..") != std::string::npos)
            return nullptr;
    const std::string folder = BundlePath(bundle);
    if (folder.empty() || name.empty())
        return nullptr;
    // Name "logo", type "png" and subdirectory "art" give
    // "<bundle>/Contents/Resources/art/logo.png".
    std::string path = folder + "/Contents/Resources/" + (sub.empty() ? "" : sub + "/") + name;
    if (!type.empty())
        path += "." + type;
    struct ::stat st;
    // Only a regular file counts as a resource; a folder of that name gives null.
    if (platform::fs::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                   CFIndex(path.size()), false);
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    auto* b = platform::cf::Cast<__CFBundle>(bundle, BundleType());
    if (!b)
        return nullptr;
    // Threads that arrive together wait for one read and then share its result. The dictionary
    // stays owned by the bundle.
    std::call_once(b->infoRead, [b, bundle] { b->info = ReadInfoDictionary(BundlePath(bundle)); });
    return b->info;
}

// The value is borrowed from the bundle's dictionary; callers check its type, since a property
// list may hold any kind under a key.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
{
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
    return info ? CFDictionaryGetValue(info, key) : nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIdentifier"));
    // A value of another type or an empty string counts as having no identifier.
    if (!value || CFGetTypeID(value) != CFStringGetTypeID() || CFStringGetLength(static_cast<CFStringRef>(value)) == 0)
        return nullptr;
    return static_cast<CFStringRef>(value);
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    const std::string wanted = platform::cf::Utf8(bundleID);
    if (wanted.empty())
        return nullptr;
    // The main bundle is asked first, since its executable need not appear among the loaded files
    // with a full path.
    if (CFBundleRef main = CFBundleGetMainBundle(); platform::cf::Utf8(CFBundleGetIdentifier(main)) == wanted)
        return main;
    auto& found = Found();
    // Only bundles with code loaded in this process are searched; one that merely lies on disk is
    // not found.
    for (const std::string& path : LoadedBundlePaths()) {
        CFBundleRef bundle = nullptr;
        {
            // The lock covers the map alone and is dropped before the identifier is read, which
            // may open a file. The pointer stays valid, as entries are never removed.
            std::lock_guard lock(found.mutex);
            auto it = found.byPath.find(path);
            if (it == found.byPath.end()) {
                bundle = MakeBundle(path);
                if (!bundle)
                    continue;
                it = found.byPath.emplace(path, bundle).first;
            }
            bundle = it->second;
        }
        if (platform::cf::Utf8(CFBundleGetIdentifier(bundle)) == wanted)
            return bundle;
    }
    return nullptr;
}

// Packs up to three dotted numbers into one value, a decimal digit per four bits: "12.3.4" gives
// 0x12348000 and "2" gives 0x02008000. Text that does not fit this form gives 0.
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle)
{
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleVersion"));
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return 0;
    const std::string text = platform::cf::Utf8(static_cast<CFStringRef>(value));
    unsigned fields[3] = {0, 0, 0};
    size_t field = 0;
    bool digitSeen = false;
    for (char c : text) {
        if (c == '.' && digitSeen && field < 2) {
            ++field;
            digitSeen = false;
        } else if (c >= '0' && c <= '9') {
            fields[field] = fields[field] * 10 + unsigned(c - '0');
            digitSeen = true;
            // Two digits fit the first field and one each of the others. Checking after every
            // digit also keeps a long number from overflowing.
            if (fields[field] > (field == 0 ? 99u : 9u))
                return 0;
        } else {
            return 0;
        }
    }
    // Catches an empty string and a trailing dot, as in "1.".
    if (!digitSeen)
        return 0;
    // Writes the decimal digits as hex digits: 12 becomes 0x12, not 0x0C.
    const UInt32 major = ((fields[0] / 10) << 4) | (fields[0] % 10);
    return (major << 24) | (fields[1] << 20) | (fields[2] << 16) | (0x80u << 8);
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle)
{
    auto* b = platform::cf::Cast<__CFBundle>(bundle, BundleType());
    if (!b)
        return false;
    // Tried once per bundle object: after a failure later calls return false without another
    // attempt or log line.
    std::call_once(b->loadTried, [b, bundle] {
        const std::string path = BundlePath(bundle);
        CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleExecutable"));
        if (!name || CFGetTypeID(name) != CFStringGetTypeID()) {
            platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                                  "CFBundle %s: no CFBundleExecutable in its Info.plist", path.c_str());
            return;
        }
        const std::string file = path + "/Contents/MacOS/" + platform::cf::Utf8(static_cast<CFStringRef>(name));
        // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
        // keeps one bundle's symbols from satisfying another's.
        b->code = dlopen(platform::fs::Host(file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!b->code) {
            // dlerror clears its message when read, so the text is fetched once and kept.
            const char* error = dlerror();
            platform::log::Writef(platform::log::Channel::System, LOG_ERR, "CFBundle %s does not load: %s",
                                  file.c_str(), error ? error : "unknown error");
        }
    });
    return b->code != nullptr;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
{
    auto* b = platform::cf::Cast<__CFBundle>(bundle, BundleType());
    // Reports only a load made through this object and never starts one; code the process loaded
    // by other means does not count.
    return b && b->code != nullptr;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    // Loads the executable on demand; once this passes, the cast below gives a bundle with a valid
    // handle.
    if (!functionName || !CFBundleLoadExecutable(bundle))
        return nullptr;
    auto* b = platform::cf::Cast<__CFBundle>(bundle, BundleType());
    const std::string name = platform::cf::Utf8(functionName);
    void* symbol = dlsym(b->code, name.c_str());
    platform::cf::Interposer& interposer = platform::cf::Interposed();
    // Held while the wrapper runs, so the wrapper must not look up a bundle symbol or replace
    // itself: the mutex is not recursive.
    std::lock_guard lock(interposer.mutex);
    // The wrapper is called even when dlsym found nothing, so it can supply a symbol the
    // executable lacks.
    return interposer.wrap ? interposer.wrap(name, symbol) : symbol;
}

void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName)
{
    // dlsym does not tell data from functions, so both share one path and the wrapper sees data
    // names as well.
    return CFBundleGetFunctionPointerForName(bundle, symbolName);
}

} // extern "C"
