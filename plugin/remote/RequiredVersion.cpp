/*
 * Looks up the plug-in bundle by identifier and returns its version text, falling back to the
 * built-in constant at each step that fails.
 */
#include "plugin/remote/RequiredVersion.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"

namespace {
constexpr char kBuiltFor[] = "5.1.7.00";
constexpr CFIndex kMaxVersionBytes = 255;
} // namespace

std::string requiredFirmwareVersion()
{
    CFStringRef identifier = platform::cf::CreateString(kTalvoPlugInBundleIdentifier);
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    // The bundle and the value come from Get functions, so only the identifier is released.
    CFRelease(identifier);
    if (!bundle)
        return kBuiltFor;
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("ZNOSVersion"));
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return kBuiltFor;
    char text[kMaxVersionBytes + 1];
    // Fails when the text needs more than 255 bytes of UTF-8.
    if (!CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8))
        return kBuiltFor;
    return text;
}
