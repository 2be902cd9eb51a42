// The preference reader: each value type read strictly.
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/testing/TempRoot.h"
#include "wrappers/vst3/SimplePrefs.h"

#include <gtest/gtest.h>

namespace {

constexpr char kDomain[] = "com.morvex.TalvoZN.preftest";

// Takes over the caller's reference to value and releases it once the preferences hold it, so pass
// a Create result or a retained object. A null value removes the key, and the release is then
// skipped because CFRelease does not accept null.
void store(const char* key, CFPropertyListRef value)
{
    CFStringRef domain = CFStringCreateWithCString(nullptr, kDomain, kCFStringEncodingUTF8);
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(name, value, domain);
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));
    CFRelease(name);
    CFRelease(domain);
    if (value)
        CFRelease(value);
}

TEST(SimplePrefs, ReadsEachTypeStrictly)
{
    platform::test::TempRoot root;
    // 2^40 is 1099511627776, whose low 32 bits are all zero, so a read narrowed to 32 bits would
    // give 0 and fail the comparison below.
    int64_t big = int64_t(1) << 40;
    double half = 0.5;
    // The extra retain balances the release in store, as the shared boolean constant is not ours
    // to give away.
    store("bool", CFRetain(kCFBooleanTrue));
    store("no", CFRetain(kCFBooleanFalse));
    store("number", CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    store("float", CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    // Non-Latin text: three UTF-8 bytes per character.
    store("text", CFStringCreateWithCString(nullptr, "\xE9\x9F\xB3\xE8\x89\xB2", kCFStringEncodingUTF8));
    store("empty", CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8));

    SimplePrefs prefs(kDomain);
    EXPECT_TRUE(prefs.getBool("bool"));
    EXPECT_FALSE(prefs.getBool("no"));
    // A nonzero number is not converted to true; it reads the same as the missing key.
    EXPECT_FALSE(prefs.getBool("number"));
    EXPECT_FALSE(prefs.getBool("missing"));
    EXPECT_EQ(prefs.getNumber("number"), big);
    EXPECT_EQ(prefs.getNumber("float"), 0);
    EXPECT_EQ(prefs.getNumber("text"), 0);
    EXPECT_EQ(prefs.getString("text"), "\xE9\x9F\xB3\xE8\x89\xB2");
    EXPECT_EQ(prefs.getString("empty"), "");
    EXPECT_EQ(prefs.getString("bool"), "");
}

} // namespace
