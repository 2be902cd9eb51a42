/*
 * Follows preferences from setting a value to the property list on disk. A value that is set is
 * kept in the process and seen by its own reads at once; synchronising merges it with the file and
 * writes the result, and a read notices a file that another process has changed. Each test first
 * makes a TempRoot, under which paths such as the user's Library are resolved. Forked children
 * play the other processes, and captured log text shows why a name, value or file was refused.
 */
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::test::ForkChild;
using platform::test::WaitChild;

// The user's file for com.example.prefs as the preferences code names it; root.Host gives the real
// path behind such a name.
const char kFile[] = "/Users/tester/Library/Preferences/com.example.prefs.plist";

// The caller owns the string and must release it.
CFStringRef Str(const std::string& text) { return platform::cf::CreateString(text); }

// The text value of a key, "" when missing.
std::string Copied(CFStringRef key, CFStringRef domain, bool appForm = true)
{
    // The application form also finds the shared file under /Library/Preferences, while the
    // explicit form asks for the current user on any host alone.
    CFPropertyListRef value = appForm ? CFPreferencesCopyAppValue(key, domain)
                                      : CFPreferencesCopyValue(key, domain, kCFPreferencesCurrentUser,
                                                               kCFPreferencesAnyHost);
    if (!value)
        return "";
    // Another type gives a marker and not "", so it cannot pass for a missing key. A stored empty
    // string, however, looks the same as a missing one.
    std::string text = CFGetTypeID(value) == CFStringGetTypeID() ? platform::cf::Utf8(static_cast<CFStringRef>(value))
                                                                  : "<not a string>";
    CFRelease(value);
    return text;
}

void SetText(const char* key, const char* value, CFStringRef domain)
{
    // Both strings are released right after the call, so the preferences have to keep hold of what
    // they need themselves.
    CFStringRef k = Str(key), v = Str(value);
    CFPreferencesSetAppValue(k, v, domain);
    CFRelease(k);
    CFRelease(v);
}

TEST(CFPreferences, ValuesAreKeptUntilSynchronisedThenStoredAsAPropertyList)
{
    platform::test::TempRoot root;
    CFStringRef domain = CFSTR("com.example.prefs");
    SetText("Name", "first", domain);
    EXPECT_EQ(Copied(CFSTR("Name"), domain), "first"); // seen at once in this process
    struct stat st {};
    EXPECT_NE(platform::fs::stat(kFile, &st), 0); // but not written yet

    // The stored value is a copy: changing the caller's dictionary later
    // changes nothing.
    CFMutableDictionaryRef nested =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(nested, CFSTR("Inner"), kCFBooleanTrue);
    CFPreferencesSetAppValue(CFSTR("Nested"), nested, domain);
    CFDictionarySetValue(nested, CFSTR("Later"), kCFBooleanTrue);
    // Synchronised only after the caller's dictionary has changed, so the file tells which state
    // was stored: Later must be absent from it.
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));

    ASSERT_EQ(platform::fs::stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string xml = root.ReadFile(kFile);
    // Tied to the writer's exact layout, with a newline and one tab between key and value.
    EXPECT_NE(xml.find("<key>Name</key>\n\t<string>first</string>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Later"), std::string::npos);

    // Setting null removes a key.
    CFPreferencesSetAppValue(CFSTR("Name"), nullptr, domain);
    EXPECT_EQ(Copied(CFSTR("Name"), domain), "");
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));
    // The merge must carry the removal too, and not bring the old value back from the file.
    EXPECT_EQ(root.ReadFile(kFile).find("Name"), std::string::npos);
    CFRelease(nested);
}

TEST(CFPreferences, ValuesSynchronisedByAnotherProcessAreSeen)
{
    platform::test::TempRoot root;
    CFStringRef domain = CFSTR("com.example.prefs");
    SetText("Mine", "parent", domain); // kept, not yet synchronised
    // Reads once before the child writes, so the later read has to notice a changed file and
    // cannot merely be loading it for the first time.
    EXPECT_EQ(Copied(CFSTR("Theirs"), domain), "");

    const pid_t child = ForkChild([&] {
        // The child reports through its exit status, since a failed expectation in a forked
        // process would not reach the parent's results.
        SetText("Theirs", "child", domain);
        return CFPreferencesAppSynchronize(domain) ? 0 : 1;
    });
    ASSERT_EQ(WaitChild(child), 0);

    // Read again without synchronising: the file changed, so it is re-read.
    EXPECT_EQ(Copied(CFSTR("Theirs"), domain), "child");
    EXPECT_EQ(Copied(CFSTR("Mine"), domain), "parent");
    // Synchronising merges: neither process's key is lost.
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));
    const std::string xml = root.ReadFile(kFile);
    EXPECT_NE(xml.find("<string>child</string>"), std::string::npos);
    EXPECT_NE(xml.find("<string>parent</string>"), std::string::npos);
}

TEST(CFPreferences, ProcessesWritingAtOnceLoseNothing)
{
    platform::test::TempRoot root;
    CFStringRef domain = CFSTR("com.example.prefs");
    // Gives 4 x 25 = 100 distinct keys, P0_0 to P3_24. Each round updates the one shared file, so
    // two overlapping read, merge and write sequences would lose keys.
    constexpr int kProcesses = 4, kRounds = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(ForkChild([&, p] {
            for (int r = 0; r < kRounds; ++r) {
                SetText(("P" + std::to_string(p) + "_" + std::to_string(r)).c_str(), "v", domain);
                if (!CFPreferencesAppSynchronize(domain))
                    return 1;
            }
            return 0;
        }));
    // Every child is waited for before the first key is read, so the checks see the final file.
    for (pid_t child : children)
        EXPECT_EQ(WaitChild(child), 0);
    for (int p = 0; p < kProcesses; ++p)
        for (int r = 0; r < kRounds; ++r) {
            CFStringRef key = Str("P" + std::to_string(p) + "_" + std::to_string(r));
            EXPECT_EQ(Copied(key, domain), "v") << p << " " << r;
            CFRelease(key);
        }
}

TEST(CFPreferences, ExplicitFormSeesOnlyTheUsersDomain)
{
    platform::test::TempRoot root;
    CFStringRef domain = CFSTR("com.example.prefs");
    ASSERT_TRUE(root.WriteFile("/Library/Preferences/com.example.prefs.plist",
                               "<plist><dict><key>Shared</key><string>everyone</string></dict></plist>"));
    EXPECT_EQ(Copied(CFSTR("Shared"), domain, true), "everyone");
    EXPECT_EQ(Copied(CFSTR("Shared"), domain, false), "");

    CFStringRef v = Str("user");
    CFPreferencesSetValue(CFSTR("Shared"), v, domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    EXPECT_TRUE(CFPreferencesSynchronize(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    EXPECT_EQ(Copied(CFSTR("Shared"), domain, true), "user"); // the user's value comes first
    EXPECT_EQ(Copied(CFSTR("Shared"), domain, false), "user");

    // The explicit form serves one pair only, the current user on any host. The other user and the
    // named host below each log one refusal, hence the count of 2.
    platform::log::Capture log;
    EXPECT_EQ(CFPreferencesCopyValue(CFSTR("Shared"), domain, CFSTR("someone"), kCFPreferencesAnyHost), nullptr);
    EXPECT_FALSE(CFPreferencesSynchronize(domain, kCFPreferencesCurrentUser, CFSTR("host")));
    EXPECT_EQ(log.Count("only the current user on any host"), 2u);
    CFRelease(v);
}

TEST(CFPreferences, RefusedNamesAndValuesWriteNothing)
{
    platform::test::TempRoot root;
    platform::log::Capture log;
    // The names contain a slash, are empty or start with a dot; the first would lead out of the
    // preferences folder.
    for (const char* name : {"../escape", "a/b", "", ".hidden"}) {
        CFStringRef domain = Str(name);
        CFPreferencesSetAppValue(CFSTR("Key"), CFSTR("value"), domain);
        EXPECT_FALSE(CFPreferencesAppSynchronize(domain)) << name;
        CFRelease(domain);
    }
    // One message for each of the four names is the least expected; setting and synchronising may
    // both log, so the count is not exact.
    EXPECT_GE(log.Count("refused domain name"), 4u);
    EXPECT_NE(platform::fs::access("/Users/tester/Library", F_OK), 0); // nothing made anywhere

    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true);
    // A URL is not a property list type. It is refused when it is set, without waiting for a
    // synchronise, so the read below finds nothing.
    CFPreferencesSetAppValue(CFSTR("Url"), url, CFSTR("com.example.prefs"));
    EXPECT_TRUE(log.Contains("is not a property list"));
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Url"), CFSTR("com.example.prefs")), nullptr);
    CFRelease(url);
}

TEST(CFPreferences, DamagedFileIsSetAsideNotLost)
{
    platform::test::TempRoot root;
    CFStringRef domain = CFSTR("com.example.prefs");
    // Cut off inside a key, so it does not parse as a property list.
    ASSERT_TRUE(root.WriteFile(kFile, "<plist><dict><key>Broken"));
    platform::log::Capture log;
    // Reading finds the damage: the key counts as missing and the log says so, while the text on
    // disk has to survive.
    EXPECT_EQ(Copied(CFSTR("Broken"), domain), "");
    EXPECT_TRUE(log.Contains("is damaged"));
    SetText("Fresh", "yes", domain);
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));
    // The old text is kept byte for byte under the new name, and the synchronise writes a fresh
    // file in its place.
    EXPECT_EQ(root.ReadFile(std::string(kFile) + ".damaged"), "<plist><dict><key>Broken");
    EXPECT_EQ(Copied(CFSTR("Fresh"), domain), "yes");
}

// A damaged file is set aside under a name of its own (one set aside before
// is kept), and a preferences file reached through a link (a synced
// folder) is written through: the link stays, the damaged file it led to
// is set aside beside that file. Fails when the damaged file goes over
// "<file>.damaged" and when the link becomes a plain file.
TEST(CFPreferences, ADamagedFileIsKeptAsideUnderANameOfItsOwnAndALinkIsWrittenThrough)
{
    platform::test::TempRoot root;
    CFStringRef domain = CFSTR("com.example.linked");
    const std::string file = "/Users/tester/Library/Preferences/com.example.linked.plist";
    // Takes the plain ".damaged" name beside the link. It matters only in the second half, since
    // the first damaged file is set aside in /Sync.
    ASSERT_TRUE(root.WriteFile(file + ".damaged", "set aside before"));
    ASSERT_TRUE(root.WriteFile("/Sync/linked.plist", "<plist><dict><key>Broken"));
    // symlink goes straight to the system and does not know the temporary root, so both paths are
    // converted with Host.
    ASSERT_EQ(::symlink(root.Host("/Sync/linked.plist").c_str(), root.Host(file).c_str()), 0);
    platform::log::Capture log;
    SetText("Fresh", "yes", domain);
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));
    EXPECT_EQ(root.ReadFile("/Sync/linked.plist.damaged"), "<plist><dict><key>Broken");
    EXPECT_NE(root.ReadFile("/Sync/linked.plist").find("Fresh"), std::string::npos);
    struct ::stat st {};
    // lstat looks at the link itself, whereas stat would follow it and report a plain file in
    // either case.
    ASSERT_EQ(::lstat(root.Host(file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Copied(CFSTR("Fresh"), domain), "yes");

    // Damaged again, a plain file now: beside the one set aside before.
    ASSERT_EQ(::unlink(root.Host(file).c_str()), 0);
    ASSERT_TRUE(root.WriteFile(file, "<plist>cut"));
    SetText("More", "yes", domain);
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));
    EXPECT_EQ(root.ReadFile(file + ".damaged"), "set aside before");
    // The name ending in ".damaged" is taken, so this file gets a number after it and both texts
    // are kept.
    EXPECT_EQ(root.ReadFile(file + ".damaged 2"), "<plist>cut");
    EXPECT_EQ(Copied(CFSTR("More"), domain), "yes");
}

} // namespace
