/*
 * Checks how issue files are named and what is written into them. A name and a local time become a
 * file name of limited length, and the registered blocks are then written one after another behind
 * a RIFF header. The block registry is shared between tests, so the fixture empties it after each
 * one. Files go into a temporary root that stands in for the user's folders.
 */
#include "plugin/shell/IssueBlocks.h"
#include "plugin/shell/IssueFile.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Morvex::Issues;

// Builds the time from local calendar fields, so the expected names hold in any time zone.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    // The structure counts years from 1900 and months from 0, so December 2026 is stored as 126
    // and 11.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The limit is 256 characters and cuts the finished name: 250 letters leave room for " 2026-"
// only, and the extension is lost. A ".." path component gives an empty name, but dots inside a
// component, as in "a..b", are kept.
TEST(IssueFileName, NameBlankTimeAndExtensionWithinTheLimit)
{
    const std::time_t when = LocalTime(2026, 12, 10, 10, 5, 7);
    const std::string a250(250, 'a');
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"{DESKTOP}/Talvo ZN System Profile", "{DESKTOP}/Talvo ZN System Profile 2026-12-10 10-05-07.issue"},
        {"Crash: sync", "Crash- sync 2026-12-10 10-05-07.issue"},
        {a250, a250 + " 2026-"},
        {std::string(300, 'b'), std::string(256, 'b')},
        {"{DESKTOP}/../../Library/x", ""},
        {"..", ""},
        {"{DESKTOP}/a..b", "{DESKTOP}/a..b 2026-12-10 10-05-07.issue"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IssueFileName(c.name.c_str(), when), c.expected) << c.name;
    EXPECT_EQ(IssueFileName(nullptr, when), "");
}

// Blocks registered by one test, unregistered afterwards.
class IssueFileTest : public ::testing::Test {
protected:
    // Writing a file creates the desktop folder, which must exist before an issue file can be put
    // there.
    void SetUp() override { root.WriteFile("/Users/tester/Desktop/.keep", ""); }
    // Handlers are locals of a test body, so their registrations must not outlast the test. Keys
    // that a test never registered are ignored.
    void TearDown() override
    {
        for (int32_t key : {FourCC("Snfo"), FourCC("Hndl"), FourCC("Empt")})
            UnregisterBlock(key);
    }
    // The only issue file on the desktop, read whole.
    std::string ReadIssueFile() const
    {
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator(root.Host("/Users/tester/Desktop")))
            if (entry.path().extension() == ".issue") {
                EXPECT_TRUE(found.empty()) << "one issue file";
                found = root.ReadFile("/Users/tester/Desktop/" + entry.path().filename().string());
            }
        return found;
    }
    platform::test::TempRoot root;
};

struct Handler {
    std::string data;
    int calls = 0;
    // The block's user pointer leads back to the Handler. The data handed out points into its
    // string, so the object must stay alive and unchanged while the data is in use.
    static void Give(int32_t key, const char* name, void* user, const void** data, uint32_t* size)
    {
        auto* self = static_cast<Handler*>(user);
        ++self->calls;
        EXPECT_EQ(key, FourCC("Hndl"));
        EXPECT_STREQ(name, "Handler");
        *data = self->data.empty() ? nullptr : self->data.data();
        *size = uint32_t(self->data.size());
    }
};

TEST_F(IssueFileTest, BlocksInListOrderBehindTheRiffHeader)
{
    const unsigned char info[16] = {0x10, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    Handler handler{"abc"};
    Handler empty{};
    // Registered before "Snfo", yet expected after it in the file, so list order is not
    // registration order.
    RegisterHandlerBlock(FourCC("Hndl"), "Handler", &Handler::Give, &handler);
    RegisterMemoryBlock(FourCC("Snfo"), "Info", info, sizeof info);
    // A block without a handler function is still written, as a key with size 0.
    RegisterHandlerBlock(FourCC("Empt"), "Handler", nullptr, &empty);
    UnregisterBlock(FourCC("None")); // not registered: nothing happens
    ASSERT_EQ(RegisteredBlocks().size(), 3u);

    ASSERT_TRUE(CreateIssueFile("{DESKTOP}/Talvo ZN System Profile"));
    // Sizes are stored low byte first. The total 0x2b is 43: three 8-byte block headers plus 16
    // and 3 bytes of data. No padding follows the odd-sized "abc". The explicit lengths keep the
    // zero bytes in the strings.
    const std::string expected = std::string("RIFF") + std::string("\x2b\0\0\0", 4) + // 24 + 11 + 8
                                 "Snfo" + std::string("\x10\0\0\0", 4) +
                                 std::string(reinterpret_cast<const char*>(info), 16) + "Hndl" +
                                 std::string("\x03\0\0\0", 4) + "abc" + "Empt" + std::string(4, '\0');
    EXPECT_EQ(ReadIssueFile(), expected);
    EXPECT_EQ(handler.calls, 1);

    // A second file repeats the handler's data without asking again.
    std::filesystem::remove_all(root.Host("/Users/tester/Desktop"));
    // Brings back the folder just removed along with the first file, so that the reader finds only
    // the new one.
    root.WriteFile("/Users/tester/Desktop/.keep", "");
    ASSERT_TRUE(CreateIssueFile("{DESKTOP}/Again"));
    EXPECT_EQ(ReadIssueFile(), expected);
    EXPECT_EQ(handler.calls, 1);

    UnregisterBlock(FourCC("Snfo"));
    EXPECT_EQ(RegisteredBlocks().size(), 2u);
    EXPECT_EQ(RegisteredBlocks().front()->key(), FourCC("Hndl"));
}

TEST_F(IssueFileTest, FileThatCannotBeCreatedWritesNothingAndIsLogged)
{
    struct Case {
        const char* name;
    } cases[] = {{"/Users/tester/Missing Folder/Profile"}, {"{DESKTOP}/../Profile"}, {"{NOSUCHFOLDER}/Profile"}};
    for (const Case& c : cases) {
        // A fresh capture for each case, so an earlier failure's entry can't satisfy a later
        // check.
        platform::log::Capture log;
        EXPECT_FALSE(CreateIssueFile(c.name)) << c.name;
        EXPECT_TRUE(log.Contains("IssueFileCouldNotBeCreated")) << c.name;
    }
    // The parent folder is searched because "{DESKTOP}/../Profile" would land there if it were
    // followed.
    for (const auto& entry : std::filesystem::directory_iterator(root.Host("/Users/tester")))
        EXPECT_NE(entry.path().extension(), ".issue") << "nothing outside the desktop either";
    EXPECT_EQ(ReadIssueFile(), "");
}

} // namespace
