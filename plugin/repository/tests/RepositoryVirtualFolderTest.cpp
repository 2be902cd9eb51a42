// Pages of a list holder shown as banks, and folders of borrowed nodes.
#include "plugin/repository/RepositoryListHolder.h"
#include "plugin/repository/RepositoryVirtualFolder.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

#include <gtest/gtest.h>

using namespace repotest;

namespace {

// A list holder of the test's entries.
struct EntryListHolder : CRepositoryListHolder {
    // Borrowed pointers; the test keeps the nodes alive for as long as the holder is asked for
    // them.
    std::vector<CRepositoryNode*> entries;
    CRepositoryNode* getListEntry(int index) const override
    {
        return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<size_t>(index)] : nullptr;
    }
    std::string getClusterPath(const CRepositoryPatchCluster*) const override { return {}; }
};

} // namespace

TEST(RepositoryVirtualBank, ShowsOnePageOfTheHolder)
{
    std::vector<std::unique_ptr<TestBank>> nodes;
    EntryListHolder holder;
    // With 128 entries to a page, 130 entries fill page 0 and leave entries 128 and 129 for page
    // 1.
    for (int i = 0; i < 130; ++i) {
        nodes.push_back(std::make_unique<TestBank>("N" + std::to_string(i), 1, false));
        holder.entries.push_back(nodes.back().get());
    }
    RecordingSearch search;
    TestLocation location("Search Results", &search);
    auto* folder = new CRepositoryVirtualFolder("pad");
    EXPECT_TRUE(location.addChild(folder));
    // The %s takes the folder's name, the first %d the page counted from 1, the second the page
    // count. A sequence the title does not know, such as %x, stays as written, and %% becomes a
    // single percent sign.
    auto* bank = new CRepositoryVirtualBank(1, 2, "Name contains \"%s\" (page %d of %d) %x 100%%", &holder, folder);
    EXPECT_TRUE(folder->addChild(bank));
    EXPECT_EQ(bank->getKeyName(), "00001");
    EXPECT_EQ(bank->getDisplayName(), "Name contains \"pad\" (page 2 of 2) %x 100%");
    EXPECT_EQ(bank->getKeyPath(), "Search Results/pad/Name contains \"pad\" (page 2 of 2) %x 100%");
    EXPECT_EQ(bank->getChildWithKeyIndex(1), holder.entries[129]);
    EXPECT_EQ(bank->getChildWithKeyIndex(2), nullptr);
    EXPECT_EQ(bank->getChildWithKey("N128"), holder.entries[128]);
    // N0 exists in the holder but lies on page 0, so a lookup by key must stay within the bank's
    // own page.
    EXPECT_EQ(bank->getChildWithKey("N0"), nullptr);

    bank->insertIntoList(RepositoryLists::kBanks, RepositoryLists::kActionBank);
    // A page of -1 keeps the current page and changes just the count, here from 2 to 3. As the
    // bank is already in a list, the new title must reach both the search and the list entry.
    bank->setPage(-1, 3);
    EXPECT_EQ(bank->getPage(), 1);
    EXPECT_EQ(search.calls.back(), "upd 3 0 00001");
    EXPECT_EQ(location.getVectorEntry(RepositoryLists::kBanks, 0).name,
              std::string("Search Results/pad/Name contains \"pad\" (page 2 of 3) %x 100%"));
}

TEST(RepositoryVirtualFolder, ForgetsBorrowedChildrenAndDestroysItsOwn)
{
    // On the stack and declared before the location, so a folder that deleted its borrowed
    // children would destroy this one wrongly.
    TestBank borrowed("Borrowed", 1, false);
    auto* folder = new CRepositoryVirtualFolder("Folder");
    TestLocation location("Loc");
    EXPECT_TRUE(location.addChild(folder));
    EXPECT_TRUE(folder->addChildVirtual(&borrowed));
    EXPECT_TRUE(folder->addChild(new TestBank("Own", 1, false)));
    EXPECT_EQ(folder->getItemCount(), 2);
    location.prepareDestruction();
    EXPECT_EQ(borrowed.getName(), "Borrowed");
    EXPECT_EQ(location.getItemCount(), 0);
}

TEST(RepositoryVirtualBank, ARenumberedPageIsFiledUnderItsNewKey)
{
    EntryListHolder holder;
    TestLocation location("Search Results");
    auto* page = new CRepositoryVirtualBank(1, 2, "page %d of %d", &holder, nullptr);
    ASSERT_TRUE(location.addChild(page));
    // The key goes from "00001" to "00000", so the parent has to file the child anew. The old key
    // is then free, which lets another bank for page 1 be added below.
    page->setPage(0, 1);
    EXPECT_EQ(location.getChildWithKey("00000"), page);
    EXPECT_EQ(location.getChildWithKey("00001"), nullptr);
    EXPECT_TRUE(location.addChild(new CRepositoryVirtualBank(1, 2, "page %d of %d", &holder, nullptr)));
    EXPECT_EQ(location.getItemCount(), 2);
}
