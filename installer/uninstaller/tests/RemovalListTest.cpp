#include "installer/uninstaller/RemovalList.h"
#include "installer/uninstaller/TrustedFile.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The lists below the test's root are its own user's.
const TrustedOwners kOwners{::geteuid(), ::geteuid(), ::getegid()};

using Read = CRemovalList::Read;
using Lines = std::vector<std::pair<Read, std::string>>;

Lines ReadAll(const platform::test::TempRoot& root, const std::string& bytes)
{
    EXPECT_TRUE(root.WriteFile("/list.sh", bytes));
    CRemovalList list("/list.sh", kOwners);
    EXPECT_TRUE(list.IsOpen());
    Lines lines;
    std::string line;
    for (Read read; (read = list.Next(line)) != Read::End;)
        lines.emplace_back(read, line);
    return lines;
}

TEST(RemovalList, LinesEndOnlyAtTheirEndsAndLongLinesAreRefusedWhole)
{
    const std::string fits(254, 'a');
    const std::string full(255, 'b');
    struct Case {
        std::string bytes;
        Lines expected;
    } cases[] = {
        {"/a\n/b\n", {{Read::Line, "/a"}, {Read::Line, "/b"}}},
        {"/a\r\n/b", {{Read::Line, "/a"}, {Read::Line, "/b"}}},
        // A CR ends a line only before its LF or at the end of the list;
        // anywhere else it stays in the line, for the check to refuse.
        {"/a\r", {{Read::Line, "/a"}}},
        {"/a\rtail\n", {{Read::Line, "/a\rtail"}}},
        {"/a\r/b\r", {{Read::Line, "/a\r/b"}}},
        {"\r/a\n/b\r\r\n", {{Read::Line, "\r/a"}, {Read::Line, "/b\r"}}},
        {"\n\r\n", {{Read::Line, ""}, {Read::Line, ""}}},
        {"", {}},
        // 255 characters with the line end fit; one more does not.
        {fits + "\n/c\n", {{Read::Line, fits}, {Read::Line, "/c"}}},
        {full + "\n/c\n", {{Read::TooLong, ""}, {Read::Line, "/c"}}},
        {fits.substr(1) + "\r\n", {{Read::Line, fits.substr(1)}}},
        {fits + "\r\n", {{Read::TooLong, ""}}},
        {full, {{Read::Line, full}}},
        {full + "c", {{Read::TooLong, ""}}},
        {fits + "\r", {{Read::Line, fits}}},
        {full + "\r", {{Read::TooLong, ""}}},
    };
    platform::test::TempRoot root;
    for (const Case& c : cases)
        EXPECT_EQ(ReadAll(root, c.bytes), c.expected) << testing::PrintToString(c.bytes.substr(0, 20));
}

TEST(RemovalList, MissingListReadsAsEmpty)
{
    platform::test::TempRoot root;
    CRemovalList list("/no/such/list.sh", kOwners);
    std::string line = "x";
    EXPECT_FALSE(list.IsOpen());
    EXPECT_EQ(list.Next(line), Read::End);
    EXPECT_EQ(line, "");
}

} // namespace
