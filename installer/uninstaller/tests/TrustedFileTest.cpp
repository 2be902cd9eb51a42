#include "installer/uninstaller/TrustedFile.h"
#include "installer/uninstaller/tests/TrustChanges.h"
#include "platform/security/Accounts.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::security;

// The places of a small tree: the root, two folders and the file.
const char* const kPlaces[] = {"/", "/Applications", "/Applications/Tool.app", "/Applications/Tool.app/tool"};
constexpr size_t kPlaceCount = std::size(kPlaces);
constexpr size_t kFile = kPlaceCount - 1;

struct Made {
    size_t place;
    Change change;
};

// Why the rule refuses the file after `made`, or empty: the first place
// along the way that a change made untrusted, as the walk meets it from the
// root. The trees' places share one group; once a change made it the
// administrators', its group write bit is theirs, and kAdministrators' entry
// is another group's.
std::string Expected(const std::vector<Made>& made)
{
    bool administratorsGroup = false;
    for (const Made& m : made)
        administratorsGroup = administratorsGroup || MakesTheTreesGroupTheAdministrators(m.change);
    for (size_t place = 0; place < kPlaceCount; ++place) {
        const std::string what = place == kFile ? "it" : std::string("the folder ") + kPlaces[place];
        for (const Made& m : made) {
            if (m.place != place)
                continue;
            if (m.change == Change::ALink)
                return place == kFile ? "it is a symbolic link" : "a folder on the way is a symbolic link";
            const bool trusted = m.change == Change::AdministratorsMayWriteByAnEntry ? !administratorsGroup
                               : m.change == Change::GroupMayWrite                   ? administratorsGroup
                                                                                     : KeepsTrust(m.change);
            if (!trusted)
                return what + " " + Refusal(m.change);
        }
    }
    return "";
}

// Every change at every place, and every two changes at two places: the file
// is trusted exactly when no change made a place on its way untrusted, and
// the refusal names the first such place. The changes include access-control
// entries: another user's or group's that may write (with the tree's group
// the administrators', so the mode bits alone read as trusted), the
// authorizer's and the administrators' (trusted), one whose write the mask
// takes away (trusted), and a folder's inheritable one (not).
TEST(TrustedFile, AFileIsTrustedOnlyWhenNoOneElseMayChangeItOrAFolderOnItsWay)
{
    std::vector<std::vector<Made>> sets;
    for (size_t place = 0; place < kPlaceCount; ++place)
        for (Change change : kChanges)
            sets.push_back({{place, change}});
    // Two changes: those of the mode bits, owners and links at every two
    // places; with an access-control entry among them, at the file's folder
    // and the file (what one change does to the other's trust, the
    // administrators' group they share, does not depend on which two places;
    // each entry at every place is a single change above), which keeps the
    // table to seconds.
    const auto byEntry = [](Change c) { return c >= Change::AnotherMayWriteByAnEntry; };
    for (size_t first = 0; first < kPlaceCount; ++first)
        for (size_t second = first + 1; second < kPlaceCount; ++second)
            for (Change a : kChanges)
                for (Change b : kChanges)
                    if ((!byEntry(a) && !byEntry(b)) || (second == kFile && first == kFile - 1))
                        sets.push_back({{first, a}, {second, b}});
    for (const std::vector<Made>& made : sets) {
        bool possible = true;
        for (const Made& m : made)
            possible = possible && !NeedsRoot(m.change) && !(m.place == 0 && m.change == Change::ALink) &&
                       Applies(m.change, m.place != kFile);
        if (!possible)
            continue;
        std::string trace;
        for (const Made& m : made)
            trace += std::string(kPlaces[m.place]) + ":" + std::to_string(int(m.change)) + " ";
        SCOPED_TRACE(trace);
        platform::test::TempRoot root;
        SetAccounts();
        ASSERT_TRUE(root.WriteFile(kPlaces[kFile], "x"));
        for (const Made& m : made)
            Make(m.change, root.Host(m.place == 0 ? "" : kPlaces[m.place]));
        const TrustedOwners owners{AdministratorAccount(), kAuthorizer, AdministratorsGroup()};
        std::string problem;
        const int descriptor = OpenTrustedFile(kPlaces[kFile], owners, problem);
        const std::string expected = Expected(made);
        EXPECT_EQ(problem, expected);
        EXPECT_EQ(descriptor >= 0, expected.empty());
        if (descriptor >= 0)
            ::close(descriptor);
        Reset();
    }
}

TEST(TrustedFile, NothingThereIsToldApartFromARefusal)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Applications/Tool.app/other", "x"));
    ASSERT_EQ(::mkfifo(root.Host("/Applications/Tool.app/fifo").c_str(), 0644), 0);
    const TrustedOwners owners{::geteuid(), ::geteuid(), ::getegid()};
    struct Case {
        const char* path;
        bool missing;
        std::string problem;
    } cases[] = {
        {"/Applications/Tool.app/tool", true, "No such file or directory"},
        {"/Applications/Missing.app/tool", true, "No such file or directory"},
        {"/Applications/Tool.app/other/tool", true, "No such file or directory"},
        {"/Applications/Tool.app/fifo", false, "it is not a plain file"},
        {"/Applications/Tool.app", false, "it is not a plain file"},
        {"Applications/Tool.app/tool", false, "not an absolute path"},
        {"/Applications/../Applications/Tool.app/other", false, "not an absolute path"},
    };
    for (const Case& c : cases) {
        bool missing = !c.missing;
        std::string problem;
        EXPECT_EQ(OpenTrustedFile(c.path, owners, problem, &missing), -1) << c.path;
        EXPECT_EQ(missing, c.missing) << c.path;
        EXPECT_EQ(problem, c.problem) << c.path;
    }
    // Nothing there in a folder another user may write into: they could put
    // anything there.
    ASSERT_EQ(::chmod(root.Host("/Applications/Tool.app").c_str(), 0757), 0);
    bool missing = true;
    std::string problem;
    EXPECT_EQ(OpenTrustedFile("/Applications/Tool.app/tool", owners, problem, &missing), -1);
    EXPECT_FALSE(missing);
    EXPECT_EQ(problem, "the folder /Applications/Tool.app may be changed by any user");
}

} // namespace
