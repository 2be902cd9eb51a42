#include "framework/io/Directory.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using Morvex::IO::Directory;
using Morvex::IO::DirectoryEntry;
using Morvex::IO::File;

namespace {

// A temporary tree: /tree/a/b/c.bin, /tree/a/x.txt, /tree/.hidden, /tree/top.bin
class DirectoryTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile("/tree/a/b/c.bin", "c"));
        ASSERT_TRUE(root.WriteFile("/tree/a/x.txt", "x"));
        ASSERT_TRUE(root.WriteFile("/tree/.hidden", "h"));
        ASSERT_TRUE(root.WriteFile("/tree/top.bin", "t"));
    }

    static std::vector<std::string> Names(const std::vector<DirectoryEntry>& entries)
    {
        std::vector<std::string> names;
        for (const DirectoryEntry& e : entries)
            names.push_back(e.mName);
        std::sort(names.begin(), names.end());
        return names;
    }

    platform::test::TempRoot root;
};

bool IsFolder(const char* macPath)
{
    struct ::stat st {};
    return platform::fs::stat(macPath, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST_F(DirectoryTree, EnterAndLeave)
{
    struct Case {
        const char* enter;
        bool result;
        const char* path;
    } cases[] = {
        {"a/missing/b", true, "/tree/a/b"},
        {"a/b/../b", true, "/tree/a/b"},
        {"./a", true, "/tree/a"},
        {"missing", false, "/tree"},
        {"top.bin", true, "/tree/top.bin"}, // a file can be entered like a folder
        {"a//b/", true, "/tree/a/b"},
        {"", false, "/tree"},
    };
    for (const Case& c : cases) {
        Directory dir("/tree");
        EXPECT_EQ(dir.Enter(c.enter), c.result) << c.enter;
        EXPECT_EQ(dir.GetPath(), c.path) << c.enter;
    }

    Directory dir("/tree");
    EXPECT_TRUE(dir.Leave());
    EXPECT_EQ(dir.GetPath(), "");
    EXPECT_FALSE(dir.Leave()); // no '/' left: unchanged
    EXPECT_EQ(dir.GetPath(), "");

    Directory relative("tree");
    EXPECT_FALSE(relative.Enter(".."));
    EXPECT_EQ(relative.GetPath(), "tree");
}

TEST_F(DirectoryTree, ListsEntriesByFilter)
{
    Directory dir("/tree");
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(dir.GetContent(entries, "*.*"));
    EXPECT_EQ(Names(entries), (std::vector<std::string> {".", "..", ".hidden", "a", "top.bin"}));
    for (const DirectoryEntry& e : entries) {
        EXPECT_TRUE(e.mExamined);
        EXPECT_FALSE(e.mNotExamined);
        EXPECT_EQ(e.mHidden, e.mName[0] == '.') << e.mName;
    }

    struct Case {
        const char* filter;
        std::vector<std::string> names;
    } cases[] = {
        {"*.bin", {"top.bin"}},
        {"*.txt", {}},
        {"*", {".", "..", ".hidden", "a", "top.bin"}},
        {"*den", {".hidden"}},
    };
    for (const Case& c : cases) {
        std::vector<DirectoryEntry> found;
        ASSERT_TRUE(dir.GetContent(found, c.filter));
        EXPECT_EQ(Names(found), c.names) << c.filter;
    }

    // Appends rather than clears; a missing folder or a key path cannot be listed.
    ASSERT_TRUE(dir.Enter("a/b"));
    ASSERT_TRUE(dir.GetContent(entries, "*.bin"));
    EXPECT_EQ(entries.back().mName, "c.bin");
    EXPECT_FALSE(Directory("/tree/missing").GetContent(entries, "*.*"));
    EXPECT_FALSE(Directory("{COMMON_APPDATA}").GetContent(entries, "*.*"));
}

TEST_F(DirectoryTree, FilesInTheCurrentFolder)
{
    Directory dir("/tree/a");
    EXPECT_TRUE(dir.Exists("x.txt"));
    EXPECT_TRUE(dir.Exists("b"));
    EXPECT_FALSE(dir.Exists("missing"));

    std::unique_ptr<File> file(dir.GetFile("new.txt", File::kModeWrite));
    ASSERT_TRUE(file->IsOpen());
    EXPECT_TRUE(file->Write("new", 3));
    file.reset();
    EXPECT_EQ(root.ReadFile("/tree/a/new.txt"), "new");

    std::unique_ptr<File> missing(dir.GetFile("nothing.txt", File::kModeRead));
    ASSERT_NE(missing, nullptr); // the caller owns it even when it did not open
    EXPECT_FALSE(missing->IsOpen());

    EXPECT_TRUE(dir.DeleteFile("new.txt"));
    EXPECT_FALSE(dir.Exists("new.txt"));
    EXPECT_FALSE(dir.DeleteFile("new.txt"));
}

TEST(Directory, CreatesNestedPaths)
{
    platform::test::TempRoot root;
    EXPECT_TRUE(Directory::Create("{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/"));
    EXPECT_TRUE(IsFolder("/Library/Application Support/Morvex Music/Talvo ZN/Common"));

    // Everything exists already: true, nothing new.
    EXPECT_TRUE(Directory::Create("{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/"));
    EXPECT_TRUE(Directory::Create("/Library"));

    EXPECT_TRUE(Directory::Create("{DOCUMENTS}/Talvo/Backups"));
    EXPECT_TRUE(IsFolder("/Users/tester/Documents/Talvo/Backups"));

    EXPECT_FALSE(Directory::Create("{FOO}/x"));
    ASSERT_TRUE(root.WriteFile("/blocked/file", "f"));
    EXPECT_FALSE(Directory::Create("/blocked/file/below")); // a file stands in the way
    EXPECT_FALSE(Directory::Create("/blocked/file"));       // a file stands where the folder belongs
    EXPECT_FALSE(IsFolder("/blocked/file"));
}

// Paths are joined whole, up to the platform's longest: a name below a long
// folder is found, entered, listed, removed and made as itself, and a name
// that is not there is not taken for a shorter one that is.
TEST(Directory, LongPathsAnswerForThemselves)
{
    platform::test::TempRoot root;
    // 251: the path of "abX" cut at 254 bytes would name "ab"; 506: listed
    // entries pass 511 bytes; 1,000: a path the file dialogs give.
    for (size_t length : {251u, 506u, 1000u}) {
        SCOPED_TRACE(length);
        const std::string folder = root.MakeFolderOfLength(length, "/deep" + std::to_string(length));
        const std::string name = "a name of thirty bytes, nearly";
        ASSERT_TRUE(root.WriteFile(folder + "/ab", "a"));
        ASSERT_TRUE(root.WriteFile(folder + "/" + name, "b"));
        Directory dir(folder);
        EXPECT_FALSE(dir.Exists("abX"));
        EXPECT_TRUE(dir.Exists(name.c_str()));
        Directory entering(folder);
        EXPECT_FALSE(entering.Enter("abX"));
        EXPECT_EQ(entering.GetPath(), folder);
        std::vector<DirectoryEntry> entries;
        ASSERT_TRUE(dir.GetContent(entries, "*"));
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.mName == name; }));
        EXPECT_TRUE(dir.DeleteFile(name.c_str()));
        EXPECT_FALSE(dir.Exists(name.c_str()));
        EXPECT_TRUE(Directory::Create((folder + "/made/below").c_str()));
        EXPECT_TRUE(IsFolder((folder + "/made/below").c_str()));
    }
}
