#include "controlcenter/app/ErrorLog.h"
#include "device/registry/TalvoDeviceManager.h"
#include "platform/system/HostClock.h"
#include "platform/system/WallClock.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Read(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ErrorLog, WithoutDevicesHoldsTheHeadingsAndEveryBootLine)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Users/tester/Desktop/.localized", "")); // the user's desktop exists
    platform::clock::ScopedVirtual clock;
    // 7 March 2026, 13:05:30 UTC: 14:05 in the system's zone.
    platform::wallclock::ScopedDate date(1772888730, "CET-1");
    TalvoDeviceManager manager;
    std::vector<std::string> boot{"Boot state 0\n", "Looking for Talvo ZN..."};
    for (int i = 0; i < 600; ++i)
        boot.push_back("line " + std::to_string(i));

    const std::string path = CErrorLog::Dump(manager, boot);
    EXPECT_EQ(path, "/Users/tester/Desktop/TCC error log 07-03 14-05.txt");
    std::string expected = "--- TDVM Info ---\n0 devices known to TDVM\nDevice Dump:\n--- Bootup Log ---\n"
                           "Boot state 0\n\nLooking for Talvo ZN...\n";
    for (int i = 0; i < 600; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(Read(root.Host(path)), expected);
}

// An earlier log of the same minute (the name has no year) is kept, and a
// link planted at a log's name is never written through: each dump is a
// new file under the next free name. Fails when the log is opened for
// writing on its name (replacing the earlier one, writing through the
// link).
TEST(ErrorLog, AnEarlierLogOrALinkAtItsNameIsNeverWrittenOver)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Users/tester/Desktop/.localized", ""));
    ASSERT_TRUE(root.WriteFile("/Users/tester/victim.txt", "victim"));
    const std::string desktop = "/Users/tester/Desktop/TCC error log 07-03 14-05";
    ASSERT_EQ(::symlink(root.Host("/Users/tester/victim.txt").c_str(), root.Host(desktop + " 2.txt").c_str()), 0);
    platform::clock::ScopedVirtual clock;
    platform::wallclock::ScopedDate date(1772888730, "CET-1");
    TalvoDeviceManager manager;
    const std::string empty = "--- TDVM Info ---\n0 devices known to TDVM\nDevice Dump:\n--- Bootup Log ---\n";

    EXPECT_EQ(CErrorLog::Dump(manager, {"first"}), desktop + ".txt");
    EXPECT_EQ(CErrorLog::Dump(manager, {"second"}), desktop + " 3.txt");
    EXPECT_EQ(Read(root.Host(desktop + ".txt")), empty + "first\n");
    EXPECT_EQ(Read(root.Host(desktop + " 3.txt")), empty + "second\n");
    EXPECT_EQ(Read(root.Host("/Users/tester/victim.txt")), "victim");
    struct ::stat st {};
    ASSERT_EQ(::lstat(root.Host(desktop + " 2.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The answer names a file only when the log was written whole: without a
// desktop folder no file can be created, and no path is answered.
TEST(ErrorLog, AFileThatCannotBeCreatedIsNoLogAndNoPathIsAnswered)
{
    platform::test::TempRoot root; // no desktop
    platform::clock::ScopedVirtual clock;
    platform::wallclock::ScopedDate date(1772888730, "CET-1");
    TalvoDeviceManager manager;
    EXPECT_EQ(CErrorLog::Dump(manager, {"Boot state 0\n"}), "");
    EXPECT_FALSE(std::ifstream(root.Host("/Users/tester/Desktop/TCC error log 07-03 14-05.txt")).good());
}

} // namespace
