#include "framework/resources/Resource.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using Morvex::IO::Resource;

// A temporary bundle standing in for the one that holds the code.
class BundleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.WriteFile(kBundle + "/Contents/Resources/editor.xml", kEditor);
        root.WriteFile(kBundle + "/Contents/Resources/knob.png", "\x89PNG....");
        root.WriteFile(kBundle + "/Contents/Resources/photo.jpg", "\xFF\xD8\xFF");
        root.WriteFile(kBundle + "/Contents/Resources/empty.txt", "");
        root.WriteFile("/Library/secret.txt", "not a resource");
        thisBundle = std::make_unique<Morvex::IO::test::ScopedThisBundle>(kBundle);
    }
    void TearDown() override { thisBundle.reset(); }

    const std::string kBundle = "/Library/Application Support/Morvex Music/Talvo Control.bundle";
    const std::string kEditor = "<editor name=\"ZN\"/>\n";
    platform::test::TempRoot root;
    std::unique_ptr<Morvex::IO::test::ScopedThisBundle> thisBundle;
};

TEST_F(BundleFixture, ReadsFilesAndOnlyFindsPictures)
{
    struct Case {
        const char* type; // null: one-text constructor
        const char* name;
        bool open;
        bool read;
        const char* content;
    } cases[] = {
        {nullptr, "XML/editor.xml", true, true, "<editor name=\"ZN\"/>\n"},
        {nullptr, "editor.xml", true, true, "<editor name=\"ZN\"/>\n"},
        {"XML", "editor.xml", true, true, "<editor name=\"ZN\"/>\n"},
        {"PNG", "knob.png", true, false, nullptr},
        {"jpg", "photo.jpg", true, false, nullptr},
        {"TXT", "empty.txt", true, true, ""},
        {"XML", "missing.xml", false, false, nullptr},
        {"TXT", "../../../../secret.txt", false, false, nullptr},
    };
    for (const auto& c : cases) {
        platform::log::Capture log;
        Resource r = c.type ? Resource(c.type, c.name) : Resource(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.IsOpen(), c.open);
        EXPECT_EQ(r.GetMemory() != nullptr, c.read);
        EXPECT_EQ(r.GetMemoryPtr() != nullptr, c.read);
        if (c.read)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(r.GetMemory()), r.GetMemorySize()), c.content);
        else
            EXPECT_EQ(r.GetMemorySize(), 0u);
        if (!c.open) {
            EXPECT_STREQ(r.GetResourcePath(), "");
            continue;
        }
        const char* leaf = std::strrchr(c.name, '/') ? std::strrchr(c.name, '/') + 1 : c.name;
        EXPECT_EQ(std::string(r.GetResourcePath()), kBundle + "/Contents/Resources/" + leaf);
        ASSERT_NE(r.GetResourceURL(), nullptr);
        CFStringRef urlPath = CFURLCopyFileSystemPath(r.GetResourceURL(), kCFURLPOSIXPathStyle);
        char text[512];
        EXPECT_TRUE(CFStringGetCString(urlPath, text, sizeof text, kCFStringEncodingUTF8));
        EXPECT_STREQ(text, r.GetResourcePath());
        CFRelease(urlPath);
    }
}

TEST_F(BundleFixture, NameClimbingOutOfTheFolderIsLogged)
{
    platform::log::Capture log;
    Resource r("TXT", "../../../secret.txt");
    EXPECT_FALSE(r.IsOpen());
    EXPECT_TRUE(log.Contains("outside the resource folder"));
}

TEST_F(BundleFixture, LongTypeIsCutAndStillDecidesTheReading)
{
    // Cut to 63 characters, "PNG..." is no picture type: the file is read.
    std::string text = "PNG" + std::string(100, 'T') + "/knob.png";
    Resource r(text.c_str());
    EXPECT_TRUE(r.IsOpen());
    EXPECT_NE(r.GetMemory(), nullptr);
    EXPECT_EQ(r.GetMemorySize(), 8u);
}

// A bundle in a long folder path (the system takes paths of 1,024 bytes and
// more) finds its resources, and a name is looked up whole: cut to a
// shorter name, it answered with that other file.
TEST(Resource, ABundleInALongFolderFindsEachResourceByItsWholeName)
{
    const std::string tail = "/Contents/Resources/editor.xml";
    // Bundle folders whose resource paths end at 511 bytes (the shorter name
    // fits, the longer one was cut to it), 600 and 1,000 bytes.
    for (size_t pathLength : {size_t(511), size_t(600), size_t(1000)}) {
        SCOPED_TRACE(pathLength);
        const std::string leaf = "/Talvo Control.bundle";
        // Folders of at most 149 characters each.
        std::string folders(pathLength - leaf.size() - tail.size(), 'f');
        for (size_t i = 0; i + 1 < folders.size(); i += 150)
            folders[i] = '/';
        const std::string bundle = folders + leaf;
        ASSERT_EQ(bundle.size() + tail.size(), pathLength);
        platform::test::TempRoot root;
        ASSERT_TRUE(root.WriteFile(bundle + tail, "<editor/>"));
        Morvex::IO::test::ScopedThisBundle thisBundle(bundle);

        Resource editor("TXT", "editor.xml");
        ASSERT_TRUE(editor.IsOpen());
        EXPECT_EQ(std::string(editor.GetResourcePath()), bundle + tail);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(editor.GetMemory()), editor.GetMemorySize()), "<editor/>");
        Resource missing("TXT", "editor.xml.old");
        EXPECT_FALSE(missing.IsOpen());
        EXPECT_STREQ(missing.GetResourcePath(), "");
    }
}

TEST(Resource, NothingIsFoundWithoutABundle)
{
    // Without a bundle nothing is found, whatever the text.
    CFBundleRef saved = Morvex::IO::gThisBundle;
    Morvex::IO::gThisBundle = nullptr;
    std::string text = std::string(100, 'T') + "/x.xml";
    Resource r(text.c_str());
    EXPECT_FALSE(r.IsOpen());
    Morvex::IO::gThisBundle = saved;
}

} // namespace
