#include "platform/corefoundation/CoreFoundation.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <set>
#include <string>

namespace {

std::string PathOf(CFURLRef url)
{
    CFStringRef s = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    char buffer[512];
    bool ok = CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingMacRoman);
    CFRelease(s);
    return ok ? buffer : "<fail>";
}

CFURLRef Url(const char* path, bool dir = false)
{
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path),
                                                   CFIndex(std::char_traits<char>::length(path)), dir);
}

TEST(CFURL, PathComponents)
{
    struct Case {
        const char* path;
        const char* parent;
        const char* last;
    } cases[] = {
        {"/Library/Bundles/T.bundle/Contents/MacOS/T", "/Library/Bundles/T.bundle/Contents/MacOS", "T"},
        {"/Contents/", "/", "Contents"},
        {"//a//b", "/a", "b"},
        {"/", "/", "/"},
    };
    for (const auto& c : cases) {
        CFURLRef url = Url(c.path);
        CFURLRef parent = CFURLCreateCopyDeletingLastPathComponent(nullptr, url);
        CFStringRef last = CFURLCopyLastPathComponent(url);
        EXPECT_EQ(PathOf(parent), c.parent) << c.path;
        EXPECT_TRUE(CFURLHasDirectoryPath(parent));
        EXPECT_EQ(platform::cf::Utf8(last), c.last) << c.path;
        for (CFTypeRef r : {CFTypeRef(url), CFTypeRef(parent), CFTypeRef(last)})
            CFRelease(r);
    }
    CFURLRef base = Url("/Library", true);
    CFURLRef child = CFURLCreateCopyAppendingPathComponent(nullptr, base, CFSTR("Audio"), true);
    EXPECT_EQ(PathOf(child), "/Library/Audio");
    UInt8 small[8];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(child, true, small, sizeof small));
    CFRelease(child);
    CFRelease(base);
}

TEST(CFBundle, CreatedOnlyForExistingFoldersBelowTheRoot)
{
    platform::test::TempRoot root;
    root.WriteFile("/Library/T.bundle/Contents/Info.plist", "x");
    CFURLRef present = Url("/Library/T.bundle", true);
    CFURLRef missing = Url("/Library/None.bundle", true);
    CFBundleRef bundle = CFBundleCreate(nullptr, present);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFBundleCreate(nullptr, missing), nullptr);
    CFURLRef back = CFBundleCopyBundleURL(bundle);
    EXPECT_EQ(PathOf(back), "/Library/T.bundle");
    EXPECT_TRUE(CFEqual(back, present));

    // A main bundle handed out earlier (without a reference) outlives a new path.
    CFBundleRef earlier = CFBundleGetMainBundle();
    platform::cf::SetMainBundlePath("/Applications/Talvo Control Center.app");
    CFURLRef earlierUrl = CFBundleCopyBundleURL(earlier);
    ASSERT_NE(earlierUrl, nullptr);
    CFRelease(earlierUrl);
    CFURLRef mainUrl = CFBundleCopyBundleURL(CFBundleGetMainBundle());
    EXPECT_EQ(PathOf(mainUrl), "/Applications/Talvo Control Center.app");
    EXPECT_EQ(CFBundleGetMainBundle(), CFBundleGetMainBundle());
    for (CFTypeRef r : {CFTypeRef(present), CFTypeRef(missing), CFTypeRef(bundle), CFTypeRef(back), CFTypeRef(mainUrl)})
        CFRelease(r);
}

TEST(CFUUID, RandomValuesDifferAndBytesRoundTrip)
{
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        CFUUIDRef u = CFUUIDCreate(nullptr);
        CFUUIDBytes b = CFUUIDGetUUIDBytes(u);
        EXPECT_EQ(b.byte6 >> 4, 4);
        seen.insert(std::string(reinterpret_cast<const char*>(&b), 16));
        CFUUIDRef copy = CFUUIDCreateFromUUIDBytes(nullptr, b);
        EXPECT_TRUE(CFEqual(u, copy));
        CFRelease(copy);
        CFRelease(u);
    }
    EXPECT_EQ(seen.size(), 32u);
    CFUUIDRef c1 = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    CFUUIDRef c2 = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(CFUUIDGetUUIDBytes(c1).byte15, 16);
}

std::string InfoPlist(const std::string& identifier)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>\n";
}

TEST(CFBundle, LoadedCodeFindsItsBundleByIdentifier)
{
    platform::test::TempRoot root;
    const std::string bundle = "/Library/Application Support/Morvex Music/Probe.bundle";
    ASSERT_TRUE(root.WriteFile(bundle + "/Contents/Info.plist", InfoPlist("com.morvex.test.probe")));
    std::ifstream source(TALVO_CF_BUNDLE_PROBE, std::ios::binary);
    std::string code((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(root.WriteFile(bundle + "/Contents/MacOS/Probe", code));

    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.probe")), nullptr) << "not loaded yet";
    void* handle = dlopen(root.Host(bundle + "/Contents/MacOS/Probe").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    CFBundleRef found = CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.probe"));
    ASSERT_NE(found, nullptr);
    CFURLRef url = CFBundleCopyBundleURL(found);
    EXPECT_EQ(PathOf(url), bundle);
    CFRelease(url);
    EXPECT_EQ(platform::cf::Utf8(CFBundleGetIdentifier(found)), "com.morvex.test.probe");
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.probe")), found) << "the same bundle each time";
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.other")), nullptr);
    dlclose(handle);
}

TEST(CFBundle, MainBundleAndBundlesWithoutIdentifier)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Applications/Host.app/Contents/Info.plist", InfoPlist("com.morvex.test.host")));
    ASSERT_TRUE(root.WriteFile("/Library/Plain.bundle/Contents/Resources/x", "x"));
    platform::cf::SetMainBundlePath("/Applications/Host.app");
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.host")), CFBundleGetMainBundle());

    CFURLRef plainUrl = Url("/Library/Plain.bundle", true);
    CFBundleRef plain = CFBundleCreate(nullptr, plainUrl);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(CFBundleGetIdentifier(plain), nullptr) << "no Info.plist";
    CFRelease(plain);
    CFRelease(plainUrl);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(nullptr), nullptr);
    platform::cf::SetMainBundlePath("");
}

TEST(CFBundle, InfoDictionaryValuesAndAnInfoFileThatIsNotADictionary)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Library/Versioned.plugin/Contents/Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIdentifier</key><string>com.morvex.test.versioned</string>"
                               "<key>CFBundleVersion</key><string>1.8.2.0</string></dict></plist>\n"));
    ASSERT_TRUE(root.WriteFile("/Library/Odd.plugin/Contents/Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                               "<string>no dictionary</string></plist>\n"));
    CFURLRef versionedUrl = Url("/Library/Versioned.plugin", true);
    CFBundleRef versioned = CFBundleCreate(nullptr, versionedUrl);
    ASSERT_NE(versioned, nullptr);
    CFTypeRef version = CFBundleGetValueForInfoDictionaryKey(versioned, CFSTR("CFBundleVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(platform::cf::Utf8(static_cast<CFStringRef>(version)), "1.8.2.0");
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(versioned, CFSTR("CFBundleName")), nullptr);
    EXPECT_EQ(platform::cf::Utf8(CFBundleGetIdentifier(versioned)), "com.morvex.test.versioned");

    CFURLRef oddUrl = Url("/Library/Odd.plugin", true);
    CFBundleRef odd = CFBundleCreate(nullptr, oddUrl);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(CFBundleGetInfoDictionary(odd), nullptr);
    EXPECT_EQ(CFBundleGetIdentifier(odd), nullptr);
    for (CFTypeRef object : {CFTypeRef(versioned), CFTypeRef(versionedUrl), CFTypeRef(odd), CFTypeRef(oddUrl)})
        CFRelease(object);
}

} // namespace
