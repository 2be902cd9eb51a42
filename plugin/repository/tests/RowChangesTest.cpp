// Changes of several rows made by two instances of the plug-in over one
// library (each with its own repository, as two hosts have): a drop, a
// swap, a sort lands whole or not at all; an undo puts back only the rows
// its change changed and nobody changed since. Through the repository's
// doors as the bank table uses them (its change bracket: the undo state
// saved, the operation, the save cycle).
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace repotest;

namespace {

using Names = std::map<int, std::string>;
const std::string kLib = "shared.mid";

struct RowChanges : ::testing::Test {
    platform::test::TempRoot root;

    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile("/lib/" + kLib, LibraryImage({MakeDump(kLongDumpLength, "Zed", 12, 1, 0),
                                                                  MakeDump(kLongDumpLength, "Alpha", 12, 1, 1),
                                                                  MakeDump(kLongDumpLength, "Seven", 12, 1, 7)})));
    }
    Names onDisk() { return FileSlotNames(root.ReadFile("/lib/" + kLib)); }
    static Names Shown(Instance& instance)
    {
        Names names;
        for (int p = 0; p < 10; ++p)
            if (const std::string name = instance.shown(kLib, p); !name.empty())
                names[p] = name;
        return names;
    }
};

} // namespace

// The second instance stores into a row the first still shows as it read
// it; the first then moves patches over that row. The change is refused
// whole: every patch stays where the library holds it, the first shows the
// library, and its user hears which rows and what they hold.
TEST_F(RowChanges, AChangeMeetingAnotherInstancesRowIsRefusedWholeAndEveryPatchStays)
{
    const struct {
        const char* change;
        int theirRow;
        std::function<void(Instance&)> make;
        std::vector<int> rows; // the rows of the change, told
        Names file;
    } cases[] = {
        {"a drop onto an empty row", 8, [](Instance& i) { i.drop(kLib, 0, 8); }, {0, 8},
         {{0, "Zed"}, {1, "Alpha"}, {7, "Seven"}, {8, "Theirs"}}},
        {"a drop onto a full row", 7, [](Instance& i) { i.drop(kLib, 0, 7); }, {0, 7},
         {{0, "Zed"}, {1, "Alpha"}, {7, "Theirs"}}},
        {"a swap", 1, [](Instance& i) { i.swap(kLib, 0, 1); }, {0, 1}, {{0, "Zed"}, {1, "Theirs"}, {7, "Seven"}}},
        {"a sort", 1, [](Instance& i) { i.sort(kLib); }, {0, 1, 2, 7}, {{0, "Zed"}, {1, "Theirs"}, {7, "Seven"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        SetUp();
        Instance first, second;
        second.storeAsTheTableDoes(kLib, c.theirRow, "Theirs");
        c.make(first);
        EXPECT_EQ(onDisk(), c.file);
        EXPECT_EQ(Shown(first), c.file);
        ASSERT_EQ(first.heard.told.size(), 1u);
        EXPECT_EQ(first.heard.told[0].kind, CSaveProblem::Kind::kRefused);
        EXPECT_EQ(first.heard.told[0].programs, c.rows);
        EXPECT_NE(first.heard.told[0].detail.find("\"Zed"), std::string::npos) << first.heard.told[0].detail;
        EXPECT_TRUE(second.heard.told.empty());
    }
}

// A change that meets no other instance's row lands whole, with another
// instance's patch beside it taken in.
TEST_F(RowChanges, AChangeBesideAnotherInstancesRowLandsWhole)
{
    Instance first, second;
    second.storeAsTheTableDoes(kLib, 9, "Theirs");
    first.drop(kLib, 0, 8);
    first.swap(kLib, 1, 7);
    const Names expected = {{1, "Seven"}, {7, "Alpha"}, {8, "Zed"}, {9, "Theirs"}};
    EXPECT_EQ(onDisk(), expected);
    EXPECT_EQ(Shown(first), expected);
    EXPECT_TRUE(first.heard.told.empty());
}

// The second instance stores into a row; the first's own change (a rename)
// takes that patch in; the first's undo then puts back its rename alone.
// A row the undone change touched that changed since keeps what it holds,
// and the user hears of it.
TEST_F(RowChanges, AnUndoPutsBackOnlyTheRowsThisInstanceChanged)
{
    const struct {
        const char* what;
        std::function<void(Instance& first, Instance& second)> before;
        Names file;             // after the undo
        std::vector<int> left;  // rows the undo left, told
    } cases[] = {
        {"another instance's patch in a full row",
         [](Instance& first, Instance& second) {
             second.storeAsTheTableDoes(kLib, 7, "Theirs");
             first.renameAsTheTableDoes(kLib, 1, "Mine");
         },
         {{0, "Zed"}, {1, "Alpha"}, {7, "Theirs"}}, {}},
        {"another instance's patch in an empty row",
         [](Instance& first, Instance& second) {
             second.storeAsTheTableDoes(kLib, 9, "Theirs");
             first.renameAsTheTableDoes(kLib, 1, "Mine");
         },
         {{0, "Zed"}, {1, "Alpha"}, {7, "Seven"}, {9, "Theirs"}}, {}},
        {"another instance's patch in the row the change touched",
         [](Instance& first, Instance& second) {
             first.storeAsTheTableDoes(kLib, 2, "Mine");
             second.repository().refreshFileLocations();
             second.storeAsTheTableDoes(kLib, 2, "Theirs");
             first.repository().refreshFileLocations();
         },
         {{0, "Zed"}, {1, "Alpha"}, {2, "Theirs"}, {7, "Seven"}}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Instance first, second;
        first.watchAll({kLib});
        c.before(first, second);
        first.heard.told.clear();
        first.undo();
        EXPECT_EQ(onDisk(), c.file);
        EXPECT_EQ(Shown(first), c.file);
        std::vector<int> left;
        for (const CSaveProblem& problem : first.heard.told)
            left.insert(left.end(), problem.programs.begin(), problem.programs.end());
        EXPECT_EQ(left, c.left);
    }
}

// Patches named with a line break or a carriage return (another program's
// dumps): their rows show the break as a blank, and the drag text the
// table makes of a row (one line: the drop splits at LF and drops CR)
// finds the patch, which moves onto the row it is dropped on.
TEST_F(RowChanges, ARowWhoseNameHoldsALineBreakIsDraggedByTheNameItShows)
{
    ASSERT_TRUE(root.WriteFile("/lib/" + kLib, LibraryImage({MakeDump(kLongDumpLength, "Pa\nd", 12, 1, 0),
                                                              MakeDump(kLongDumpLength, "Cr\rx", 12, 1, 1)})));
    Instance one;
    one.watchAll({kLib});
    const struct {
        int row;
        const char* shown;
        int onto;
    } cases[] = {{0, "Pa d", 5}, {1, "Cr x", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(one.client.names[c.row], c.shown);
        char number[8];
        std::snprintf(number, sizeof number, "%03d ", c.row);
        const std::string dragged = "Lib/" + kLib + "/" + number + one.client.names[c.row];
        ASSERT_EQ(dragged.find_first_of("\r\n"), std::string::npos);
        one.change(kLib, [&](CRepository& r, int ref) { r.bankWatchExchangePatchWithPath(ref, c.onto, dragged); });
        EXPECT_EQ(one.shown(kLib, c.row), "");
        EXPECT_EQ(FileSlotNames(root.ReadFile("/lib/" + kLib)).count(c.onto), 1u);
    }
}
