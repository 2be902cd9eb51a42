// The repository shared by the plug-in instances of a process: one folder
// location for all, replayed into later holders, changes handed to every
// holder, destroyed with its last holder.
#include "plugin/repository/SharedRepository.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

#include <gtest/gtest.h>

#include <memory>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// Two repositories over one shared one. The second is held by pointer so that a test can destroy
// it while the first lives on.
struct Shared : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository first{shared};
    std::unique_ptr<CRepository> second = std::make_unique<CRepository>(shared);

    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile("/p/a.mid", LibraryImage({MakeDump(kLongDumpLength, "A1"), MakeDump(kLongDumpLength, "A2", 12, 1, 1)})));
        ASSERT_TRUE(root.WriteFile("/p/sub/b.mid", LibraryImage({MakeDump(kLongDumpLength, "B1")})));
        // Only the first repository adds the location here; each test decides whether and how the
        // second joins. The scan finds three patches, one of them in a subfolder.
        ASSERT_TRUE(first.addLocation("Lib", "file:///p", kForkLibraries));
    }
};

} // namespace

TEST_F(Shared, ALaterHolderGetsTheEntriesReplayedWithoutASecondScan)
{
    // Written after the first repository's scan. "Late" would turn up in the second one's lists if
    // joining read the folder again.
    ASSERT_TRUE(root.WriteFile("/p/later.mid", LibraryImage({MakeDump(kLongDumpLength, "Late")})));
    RecordingListener heard;
    second->subscribeToList(kSinglesLoad, &heard);
    // The URL and the flags differ from the first holder's, yet the existing location named "Lib"
    // is handed out, and its reference count rises to 2.
    ASSERT_TRUE(second->addLocation("Lib", "file:///elsewhere", kForkPersonalTemplates));
    EXPECT_EQ(second->getLocation("Lib"), first.getLocation("Lib"));
    EXPECT_EQ(shared.getReferenceCount(first.getLocation("Lib")), 2);
    for (int list : {kSinglesLoad, kSinglesSave, kBanks, kBanksAccepting})
        EXPECT_EQ(ListEntryNames(*second, list), ListEntryNames(first, list)) << list;
    EXPECT_EQ(heard.events, (std::vector<std::string>{"ins 1 0 000 A1", "ins 1 1 001 A2", "ins 1 2 000 B1"}));
}

TEST_F(Shared, TheLocationGoesWithItsLastHolder)
{
    ASSERT_TRUE(second->addLocation("Lib", "file:///p", kForkLibraries));
    CRepositoryLocation* location = first.getLocation("Lib");
    EXPECT_TRUE(first.removeLocation("Lib"));
    // The second repository still holds the location, so it stays alive and keeps its three
    // entries there, while the first repository's list is already empty.
    EXPECT_TRUE(shared.isSharedLocation(location));
    EXPECT_EQ(ListEntryNames(*second, kSinglesLoad).size(), 3u);
    EXPECT_TRUE(ListEntryNames(first, kSinglesLoad).empty());
    EXPECT_TRUE(second->removeLocation("Lib"));
    // The location is gone by now and the pointer is just a value to look up. Both calls must
    // compare it without reading through it.
    EXPECT_FALSE(shared.isSharedLocation(location));
    EXPECT_FALSE(shared.removeLocation(&first, location));
}

TEST_F(Shared, APatchSavedIntoASharedLibraryReachesEveryHolder)
{
    ASSERT_TRUE(second->addLocation("Lib", "file:///p", kForkLibraries));
    RecordingListener heard;
    second->subscribeToList(kSinglesLoad, &heard);
    // Drops whatever subscribing reported, so that what follows comes from the save alone.
    heard.events.clear();
    const Bytes dump = MakeDump(kLongDumpLength, "Saved", 12, 1, 5);
    int slot = -1;
    EXPECT_TRUE(first.getRepListIndexOfPath(kSinglesSave, 0, "Lib/a.mid/005 ", slot));
    first.storePatch(kSinglesSave, slot, dump.data(), dump.size(), 2);
    // Index 2 puts the new patch after 000 and 001 of a.mid and before the patch of b.mid: the
    // second holder keeps the library's order instead of appending.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"ins 1 2 005 Saved"}));
    EXPECT_EQ(ListEntryNames(first, kSinglesLoad), ListEntryNames(*second, kSinglesLoad));
    EXPECT_TRUE(first.SaveUnsavedPatches());
    EXPECT_NE(root.ReadFile("/p/a.mid").find("Saved"), std::string::npos);
}

// Search and synthesizer locations get no shared location: the request returns null. Asking about
// a null location is answered with false.
TEST_F(Shared, OtherSchemesAreRefused)
{
    EXPECT_EQ(shared.addLocation(&first, "Search Results", "search://", 0), nullptr);
    EXPECT_EQ(shared.addLocation(&first, "Talvo Banks", "talvo://ZN01/1/0", 0), nullptr);
    EXPECT_FALSE(shared.isSharedLocation(nullptr));
}

TEST_F(Shared, AClosedRepositoryHearsNothingMore)
{
    ASSERT_TRUE(second->addLocation("Lib", "file:///p", kForkLibraries));
    // "A1" matches "a", so the second repository's search now has a stake in a shared patch. Its
    // destruction must undo that, or emptying "A1" below would call into a destroyed search.
    second->updateSearch("a", 0, "");
    second.reset(); // a destroyed holder must not be called again
    const Bytes dump = MakeDump(kLongDumpLength, "After", 12, 1, 6);
    int slot = -1;
    EXPECT_TRUE(first.getRepListIndexOfPath(kSinglesSave, 0, "Lib/a.mid/006 ", slot));
    first.storePatch(kSinglesSave, slot, dump.data(), dump.size(), 2);
    first.getPatchByPath("Lib/a.mid/000 A1")->UnInitialize();
    // Destroying the second repository gave back its reference without an explicit removeLocation.
    EXPECT_EQ(shared.getReferenceCount(first.getLocation("Lib")), 1);
    // Three patches, plus "After", less the emptied "A1".
    EXPECT_EQ(ListEntryNames(first, kSinglesLoad).size(), 3u);
}
