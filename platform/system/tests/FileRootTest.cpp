#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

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
    EXPECT_STREQ(std::getenv("HOME"), "/Users/tester");
}

TEST(FileRoot, PosixCallsActBelowTheRoot)
{
    test::TempRoot root;
    ASSERT_TRUE(fs::MakeFolders("/Users/Shared/Vantrel"));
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
        EXPECT_EQ(fs::pathconf("/no/such/folder", _PC_CASE_SENSITIVE), -1);
        EXPECT_EQ(fs::pathconf("/Users/tester", _PC_NAME_MAX), ::pathconf(root.Host("/Users/tester").c_str(), _PC_NAME_MAX));
        fs::SetCaseSensitive(true);
        EXPECT_EQ(fs::pathconf("/Users/tester", _PC_CASE_SENSITIVE), 1);
    }
    // The root's setting ends with the root.
    EXPECT_FALSE(fs::CaseSensitive());
}
