// The search result: matches folded into clusters, in name order, shown as
// pages of 128 with titles that name the search.
#include "plugin/repository/RepositorySearchResult.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryVirtualFolder.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/repository/RepositoryPatchCluster.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// The repository keeps a reference to the shared one, so `shared` is declared first and destroyed
// after it.
struct Search : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};

    void SetUp() override { ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0)); }
    // A dump from the synthesizer; `variant` changes its sound, not its name.
    void deviceStore(int program, const std::string& name, int variant = 0)
    {
        // The arguments after the name are level 12, bank 1 and the program. Byte 40 is written
        // after the dump is built, so the checksum has to be worked out again.
        Bytes dump = MakeDump(kLongDumpLength, name, 12, 1, program);
        dump[40] = static_cast<unsigned char>(variant);
        CMidiMessage::recalcChecksum(dump.data(), dump.size());
        repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
    }
    // The entries of the search result.
    std::vector<std::string> entries(int list)
    {
        std::vector<std::string> out;
        // The repository's lists also hold the entries of its other locations. A match of rfind at
        // position 0 means that the path starts with the search's name.
        for (const std::string& name : ListEntryNames(repository, list))
            if (name.rfind("Search Results", 0) == 0)
                out.push_back(name);
        return out;
    }
    CRepositorySearchResult* result() { return repository.getSearchResult(); }
};

} // namespace

TEST_F(Search, A128thMatchOpensASecondPageAndItsRemovalClosesIt)
{
    // The names run from M1000 to M1127, so their name order is also their program order, and each
    // contains "m1" when case is ignored.
    for (int p = 0; p < 128; ++p)
        deviceStore(p, "M" + std::to_string(1000 + p));
    repository.updateSearch("m1", 0, "");
    // Exactly 128 matches fill the first page, yet a second, empty one is already open. The
    // expected counts fit n / 128 + 1: 128 matches give 2 pages and 127 give 1.
    ASSERT_EQ(result()->getNumMatches(), 128);
    EXPECT_EQ(entries(kBanks), (std::vector<std::string>{"Search Results/Name contains \"m1\" (page 1 of 2)",
                                                         "Search Results/Name contains \"m1\" (page 2 of 2)"}));
    const std::vector<std::string> matches = entries(kSinglesLoad);
    ASSERT_EQ(matches.size(), 128u);
    EXPECT_EQ(matches.front(), "Search Results/Name contains \"m1\" (page 1 of 2)/000 M1000");
    EXPECT_EQ(matches.back(), "Search Results/Name contains \"m1\" (page 1 of 2)/127 M1127");
    EXPECT_EQ(result()->getPage(1)->getChildWithKeyIndex(0), nullptr);

    // Emptying a slot in the middle drops one match without a new search. The last page closes,
    // and the title of the remaining page must change from "1 of 2" to "1 of 1".
    repository.getPatchByProgram(1, 64)->UnInitialize();
    EXPECT_EQ(result()->getNumMatches(), 127);
    EXPECT_EQ(entries(kBanks), (std::vector<std::string>{"Search Results/Name contains \"m1\" (page 1 of 1)"}));
    // The result finds a page by its shown title, so the page has to be reachable under the new
    // title as well.
    EXPECT_EQ(result()->getChildWithKey("Name contains \"m1\" (page 1 of 1)"), result()->getPage(0));
}

// Patches of one name but different sound stay separate entries, ordered here by program. Patches
// with the same sound share one entry, wherever they are stored.
TEST_F(Search, EqualNamesMakeEntriesInTurnAndIdenticalPatchesShareOne)
{
    deviceStore(0, "Same", 1);
    deviceStore(1, "Same", 2);
    deviceStore(2, "Other");
    repository.updateSearch("", 0, "");
    // "Other" holds no "s", so two of the three patches match.
    repository.updateSearch("s", 0, "");
    ASSERT_EQ(result()->getNumMatches(), 2);
    auto* first = dynamic_cast<CRepositoryPatchCluster*>(result()->getListEntry(0));
    auto* second = dynamic_cast<CRepositoryPatchCluster*>(result()->getListEntry(1));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->containsPatch(repository.getPatchByProgram(1, 0)));
    EXPECT_TRUE(second->containsPatch(repository.getPatchByProgram(1, 1)));

    // Saved into a library, an identical patch joins the first entry.
    ASSERT_TRUE(root.WriteFile("/p/lib.mid", LibraryImage({})));
    ASSERT_TRUE(repository.addLocation("Lib", "file:///p", kForkLibraries));
    Bytes same = MakeDump(kLongDumpLength, "Same", 12, 1, 3);
    // The same name and the same byte 40 as program 0 make this the first entry's sound. The
    // different program number must not keep the two apart.
    same[40] = 1;
    CMidiMessage::recalcChecksum(same.data(), same.size());
    int slot = -1;
    // The path of an empty slot is its three-digit number followed by a blank.
    EXPECT_TRUE(repository.getRepListIndexOfPath(kSinglesSave, 0, "Lib/lib.mid/003 ", slot));
    repository.storePatch(kSinglesSave, slot, same.data(), same.size(), 2);
    // The number of matches stays at 2 because the saved patch becomes a second member of the
    // first entry. Member paths are joined with a carriage return, the earlier member first.
    EXPECT_EQ(result()->getNumMatches(), 2);
    EXPECT_EQ(first->getMembers().size(), 2u);
    EXPECT_EQ(first->getMemberPaths(), "Talvo Banks/RAM A/000 Same\rLib/lib.mid/003 Same");

    RecordingClient client;
    int page = -1;
    // The search description doubles as the path of the shown page in the bank list, so it can be
    // looked up like any bank.
    EXPECT_TRUE(repository.getRepListIndexOfPath(kBanks, 0, repository.getSearchDescription(), page));
    const int watch = repository.createBankWatchReference(kBanks, page, &client);
    EXPECT_EQ(repository.bankWatchGetBankType(watch), 4);
    EXPECT_EQ(client.names[0], "Same");
    // Two matches fill rows 0 and 1; the rows after them are blank.
    EXPECT_EQ(client.names[2], "");
    EXPECT_EQ(repository.bankWatchGetClusterMembers(watch, 0), first->getMemberPaths());
}

TEST_F(Search, PageTitlesNameTheTextTheCategoryOrBoth)
{
    struct Case {
        const char* text;
        int category;
        const char* title;
    };
    // Category 0 stands for no category: the name "Bass" is passed in every case but appears only
    // where the number is 3. The text "100%" must come through unchanged, although titles are
    // built from a format.
    const Case cases[] = {
        {"lead", 0, "Search Results/Name contains \"lead\" (page 1 of 1)"},
        {"lead", 3, "Search Results/Name contains \"lead\" and category is \"Bass\" (page 1 of 1)"},
        {"", 3, "Search Results/Category is \"Bass\" (page 1 of 1)"},
        {"100%", 0, "Search Results/Name contains \"100%\" (page 1 of 1)"},
    };
    for (const Case& c : cases) {
        repository.updateSearch(c.text, c.category, "Bass");
        EXPECT_EQ(repository.getSearchDescription(), c.title) << c.text << c.category;
        // No patch is stored in this test, so a search without matches still shows one page.
        EXPECT_EQ(entries(kBanks), std::vector<std::string>{c.title});
    }
}
