#include "framework/io/File.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using Morvex::IO::File;

namespace {

std::string ReadAll(const char* path)
{
    File file(path, File::kModeRead);
    std::string text(64, '\0');
    text.resize(file.Read(text.data(), text.size()));
    return text;
}

} // namespace

TEST(File, WriteEmptiesAppendAddsReadReads)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(platform::fs::MakeFolders("/Library/Application Support/Talvo"));
    const char* path = "{COMMON_APPDATA}/Talvo/log.txt";
    ASSERT_TRUE(root.WriteFile("/Library/Application Support/Talvo/log.txt", "old contents"));

    File writer(path, File::kModeWrite);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_TRUE(writer.Write("one\n", 4));
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(ReadAll(path), "one\n");

    File appender;
    ASSERT_TRUE(appender.Open(path, File::kModeAppend));
    EXPECT_TRUE(appender.Write("two\n", 4));
    EXPECT_TRUE(appender.Close());
    EXPECT_EQ(ReadAll(path), "one\ntwo\n");
    EXPECT_EQ(root.ReadFile("/Library/Application Support/Talvo/log.txt"), "one\ntwo\n");
    EXPECT_EQ(File::GetSize(path), 8u);

    // Reading refuses writes; reading a short file gives what is there.
    File reader(path, File::kModeRead);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_FALSE(reader.Write("x", 1));
    char buffer[100];
    EXPECT_EQ(reader.Read(buffer, sizeof(buffer)), 8u);
}

TEST(File, FailuresLeaveTheFileClosed)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/data/a.bin", "abc"));

    File file;
    EXPECT_FALSE(file.Open("/data/a.bin", static_cast<File::Mode>(4)));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open("/data/missing.bin", File::kModeRead));
    EXPECT_FALSE(file.Open("{FOO}/a.bin", File::kModeRead));
    EXPECT_FALSE(file.Open("/no/such/folder/a.bin", File::kModeWrite));
    EXPECT_FALSE(file.Open(("/data/" + std::string(300, 'n')).c_str(), File::kModeWrite)); // too long

    char buffer[4];
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0u);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Close());

    // A successful open after a failed one, and reopening closes the first stream.
    ASSERT_TRUE(file.Open("/data/a.bin", File::kModeRead));
    ASSERT_TRUE(file.Open("/data/a.bin", File::kModeRead));
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 3u);
}

TEST(File, SizeAndExistence)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/data/empty", ""));
    ASSERT_TRUE(root.WriteFile("/data/five", "12345"));
    EXPECT_EQ(File::GetSize("/data/missing"), 0u);
    EXPECT_EQ(File::GetSize("/data/empty"), 0u);
    EXPECT_EQ(File::GetSize("/data/five"), 5u);
    EXPECT_EQ(File::GetSize("{FOO}/five"), 0u);
    EXPECT_TRUE(File::Exists("/data/five"));
    EXPECT_TRUE(File::Exists("/data")); // folders too
    EXPECT_FALSE(File::Exists("/data/missing"));
    EXPECT_FALSE(File::Exists("{FOO}"));
}

// Every path the platform takes opens, is measured and is found: a file in
// a folder path of 1,000 bytes (the file dialogs give up to 1,024).
TEST(File, EveryPathThePlatformTakesOpens)
{
    platform::test::TempRoot root;
    std::string folder;
    for (int level = 0; level < 4; ++level)
        folder += "/" + std::string(249, char('a' + level));
    ASSERT_TRUE(platform::fs::MakeFolders(folder));
    const std::string path = folder + "/backup.tznbackup";
    ASSERT_GT(path.size(), 1000u);

    File writer(path.c_str(), File::kModeWrite);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_TRUE(writer.Write("12345", 5));
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadAll(path.c_str()), "12345");
    EXPECT_EQ(File::GetSize(path.c_str()), 5u);
    EXPECT_TRUE(File::Exists(path.c_str()));
}

// Appending to a log of this user's own: a plain file of this user with no
// other name is appended to (made when missing); a link at the name and a
// file with another name are not opened, and what they lead to keeps its
// bytes.
TEST(File, AnOwnLogIsAppendedToNeverThroughALinkOrAnotherName)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/data/victim", "victim"));
    ASSERT_EQ(::symlink(root.Host("/data/victim").c_str(), root.Host("/data/linked.txt").c_str()), 0);
    ASSERT_EQ(::link(root.Host("/data/victim").c_str(), root.Host("/data/named.txt").c_str()), 0);

    File log;
    ASSERT_TRUE(log.Open("/data/log.txt", File::kModeAppendOwn));
    EXPECT_TRUE(log.Write("one\n", 4));
    ASSERT_TRUE(log.Open("/data/log.txt", File::kModeAppendOwn));
    EXPECT_TRUE(log.Write("two\n", 4));
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(root.ReadFile("/data/log.txt"), "one\ntwo\n");
    EXPECT_FALSE(log.Open("/data/linked.txt", File::kModeAppendOwn));
    EXPECT_FALSE(log.Open("/data/named.txt", File::kModeAppendOwn));
    EXPECT_FALSE(log.Write("x", 1));
    EXPECT_EQ(root.ReadFile("/data/victim"), "victim");
}

// A file replaced whole keeps who may read and change it, whatever the umask
// of the process that replaces it: a private file stays private, a file
// others read stays readable to them.
TEST(File, AFileReplacedWholeKeepsItsMode)
{
    struct Case {
        mode_t mode;
        mode_t umask;
    } cases[] = {{0600, 022}, {0644, 077}, {0640, 002}, {0444, 022}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << "mode " << c.mode << " umask " << c.umask);
        platform::test::TempRoot root;
        ASSERT_TRUE(root.WriteFile("/Shared/doc.txt", "old"));
        ASSERT_EQ(::chmod(root.Host("/Shared/doc.txt").c_str(), c.mode), 0);
        const mode_t before = ::umask(c.umask);
        const bool replaced = File::ReplaceWhole("/Shared/doc.txt", "new text", 8);
        ::umask(before);
        EXPECT_TRUE(replaced);
        EXPECT_EQ(root.ReadFile("/Shared/doc.txt"), "new text");
        struct ::stat st {};
        ASSERT_EQ(::stat(root.Host("/Shared/doc.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    // A new file is made as any other: through the umask.
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Shared/doc.txt", "old"));
    const mode_t before = ::umask(027);
    const bool made = File::ReplaceWhole("/Shared/new.txt", "x", 1);
    ::umask(before);
    EXPECT_TRUE(made);
    struct ::stat st {};
    ASSERT_EQ(::stat(root.Host("/Shared/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
}
