/*
 * Checks the expansion of folder keys through Native, which turns a refusal into a text that a
 * table can compare. A temporary root comes first in each test because the folders below home
 * depend on the HOME it sets. The cases then cover the key table, the exact size limit, a missing
 * or overlong HOME, and the Directory made from a path.
 */
#include "framework/io/Directory.h"
#include "framework/io/Path.h"
#include "platform/system/testing/TempRoot.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using Morvex::IO::Path;

namespace {

// The native path of path, or "<false>" when it cannot be converted.
std::string Native(const char* path, std::size_t size = 512)
{
    // size is what the conversion is told, not what the array holds, so a case may pass at most
    // 512.
    char buffer[512];
    return Path::ConvertToNativePath(buffer, path, size) ? std::string(buffer) : "<false>";
}

} // namespace

TEST(Path, ExpandsEveryKeyInAnyCase)
{
    platform::test::TempRoot root; // HOME=/Users/tester
    struct Case {
        const char* path;
        const char* native;
    } cases[] = {
        {"{DOCUMENTS}/a", "/Users/tester/Documents/a"},
        {"{DESKTOP}/a", "/Users/tester/Desktop/a"},
        {"{APPDATA}/a", "/Users/tester/Library/Application Support/a"},
        {"{COMMON_APPDATA}/x", "/Library/Application Support//x"},
        {"{common_appdata}/x", "/Library/Application Support//x"},
        {"{COMMON_DOCUMENTS}/a", "/Users/Shared/Documents//a"},
        {"{Programs}/Utilities", "/Applications/Utilities"},
        {"{system}", "/System/Library"},
        {"/tmp/{DESKTOP}", "/tmp/{DESKTOP}"}, // a key only opens at the start
        {"plain/relative", "plain/relative"},
        {"{FOO}/x", "<false>"},
        {"{COMMON_APPDATA", "<false>"},
        {"{}/x", "<false>"},
        {"", "<false>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Native(c.path), c.native) << c.path;
}

TEST(Path, ResultMustFitTheDestination)
{
    platform::test::TempRoot root;
    // /Applications takes 13 characters and fits in 20; it is the 19 characters after the key that
    // no longer do.
    EXPECT_EQ(Native("{PROGRAMS}/Utilities/Terminal", 20), "<false>");
    EXPECT_EQ(Native("{PROGRAMS}/Utilities/Terminal", 32), "<false>"); // 32 characters + terminator
    EXPECT_EQ(Native("{PROGRAMS}/Utilities/Terminal", 33), "/Applications/Utilities/Terminal");
    EXPECT_EQ(Native("{COMMON_APPDATA}", 10), "<false>"); // the folder alone does not fit
    EXPECT_EQ(Native("/abc", 4), "<false>");
    EXPECT_EQ(Native("/abc", 5), "/abc");
}

TEST(Path, HomeFoldersNeedHome)
{
    platform::test::TempRoot root;
    ::unsetenv("HOME");
    EXPECT_EQ(Native("{DESKTOP}/a"), "<false>");
    EXPECT_EQ(Native("{PROGRAMS}/a"), "/Applications/a");
    ::setenv("HOME", std::string(600, 'h').c_str(), 1);
    // 600 characters of home and 10 of /Documents make 610, past the 512 bytes given.
    EXPECT_EQ(Native("{DOCUMENTS}"), "<false>"); // longer than the destination
}

TEST(Path, GetDirectoryExpandsTheKey)
{
    platform::test::TempRoot root;
    std::unique_ptr<Morvex::IO::Directory> dir(Path::GetDirectory("{APPDATA}/Talvo"));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->GetPath(), "/Users/tester/Library/Application Support/Talvo");
    // A null result leaves nothing to delete, so no owner is needed here.
    EXPECT_EQ(Path::GetDirectory("{NOPE}/x"), nullptr);
}
