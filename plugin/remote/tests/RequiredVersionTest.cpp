// The required firmware version: the plug-in core's Info.plist names it,
// else the version the core was built for.
#include "plugin/remote/RequiredVersion.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Makes a bundle with the given Info.plist entries the main bundle.
class CoreBundle {
public:
    // `entries` is spliced into the plist's dict as raw XML, so a caller passes whole key and
    // value pairs; with none, the identifier stands alone.
    CoreBundle(platform::test::TempRoot& root, const std::string& identifier, const std::string& entries)
    {
        // Numbers the paths Core1.bundle, Core2.bundle and so on: the cases share one root, and
        // none may meet an earlier one's Info.plist.
        static int count = 0;
        const std::string path = "/Library/Core" + std::to_string(++count) + ".bundle";
        // EXPECT, since gtest's fatal ASSERT macros return from the function and so can't be used
        // in a constructor.
        EXPECT_TRUE(root.WriteFile(path + "/Contents/Info.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>CFBundleIdentifier</key><string>" +
                                       identifier + "</string>" + entries + "</dict></plist>\n"));
        platform::cf::SetMainBundlePath(path);
    }
    // Runs at the end of each loop pass, so no case's path outlives it.
    ~CoreBundle() { platform::cf::SetMainBundlePath(""); }
};

TEST(RequiredVersion, InfoPlistTextElseTheBuiltInVersion)
{
    struct Case {
        const char* what;
        std::string identifier;
        std::string entries;
        std::string expected;
    };
    const Case cases[] = {
        {"named", kTalvoPlugInBundleIdentifier, "<key>ZNOSVersion</key><string>5.2.0.11</string>", "5.2.0.11"},
        {"no key", kTalvoPlugInBundleIdentifier, "", "5.1.7.00"},
        {"not a text", kTalvoPlugInBundleIdentifier, "<key>ZNOSVersion</key><integer>5</integer>", "5.1.7.00"},
        {"255 bytes", kTalvoPlugInBundleIdentifier,
         "<key>ZNOSVersion</key><string>" + std::string(255, '7') + "</string>", std::string(255, '7')},
        {"too long", kTalvoPlugInBundleIdentifier, "<key>ZNOSVersion</key><string>" + std::string(256, '7') + "</string>",
         "5.1.7.00"},
        {"other bundle", "com.example.other", "<key>ZNOSVersion</key><string>9.9.9.99</string>", "5.1.7.00"},
    };
    platform::test::TempRoot root;
    for (const Case& c : cases) {
        CoreBundle bundle(root, c.identifier, c.entries);
        EXPECT_EQ(c.expected, requiredFirmwareVersion()) << c.what;
    }
}

} // namespace
