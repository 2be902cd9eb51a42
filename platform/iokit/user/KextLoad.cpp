/*
 * Turns a bundle path into matching personalities: the path becomes a URL and then a CFBundle, its
 * personalities are converted to OS dictionaries, the executable is loaded, and the dictionaries
 * are registered. Class names are checked after the load, because loading is what registers the
 * executable's classes. Registration waits until the whole set has passed, so one bad personality
 * keeps the others out too. Failures are logged with the bundle's path and returned as false.
 */
#include "platform/iokit/user/KextLoad.h"

#include "platform/corefoundation/CoreFoundation.h"
#include "platform/iokit/kernel/IOService.h"
#include "platform/iokit/user/CFBridge.h"
#include "platform/system/Log.h"

#include <syslog.h>

#include <vector>

namespace platform::iokit {

namespace {

void Fail(const std::string& macPath, const char* why)
{
    platform::log::Writef(platform::log::Channel::System, LOG_ERR, "kernel extension %s: %s", macPath.c_str(), why);
}

// The personalities of the bundle's Info.plist as OS dictionaries (each a
// reference for the caller); false when the key is missing, not a
// dictionary of dictionaries, or empty.
[[nodiscard]] bool ReadPersonalities(CFBundleRef bundle, std::vector<OSDictionary*>& out)
{
    // A Get call lends its value: it belongs to the bundle and must not be released here.
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("IOKitPersonalities"));
    if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID())
        return false;
    auto table = static_cast<CFDictionaryRef>(value);
    const CFIndex count = CFDictionaryGetCount(table);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(table, keys.data(), values.data());
    for (const void* entry : values) {
        OSObject* object = detail::CopyOSValue(static_cast<CFTypeRef>(entry));
        auto* personality = OSDynamicCast(OSDictionary, object);
        // On a false return the dictionaries already pushed stay in `out` and still belong to the
        // caller. If the second of three entries is a string, `out` holds one dictionary that the
        // caller must release.
        if (!personality) {
            OSSafeReleaseNULL(object);
            return false;
        }
        out.push_back(personality);
    }
    return !out.empty();
}

} // namespace

bool LoadKernelExtension(const std::string& macPath)
{
    CFStringRef path = CFStringCreateWithCString(nullptr, macPath.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    if (!bundle) {
        Fail(macPath, "no such bundle");
        return false;
    }
    std::vector<OSDictionary*> personalities;
    bool ok = true;
    if (!ReadPersonalities(bundle, personalities)) {
        Fail(macPath, "no personalities in its Info.plist");
        ok = false;
    } else if (!CFBundleLoadExecutable(bundle)) {
        Fail(macPath, "its executable does not load");
        ok = false;
    }
    for (OSDictionary* personality : personalities) {
        auto* name = ok ? OSDynamicCast(OSString, personality->getObject(kIOClassKey)) : nullptr;
        if (ok && (!name || !OSMetaClass::getMetaClassWithName(name->getCStringNoCopy()))) {
            Fail(macPath, "a personality names a class the executable does not provide");
            ok = false;
        }
    }
    // Runs after a failure as well, since the references from ReadPersonalities have to be dropped
    // either way.
    for (OSDictionary* personality : personalities) {
        if (ok)
            AddPersonality(personality);
        personality->release();
    }
    // The bundle object goes; its loaded code stays, as the classes it
    // registered must.
    CFRelease(bundle);
    return ok;
}

} // namespace platform::iokit
