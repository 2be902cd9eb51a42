/*
 * Tests the Core Foundation URL, bundle and UUID calls through their public functions. The bundle
 * tests lay out small bundles under a TempRoot, address them by Mac-style paths through Url, and
 * read paths back through PathOf for comparison. Two of them copy a compiled probe into a bundle
 * and load it, once with dlopen and once through the bundle calls. Results of Create and Copy
 * calls are released by the test, those of Get calls are not. The main bundle path is shared by
 * the whole process, so a test that depends on it sets it first.
 */
#include "cmake/BuildPaths.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <set>
#include <string>

namespace {

// Releases the copied string before returning, as the characters are already in buffer. A path
// that does not fit in 512 bytes or has no Mac Roman form comes back as a marker that matches no
// expected path, so the comparison fails visibly.
std::string PathOf(CFURLRef url)
{
    CFStringRef s = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    char buffer[512];
    bool ok = CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingMacRoman);
    CFRelease(s);
    return ok ? buffer : "<fail>";
}

// The length is in bytes and leaves out the terminator. The caller releases the URL.
CFURLRef Url(const char* path, bool dir = false)
{
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path),
                                                   CFIndex(std::char_traits<char>::length(path)), dir);
}

// The table covers the awkward shapes: a trailing slash is ignored, doubled slashes collapse so
// that //a//b has the parent /a, and the root is both its own parent and its own last component.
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
        // Holds although Url was called with dir false: a parent always counts as a directory.
        EXPECT_TRUE(CFURLHasDirectoryPath(parent));
        EXPECT_EQ(platform::cf::Utf8(last), c.last) << c.path;
        for (CFTypeRef r : {CFTypeRef(url), CFTypeRef(parent), CFTypeRef(last)})
            CFRelease(r);
    }
    CFURLRef base = Url("/Library", true);
    CFURLRef child = CFURLCreateCopyAppendingPathComponent(nullptr, base, CFSTR("Audio"), true);
    EXPECT_EQ(PathOf(child), "/Library/Audio");
    UInt8 small[8];
    // The path /Library/Audio has 14 characters, so the 8-byte buffer must be reported as too
    // small.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(child, true, small, sizeof small));
    CFRelease(child);
    CFRelease(base);
}

TEST(CFBundle, CreatedOnlyForExistingFoldersBelowTheRoot)
{
    platform::test::TempRoot root;
    // The content is not a property list, yet creation must succeed: the folder has to exist, but
    // its Info.plist need not parse.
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
    // This test writes no such application folder, so the main bundle is not held to the existence
    // rule that CFBundleCreate follows. The two calls further down must also return the same
    // object while the path is unchanged.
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
        // The high half of this byte is the UUID version, and 4 marks a random one.
        EXPECT_EQ(b.byte6 >> 4, 4);
        // The explicit length of 16 keeps zero bytes from cutting the value short, so the set
        // compares whole UUIDs.
        seen.insert(std::string(reinterpret_cast<const char*>(&b), 16));
        CFUUIDRef copy = CFUUIDCreateFromUUIDBytes(nullptr, b);
        EXPECT_TRUE(CFEqual(u, copy));
        CFRelease(copy);
        CFRelease(u);
    }
    EXPECT_EQ(seen.size(), 32u);
    CFUUIDRef c1 = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    CFUUIDRef c2 = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Compares pointers, not contents: equal bytes must give the same constant object. As it comes
    // from a Get call, neither reference is released.
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(CFUUIDGetUUIDBytes(c1).byte15, 16);
}

// The identifier goes into the XML unescaped, so it must not contain markup characters.
std::string InfoPlist(const std::string& identifier)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>\n";
}

// Looks a bundle up by identifier after its code was loaded with plain dlopen, without
// CFBundleCreate. The Info.plist names no executable, so the bundle has to be found from where the
// loaded file lies.
TEST(CFBundle, LoadedCodeFindsItsBundleByIdentifier)
{
    platform::test::TempRoot root;
    const std::string bundle = "/Library/Application Support/Morvex Music/Probe.bundle";
    ASSERT_TRUE(root.WriteFile(bundle + "/Contents/Info.plist", InfoPlist("com.morvex.test.probe")));
    std::ifstream source(TALVO_CF_BUNDLE_PROBE, std::ios::binary);
    std::string code((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // Also catches a probe file that could not be opened, since reading a failed stream yields no
    // characters.
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(root.WriteFile(bundle + "/Contents/MacOS/Probe", code));

    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.probe")), nullptr) << "not loaded yet";
    // The loader works on real host paths, so the path inside the root has to be translated with
    // Host first.
    void* handle = dlopen(root.Host(bundle + "/Contents/MacOS/Probe").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    CFBundleRef found = CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.probe"));
    ASSERT_NE(found, nullptr);
    CFURLRef url = CFBundleCopyBundleURL(found);
    // The URL must give the path as seen inside the root, not the host path that dlopen was given.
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
    // Any file under Contents is enough to make the bundle folder exist, here without an
    // Info.plist.
    ASSERT_TRUE(root.WriteFile("/Library/Plain.bundle/Contents/Resources/x", "x"));
    platform::cf::SetMainBundlePath("/Applications/Host.app");
    // No code is loaded from Host.app, so the main bundle must be found by its identifier even
    // without that.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.morvex.test.host")), CFBundleGetMainBundle());

    CFURLRef plainUrl = Url("/Library/Plain.bundle", true);
    CFBundleRef plain = CFBundleCreate(nullptr, plainUrl);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(CFBundleGetIdentifier(plain), nullptr) << "no Info.plist";
    CFRelease(plain);
    CFRelease(plainUrl);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(nullptr), nullptr);
    // The path would otherwise keep pointing at Host.app for tests that run later in the same
    // process.
    platform::cf::SetMainBundlePath("");
}

TEST(CFBundle, InfoDictionaryValuesAndAnInfoFileThatIsNotADictionary)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Library/Versioned.plugin/Contents/Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIdentifier</key><string>com.morvex.test.versioned</string>"
                               "<key>CFBundleVersion</key><string>1.8.2.0</string></dict></plist>\n"));
    // A well-formed property list whose root is a string. The bundle must still be created, with a
    // null info dictionary and a null identifier.
    ASSERT_TRUE(root.WriteFile("/Library/Odd.plugin/Contents/Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                               "<string>no dictionary</string></plist>\n"));
    CFURLRef versionedUrl = Url("/Library/Versioned.plugin", true);
    CFBundleRef versioned = CFBundleCreate(nullptr, versionedUrl);
    ASSERT_NE(versioned, nullptr);
    // The value belongs to the bundle, so it is not released and must not be used after the bundle
    // is.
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

// The entries are raw XML, so callers pass complete key and value elements.
std::string Plist(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

// The packed form holds two decimal digits for the first field and one each for the next two,
// written as hex digits, followed by 8000: 10.2.0 becomes 0x10208000, and missing fields count as
// zero. Anything that does not fit gives 0, such as the two-digit second field in 1.10, the three
// digits of 100, a fourth field, an empty field or a letter.
TEST(CFBundle, VersionNumberPacksDecimalFields)
{
    struct Case {
        const char* version;
        UInt32 packed;
    } cases[] = {
        {"10.2.0", 0x10208000u}, {"1.2.3", 0x01238000u}, {"4", 0x04008000u}, {"99.9.9", 0x99998000u},
        {"1.10", 0u},            {"100", 0u},            {"1.2.3.4", 0u},    {"1..2", 0u},
        {"1.2b", 0u},            {"", 0u},
    };
    for (const Case& c : cases) {
        // A fresh root for each case, so each bundle is read from its own Info.plist.
        platform::test::TempRoot root;
        ASSERT_TRUE(root.WriteFile("/Library/V.bundle/Contents/Info.plist",
                                   Plist(std::string("<key>CFBundleVersion</key><string>") + c.version + "</string>")));
        CFURLRef url = Url("/Library/V.bundle", true);
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(CFBundleGetVersionNumber(bundle), c.packed) << c.version;
        CFRelease(bundle);
        CFRelease(url);
    }
}

// Uses three bundles: a good one, one without an Info.plist and so without an executable name, and
// one whose named executable is not loadable code.
TEST(CFBundle, FunctionsAreFoundInTheLoadedExecutable)
{
    platform::test::TempRoot root;
    std::ifstream source(TALVO_CF_BUNDLE_PROBE, std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(code.empty());
    const std::string good = "/Library/Application Support/Code.bundle";
    ASSERT_TRUE(root.WriteFile(good + "/Contents/Info.plist", Plist("<key>CFBundleExecutable</key><string>Code</string>")));
    ASSERT_TRUE(root.WriteFile(good + "/Contents/MacOS/Code", code));
    ASSERT_TRUE(root.WriteFile("/Library/NoKey.bundle/Contents/MacOS/Code", code));
    ASSERT_TRUE(root.WriteFile("/Library/Broken.bundle/Contents/Info.plist",
                               Plist("<key>CFBundleExecutable</key><string>Code</string>")));
    ASSERT_TRUE(root.WriteFile("/Library/Broken.bundle/Contents/MacOS/Code", "not code"));

    CFURLRef url = Url(good.c_str(), true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    ASSERT_NE(bundle, nullptr);
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle));
    // Nothing has loaded the executable yet, as the check before shows, so this lookup must load
    // it on demand.
    auto probe = reinterpret_cast<int (*)()>(CFBundleGetFunctionPointerForName(bundle, CFSTR("talvo_bundle_probe")));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 42);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("no_such_function")), nullptr);
    // The data lookup uses the same symbol names, so asking it for a function gives the same
    // address.
    EXPECT_EQ(CFBundleGetDataPointerForName(bundle, CFSTR("talvo_bundle_probe")), reinterpret_cast<void*>(probe));
    CFRelease(bundle);
    CFRelease(url);

    // Starts after the good bundle is done, so that the messages checked at the end come from the
    // two bad ones.
    platform::log::Capture log;
    for (const char* path : {"/Library/NoKey.bundle", "/Library/Broken.bundle"}) {
        CFURLRef u = Url(path, true);
        CFBundleRef b = CFBundleCreate(nullptr, u);
        ASSERT_NE(b, nullptr) << path;
        EXPECT_FALSE(CFBundleLoadExecutable(b)) << path;
        // A lookup after the failed load must return null again instead of ending the test.
        EXPECT_EQ(CFBundleGetFunctionPointerForName(b, CFSTR("talvo_bundle_probe")), nullptr) << path;
        CFRelease(b);
        CFRelease(u);
    }
    // The two messages tell the causes apart: the first fits NoKey.bundle, the second
    // Broken.bundle.
    EXPECT_TRUE(log.Contains("no CFBundleExecutable"));
    EXPECT_TRUE(log.Contains("does not load"));
}

// A file URL gets its scheme added, spaces become %20 and a directory ends in a slash, while '-',
// '_' and '.' stay as they are. A URL made from a string is returned unchanged, with its query.
TEST(CFURL, StringOfAFileURLIsEscaped)
{
    CFURLRef dir = Url("/Library/Application Support/Talvo Control.bundle", true);
    EXPECT_EQ(platform::cf::Utf8(CFURLGetString(dir)), "file:///Library/Application%20Support/Talvo%20Control.bundle/");
    CFURLRef file = Url("/a/b-c_d.txt");
    EXPECT_EQ(platform::cf::Utf8(CFURLGetString(file)), "file:///a/b-c_d.txt");
    CFURLRef web = CFURLCreateWithString(nullptr, CFSTR("https://example.org/x?y=1"), nullptr);
    EXPECT_EQ(platform::cf::Utf8(CFURLGetString(web)), "https://example.org/x?y=1");
    // Compares pointers: the URL keeps one string and hands it out each time, which is why the
    // test releases the URLs but not their strings.
    EXPECT_EQ(CFURLGetString(web), CFURLGetString(web)) << "made once";
    for (CFURLRef u : {dir, file, web})
        CFRelease(u);
}

} // namespace
