// A kernel extension bundle that cannot serve is refused whole, with the
// reason logged: no bundle, no personalities, an executable that does not
// load, a personality naming a class the executable does not provide.
#include "cmake/BuildPaths.h"
#include "platform/iokit/user/KextLoad.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The path as the loader sees it. The test places files there through the temporary root.
constexpr char kBundle[] = "/System/Library/Extensions/Test.kext";

// The argument is spliced in as raw XML inside the top dictionary, so it must be whole key and
// value pairs. An empty string gives a well-formed plist that has no personalities.
std::string InfoPlist(const std::string& personalities)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleExecutable</key><string>Test</string>\n" +
           personalities + "</dict>\n</plist>\n";
}

// Only the class name varies, so a case can differ from another in that alone.
std::string Personality(const char* className)
{
    return std::string("<key>IOKitPersonalities</key><dict><key>Test</key><dict>"
                       "<key>IOClass</key><string>") +
           className + "</string><key>IOProviderClass</key><string>IOResources</string></dict></dict>\n";
}

TEST(KextLoadTest, ABundleThatCannotServeIsRefusedWithItsReason)
{
    struct Case {
        const char* name;
        const char* infoPlist; // null: no bundle at all
        bool withExecutable;
        const char* logged;
    };
    // The cases keep only pointers into these strings, so the strings must outlive the table.
    const std::string none = InfoPlist("");
    const std::string unknown = InfoPlist(Personality("NoSuchDriverClass"));
    // Names a class that does exist, so the missing executable is the only fault in its case.
    const std::string known = InfoPlist(Personality("OSObject"));
    const Case cases[] = {
        {"no bundle", nullptr, false, "no such bundle"},
        {"no personalities", none.c_str(), true, "no personalities"},
        {"no executable", known.c_str(), false, "does not load"},
        {"unknown class", unknown.c_str(), true, "names a class the executable does not provide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each pass keeps one case's files from satisfying the next.
        platform::test::TempRoot root;
        if (c.infoPlist) {
            ASSERT_TRUE(root.WriteFile(std::string(kBundle) + "/Contents/Info.plist", c.infoPlist));
        }
        if (c.withExecutable) {
            std::filesystem::create_directories(root.Host(std::string(kBundle) + "/Contents/MacOS"));
            // The copy takes the name given by CFBundleExecutable. Its directory has to be created
            // first, because copy_file does not make parent directories.
            std::filesystem::copy_file(TALVO_LOADABLE_PROBE, root.Host(std::string(kBundle) + "/Contents/MacOS/Test"));
        }
        // Capturing starts after the setup, so the expected reason has to come from the load
        // itself.
        platform::log::Capture log;
        EXPECT_FALSE(platform::iokit::LoadKernelExtension(kBundle));
        EXPECT_TRUE(log.Contains(c.logged));
    }
}

} // namespace
