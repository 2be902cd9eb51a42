/*
 * Turns a product number into a bundle identifier, looks the loaded bundle up by it and reduces
 * the bundle's path to a folder text. When the lookup fails, the core's own bundle takes its
 * place.
 */
#include "plugin/shell/PlugInBundle.h"

#include "drivers/common/DriverIdentifiers.h"
#include "framework/resources/Resource.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFObject.h"
#include "plugin/util/DebugLog.h"

#include <climits>

namespace {
constexpr size_t kBundleTextMax = 1023;

std::string directoryPathOf(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return {};
    }
    // A Copy function hands over ownership, so the URL is released below whether or not its path
    // could be read.
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    UInt8 path[PATH_MAX];
    const bool ok = url != nullptr && CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    if (url != nullptr) {
        CFRelease(url);
    }
    if (!ok) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(path));
    // bundleFolderText cuts behind the last slash, so the closing slash keeps the bundle's own
    // name: "/a/b.bundle/" becomes "/a/b.bundle//", but "/a/b.bundle" would become "/a//".
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}
} // namespace

const char* plugInBundleIdentifier(int32_t product)
{
    return product == 1 ? kTalvoPlugInMirelBundleIdentifier : kTalvoPlugInBundleIdentifier;
}

std::string bundleFolderText(const std::string& bundleText)
{
    const std::string text = bundleText.substr(0, kBundleTextMax);
    const size_t slash = text.rfind('/');
    return (slash == std::string::npos ? std::string() : text.substr(0, slash + 1)) + "/";
}

std::string findPlugInBundleFolder(int32_t product)
{
    CFStringRef identifier = platform::cf::CreateString(plugInBundleIdentifier(product));
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    // Only the created identifier is released; the bundle comes from a Get function and is not
    // owned here.
    CFRelease(identifier);
    if (bundle == nullptr) {
        debug("Bundle %s not found, using the core's own\n", plugInBundleIdentifier(product));
        bundle = Morvex::IO::gThisBundle;
    }
    return bundleFolderText(directoryPathOf(bundle));
}
