/*
 * Reads typed settings from one application's preferences through Core Foundation. The constructor
 * turns the application ID into a CFString that lives as long as the object; each getter fetches a
 * fresh value through copyValue, checks its type, converts it and releases it.
 */
#include "wrappers/vst3/SimplePrefs.h"

#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"

#include <vector>
#include "platform/system/Log.h"

SimplePrefs::SimplePrefs(const char* appId) : mAppId(appId ? appId : "")
{
    // Made before onInit and released after onExit, since copyValue finds nothing without it.
    createAppIdString();
    onInit();
}

SimplePrefs::~SimplePrefs()
{
    onExit();
    if (mAppIdString)
        CFRelease(mAppIdString);
}

void SimplePrefs::createAppIdString()
{
    mAppIdString = CFStringCreateWithCString(nullptr, mAppId.c_str(), kCFStringEncodingUTF8);
}

CFPropertyListRef SimplePrefs::copyValue(const char* key) const
{
    if (!mAppIdString || !key)
        return nullptr;
    CFStringRef keyString = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    if (!keyString)
        return nullptr;
    // The copy carries a reference that the getter must release; null means the key has no value.
    CFPropertyListRef value = CFPreferencesCopyAppValue(keyString, mAppIdString);
    CFRelease(keyString);
    return value;
}

bool SimplePrefs::getBool(const char* key)
{
    CFPropertyListRef value = copyValue(key);
    // The type is checked before the cast, so a stored number 1 reads as false.
    const bool result = value && CFGetTypeID(value) == CFBooleanGetTypeID() &&
                        CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    if (value)
        CFRelease(value);
    return result;
}

int64_t SimplePrefs::getNumber(const char* key)
{
    CFPropertyListRef value = copyValue(key);
    int64_t result = 0;
    // Floating-point numbers are refused, not truncated: a stored 2.5 gives 0.
    if (value && CFGetTypeID(value) == CFNumberGetTypeID() && !CFNumberIsFloatType(static_cast<CFNumberRef>(value)))
        platform::log::LogIfFailed(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &result), "CFNumberGetValue");
    if (value)
        CFRelease(value);
    return result;
}

std::string SimplePrefs::getString(const char* key)
{
    CFPropertyListRef value = copyValue(key);
    std::string result;
    if (value && CFGetTypeID(value) == CFStringGetTypeID()) {
        CFStringRef text = static_cast<CFStringRef>(value);
        // Room for the worst case: every UTF-16 unit as up to three bytes.
        const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
        // Four UTF-16 units need 4 * 3 + 1 = 13 bytes; a kCFNotFound (-1) maximum makes size 0,
        // yet one byte is allocated.
        std::vector<char> buffer(size_t(size > 1 ? size : 1));
        if (CFStringGetLength(text) > 0 && CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
            result = buffer.data();
    }
    if (value)
        CFRelease(value);
    return result;
}
