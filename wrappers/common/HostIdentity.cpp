/*
 * Reads the host's vendor, product and version from the process's main bundle. The two text
 * functions write a default first and replace it only with text they could convert, so the buffer
 * holds a terminated string on each return. The version comes from the packed number when that is
 * nonzero, else from the version text, and both routes use the same scale: 1.2.3 is 1230 either
 * way.
 */
#include "wrappers/common/HostIdentity.h"

#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wrappers {

namespace {

// The returned string belongs to the bundle and must not be released by the caller, unlike the key
// created here. A value that is not a string counts as absent.
CFStringRef InfoText(CFBundleRef bundle, const char* key)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, name);
    CFRelease(name);
    return value && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value) : nullptr;
}

void CopyText(char* text, const char* from)
{
    // strncpy adds no terminator when the source fills the count, so the last byte is set
    // separately; longer text is cut to 63 bytes.
    std::strncpy(text, from, kHostTextSize - 1);
    text[kHostTextSize - 1] = 0;
}

// The text as UTF-8 into the 64 bytes; left unchanged when it does not fit.
void StoreUtf8(char* text, CFStringRef string)
{
    // Converting into a separate buffer keeps a failed conversion from touching the default
    // already in `text`.
    char converted[kHostTextSize] = {};
    if (CFStringGetCString(string, converted, kHostTextSize, kCFStringEncodingUTF8))
        std::memcpy(text, converted, kHostTextSize);
}

} // namespace

int HostVendorString(char text[kHostTextSize])
{
    CopyText(text, "Morvex");
    CFBundleRef main = CFBundleGetMainBundle();
    CFStringRef identifier = main ? CFBundleGetIdentifier(main) : nullptr;
    if (!identifier)
        return 1;
    char whole[256] = {};
    if (!CFStringGetCString(identifier, whole, sizeof whole, kCFStringEncodingUTF8)) {
        StoreUtf8(text, identifier);
        return 1;
    }
    const std::string id = whole;
    const size_t dot = id.find('.');
    std::string part = id;
    // For com.example.host, `dot` is 3 and `next` is 11, so 7 characters are taken: "example".
    // With a single dot the part runs to the end.
    if (dot != std::string::npos) {
        const size_t next = id.find('.', dot + 1);
        part = id.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
    }
    CopyText(text, part.c_str());
    return 1;
}

int HostProductString(char text[kHostTextSize])
{
    CopyText(text, "AUWrapper");
    CFBundleRef main = CFBundleGetMainBundle();
    if (!main)
        return 1;
    // The identifier is tried only when there is no name string; a name too long for the buffer
    // leaves the default.
    if (CFStringRef name = InfoText(main, "CFBundleName"))
        StoreUtf8(text, name);
    else if (CFStringRef identifier = CFBundleGetIdentifier(main))
        StoreUtf8(text, identifier);
    return 1;
}

int32_t VersionTextValue(const char* text)
{
    int32_t value = 0;
    int32_t place = 1000;
    const char* field = text;
    for (int index = 0; index < 3 && *field; ++index) {
        const char* end = std::strchr(field, '.');
        const size_t length = end ? size_t(end - field) : std::strlen(field);
        // An empty field ends the reading: 1..3 gives 1000.
        if (length == 0)
            break;
        // Each digit of a later field divides the place by ten. In 1.10.5 the first field adds 1 ×
        // 1000, the second 10 × 10 and the third 5 × 1, giving 1105.
        if (index > 0)
            for (size_t i = 0; i < length; ++i)
                place /= 10;
        value += int32_t(std::strtol(std::string(field, length).c_str(), nullptr, 10)) * place;
        if (!end)
            break;
        field = end + 1;
    }
    return value;
}

int32_t HostVendorVersion()
{
    CFBundleRef main = CFBundleGetMainBundle();
    if (!main)
        return 1;
    if (const UInt32 packed = CFBundleGetVersionNumber(main)) {
        // The packed number holds one decimal digit in each four bits: two for the major, one for
        // the minor, one for the fix. 0x10208000 gives 1 × 10000 + 2 × 100 = 10200; the low 16
        // bits are ignored.
        const int32_t major = int32_t(packed >> 24);
        const int32_t minorFix = int32_t((packed >> 16) & 0xFF);
        return (major >> 4) * 10000 + (major & 0xF) * 1000 + (minorFix >> 4) * 100 + (minorFix & 0xF) * 10;
    }
    CFStringRef versionText = InfoText(main, "CFBundleVersion");
    if (!versionText)
        return 0;
    char text[255] = {};
    if (!CFStringGetCString(versionText, text, sizeof text, kCFStringEncodingUTF8))
        return 0;
    return VersionTextValue(text);
}

} // namespace wrappers
