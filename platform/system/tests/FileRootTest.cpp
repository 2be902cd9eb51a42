/*
 * Tests the file layer that resolves absolute macOS paths below a host folder, and the TempRoot
 * that sets it up. Each test makes a root of its own and checks what the fs calls do there, in
 * places against the host's own calls. The root's settings are process-wide, so some tests end the
 * root in an inner scope and then check that the earlier state is back.
 */
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace platform;

TEST(FileRoot, AbsolutePathsResolveBelowTheRoot)
{
    test::TempRoot root;
    EXPECT_EQ(fs::Host("/Library/Application Support/x"), root.HostPath() + "/Library/Application Support/x");
    EXPECT_EQ(fs::Host("relative/x"), "relative/x");
    EXPECT_EQ(fs::Host(fs::Host("/a")), root.HostPath() + "/a"); // not resolved twice
    EXPECT_EQ(fs::Mac(root.HostPath() + "/Users/Shared"), "/Users/Shared");
    // HOME holds the macOS form without the host folder, so a path built from it still has to go
    // through fs.
    EXPECT_STREQ(std::getenv("HOME"), "/Users/tester");
}

TEST(FileRoot, PosixCallsActBelowTheRoot)
{
    test::TempRoot root;
    ASSERT_TRUE(fs::MakeFolders("/Users/Shared/Vantrel"));
    // Only the opening needs the fs call; once open, the stream is an ordinary one for fputs and
    // fclose.
    FILE* f = fs::fopen("/Users/Shared/Vantrel/a.txt", "wb");
    ASSERT_NE(f, nullptr);
    fputs("hello", f);
    fclose(f);
    EXPECT_EQ(root.ReadFile("/Users/Shared/Vantrel/a.txt"), "hello");

    struct ::stat st {};
    EXPECT_EQ(fs::stat("/Users/Shared/Vantrel/a.txt", &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(fs::rename("/Users/Shared/Vantrel/a.txt", "/Users/Shared/b.txt"), 0);
    EXPECT_EQ(fs::access("/Users/Shared/b.txt", F_OK), 0);
    EXPECT_EQ(fs::unlink("/Users/Shared/b.txt"), 0);
    EXPECT_NE(fs::access("/Users/Shared/b.txt", F_OK), 0);
}

TEST(FileRoot, TheVolumeIgnoresCaseUnlessATestSaysOtherwise)
{
    {
        test::TempRoot root;
        EXPECT_EQ(fs::pathconf("/Users/tester", _PC_CASE_SENSITIVE), 0);
        // A missing path gives -1, which keeps it apart from the 0 of a volume that ignores case.
        EXPECT_EQ(fs::pathconf("/no/such/folder", _PC_CASE_SENSITIVE), -1);
        EXPECT_EQ(fs::pathconf("/Users/tester", _PC_NAME_MAX), ::pathconf(root.Host("/Users/tester").c_str(), _PC_NAME_MAX));
        // Nothing in this block sets it back, so the check after the block shows the destructor
        // doing so.
        fs::SetCaseSensitive(true);
        EXPECT_EQ(fs::pathconf("/Users/tester", _PC_CASE_SENSITIVE), 1);
    }
    // The root's setting ends with the root.
    EXPECT_FALSE(fs::CaseSensitive());
}

TEST(FileRoot, EachVolumeComparesNamesAsItSays)
{
    {
        test::TempRoot root;
        ASSERT_TRUE(fs::MakeFolders("/Volumes/Data/Users/tester"));
        ASSERT_TRUE(fs::MakeFolders("/Volumes/Data/Inner/x"));
        // One mount point lies inside the other, and the innermost that holds a path answers:
        // "/Volumes/Data/Inner/x" is below both and gives 0. The slash at the end of the second
        // makes no difference, nor do the doubled slash and the dot in one of the paths below.
        fs::SetVolumes({{"/Volumes/Data", true}, {"/Volumes/Data/Inner/", false}});
        struct Case {
            const char* path;
            long answer;
        } cases[] = {
            {"/", 0},
            {"/Volumes", 0},
            {"/Volumes/Data", 1}, // a mount point answers for the volume mounted there
            {"/Volumes//Data/./Users/tester", 1},
            {"/Volumes/Data/Inner", 0},
            {"/Volumes/Data/Inner/x", 0},
            {"/Volumes/Data/Missing", -1},
        };
        for (const Case& c : cases)
            EXPECT_EQ(fs::pathconf(c.path, _PC_CASE_SENSITIVE), c.answer) << c.path;
        // Changes the root's own volume alone: "/Volumes" goes from 0 to 1, while the inner volume
        // keeps the 0 of its entry.
        fs::SetCaseSensitive(true);
        EXPECT_EQ(fs::pathconf("/Volumes", _PC_CASE_SENSITIVE), 1);
        EXPECT_EQ(fs::pathconf("/Volumes/Data/Inner", _PC_CASE_SENSITIVE), 0);
        {
            // A fresh root has no other volume; the outer root's come back.
            test::TempRoot inner;
            EXPECT_TRUE(fs::Volumes().empty());
        }
        EXPECT_EQ(fs::Volumes().size(), 2u);
    }
    EXPECT_TRUE(fs::Volumes().empty());
}

TEST(FileRoot, ATemporaryRootMakesFilesWritableByTheirOwnerAlone)
{
    // The mask can only be read by setting it, so this call fetches the user's value for the last
    // line.
    const mode_t before = ::umask(0);
    ::umask(002); // a user whose own group may write what they make
    {
        test::TempRoot root;
        ASSERT_TRUE(root.WriteFile("/Applications/Tool.app/Contents/tool", "x"));
        struct ::stat st {};
        ASSERT_EQ(fs::stat("/Applications/Tool.app", &st), 0);
        // 0777 without the bits of 022 is 0755; under the mask of 002 set above it would be 0775.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(fs::stat("/Applications/Tool.app/Contents/tool", &st), 0);
        EXPECT_EQ(st.st_mode & 022, 0u);
    }
    // umask returns the value it replaces, so this one call restores the user's mask and checks
    // that the root had put 002 back.
    EXPECT_EQ(::umask(before), 002u);
}

// A macOS path has the host's room less the root's (a longer one cannot be
// reached below the root); a rename that never replaces refuses a taken
// name and leaves both files.
TEST(FileRoot, APathHasTheHostsRoomLessTheRootsAndARenameCanRefuseToReplace)
{
    test::TempRoot root;
    const long host = ::pathconf(root.Host("/Users").c_str(), _PC_PATH_MAX);
    ASSERT_GT(host, 0);
    // With a host limit of 4096 and a root path of 22 bytes, 4074 are left.
    EXPECT_EQ(fs::pathconf("/Users", _PC_PATH_MAX), host - long(root.HostPath().size()));
    ASSERT_TRUE(root.WriteFile("/a.txt", "a"));
    ASSERT_TRUE(root.WriteFile("/b.txt", "b"));
    EXPECT_EQ(fs::renameExclusive("/a.txt", "/b.txt"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(root.ReadFile("/b.txt"), "b");
    EXPECT_EQ(fs::renameExclusive("/a.txt", "/c.txt"), 0);
    EXPECT_EQ(root.ReadFile("/c.txt"), "a");
    // "/b.txt" is still there from the refused rename, so the link meets a taken name too.
    EXPECT_EQ(fs::link("/c.txt", "/b.txt"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fs::link("/c.txt", "/d.txt"), 0);
    EXPECT_EQ(root.ReadFile("/d.txt"), "a");
}
