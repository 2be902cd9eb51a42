/*
 * Checks how the plug-in finds the folder of its own bundle: the product number selects an
 * identifier, the loaded bundle with that identifier gives a path, and the path is cut to folder
 * text. One test feeds plain strings to the cutting step, the other loads a real library from a
 * bundle built in a temporary root.
 */
#include "cmake/BuildPaths.h"
#include "plugin/shell/PlugInBundle.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <iterator>

namespace {

TEST(PlugInBundle, FolderTextEndsAfterTheLastSlashPlusOne)
{
    struct Row {
        std::string text;
        std::string folder;
    };
    // The text is kept up to its last slash and one more slash is added, so "/Library/A/x" gives
    // "/Library/A//", and a text without a slash leaves just "/". The long row has 1104
    // characters, and its closing slash lies beyond the length that is looked at, so the cut falls
    // after "/b/".
    const Row rows[] = {
        {"/Library/A/Talvo Control.bundle/", "/Library/A/Talvo Control.bundle//"},
        {"/Library/A/Talvo Control.bundle", "/Library/A//"},
        {"", "/"},
        {"no slash", "/"},
        {std::string(1000, 'a') + "/b/" + std::string(100, 'c') + "/", std::string(1000, 'a') + "/b//"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bundleFolderText(row.text), row.folder) << row.text.size();
    }
    EXPECT_STREQ(plugInBundleIdentifier(1), kTalvoPlugInMirelBundleIdentifier);
    EXPECT_STREQ(plugInBundleIdentifier(0), kTalvoPlugInBundleIdentifier);
    EXPECT_STREQ(plugInBundleIdentifier(2), kTalvoPlugInBundleIdentifier);
}

TEST(PlugInBundle, LoadedCoreFindsItsBundleByIdentifier)
{
    platform::test::TempRoot root;
    const std::string bundle = "/Library/Application Support/Morvex Music/Talvo ZN/Common/Talvo Control.bundle";
    ASSERT_TRUE(root.WriteFile(bundle + "/Contents/Info.plist",
                               std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                           "<key>CFBundleIdentifier</key><string>") +
                                   kTalvoPlugInBundleIdentifier + "</string></dict></plist>\n"));
    std::ifstream source(TALVO_CF_BUNDLE_PROBE, std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(root.WriteFile(bundle + "/Contents/MacOS/Talvo Control", code));
    // dlopen needs the real path on disk, which Host() supplies; the lookup below is still
    // expected to return the path as seen inside the root.
    void* handle = dlopen(root.Host(bundle + "/Contents/MacOS/Talvo Control").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();

    EXPECT_EQ(findPlugInBundleFolder(0), bundle + "//");
    // Product 1's identifier is not this bundle's: the core's own bundle.
    const std::string fallback = findPlugInBundleFolder(1);
    EXPECT_NE(fallback, bundle + "//");
    EXPECT_EQ(fallback.substr(fallback.size() - 2), "//");
    dlclose(handle);
}

} // namespace
