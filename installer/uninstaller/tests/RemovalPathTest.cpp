/*
 * Checks the two steps that stand between a line of a removal list and a removal. ExpandHome
 * rewrites a leading "~" in place from HOME, and RemovalRefusal returns the reason a path must
 * stay, or null when it may go. Each test makes its own TempRoot with "/Users/tester" as home, so
 * the links and files it needs lie below a temporary folder.
 */
#include "installer/uninstaller/RemovalPath.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <cstdlib>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

const char* Refusal(const std::string& line)
{
    // The second argument is needed for the call but not looked at; these tests judge by the
    // returned reason alone.
    std::string path;
    return RemovalRefusal(line, path);
}

TEST(RemovalPath, LeadingTildeNamesTheHomeFolder)
{
    platform::test::TempRoot root("/Users/tester");
    // The "~" becomes "/Users/tester/", 14 characters, so "~/Library" gets a double slash. With
    // 241 more characters the result is 255 long and still fits; "~/" and 250 more would make 265
    // and is refused.
    struct Case {
        std::string line;
        bool expanded;
        std::string result;
    } cases[] = {
        {"~/Library/Preferences/x.plist", true, "/Users/tester//Library/Preferences/x.plist"},
        {"~Library", true, "/Users/tester/Library"},
        {"/Library/Talvo", true, "/Library/Talvo"},
        {"", true, ""},
        {"/Library/x~/y", false, "/Library/x~/y"},
        {"~" + std::string(241, 'q'), true, "/Users/tester/" + std::string(241, 'q')},
        {"~/" + std::string(250, 'p'), false, "~/" + std::string(250, 'p')},
    };
    for (Case c : cases) {
        const char* reason = nullptr;
        std::string line = c.line;
        EXPECT_EQ(ExpandHome(line, reason), c.expanded) << c.line;
        // A refused line must come back unchanged, which is why the failing cases expect their own
        // input.
        EXPECT_EQ(line, c.result);
        EXPECT_EQ(reason != nullptr, !c.expanded) << c.line;
    }

    ::unsetenv("HOME");
    const char* reason = nullptr;
    std::string line = "~/Library/x";
    EXPECT_FALSE(ExpandHome(line, reason));
    EXPECT_STREQ(reason, "HOME is not set");
}

TEST(RemovalPath, OnlyPathsBelowTopLevelFoldersMayBeRemoved)
{
    platform::test::TempRoot root("/Users/tester");
    // ".." is refused only as a whole path component, so "a..b" passes. Empty and "." components
    // do not count as depth: "/./Library/." is still the top-level folder.
    struct Case {
        const char* path;
        bool refused;
    } cases[] = {
        {"/Library/Audio/Plug-Ins/Components/Talvo.component", false},
        {"/Users/tester//Library/Preferences/x.plist", false},
        {"/Library/a..b", false},
        {"", true},
        {"Library/Talvo", true},
        {"~/Library/x", true},
        {"/Library/Talvo/../../etc", true},
        {"/..", true},
        {"/", true},
        {"//", true},
        {"/Library", true},
        {"/Library/", true},
        {"/./Library/.", true},
        {"/Users", true},
        {"/Users/tester", true},
        {"/Users/tester/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Refusal(c.path) != nullptr, c.refused) << '"' << c.path << '"';
}

TEST(RemovalPath, PathsThroughALinkedFolderAreRefused)
{
    platform::test::TempRoot root("/Users/tester");
    ASSERT_TRUE(root.WriteFile("/private/etc/Preferences/x.plist", "x"));
    ASSERT_TRUE(root.WriteFile("/Library/Talvo/x.plist", "x"));
    // Without the link check, the path under the home's Library would reach the plist in
    // /private/etc.
    ASSERT_EQ(::symlink(root.Host("/private/etc").c_str(), root.Host("/Users/tester/Library").c_str()), 0);
    ASSERT_EQ(::symlink(root.Host("/private/etc").c_str(), root.Host("/Library/Talvo/link").c_str()), 0);

    EXPECT_STREQ(Refusal("/Users/tester//Library/Preferences/x.plist"),
                 "a folder on the way is a symbolic link");
    // A link as the last component is allowed, since only the folders before it are checked; a
    // missing folder is no reason to refuse either.
    EXPECT_EQ(Refusal("/Library/Talvo/link"), nullptr);
    EXPECT_EQ(Refusal("/Library/Talvo/x.plist"), nullptr);
    EXPECT_EQ(Refusal("/Library/Missing/x.plist"), nullptr);
}

TEST(RemovalPath, TheHomeFolderIsComparedAsItsVolumeComparesNames)
{
    platform::test::TempRoot root("/Users/tester");
    // "/users/TESTER" is the home folder only where case is ignored; on a case-sensitive volume it
    // is another folder and may go.
    struct Case {
        const char* line;
        bool caseSensitive;
        bool refused;
    } cases[] = {
        {"/users/TESTER", false, true},
        {"/USERS/Tester/", false, true},
        {"/users/TESTER", true, false},
        {"/users/TESTER/Library", false, false},
    };
    for (const Case& c : cases) {
        platform::fs::SetCaseSensitive(c.caseSensitive);
        EXPECT_EQ(Refusal(c.line) != nullptr, c.refused) << c.line << " " << c.caseSensitive;
    }
}

} // namespace
