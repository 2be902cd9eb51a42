// The node tree: keys and paths, ordering of entries by key, the per-list
// counts and indices carried up to the location, and tear-down order.
#include "platform/system/Log.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// search is declared before location so that it is destroyed after it: the location's tear-down
// still reports removals to it. The banks are handed to the location, and Tree never deletes them.
struct Tree {
    RecordingSearch search;
    TestLocation location{"Banks", &search};
    TestBank* bankA = new TestBank("A", 1, true);
    TestBank* bankB = new TestBank("B", 2, false);
    Tree()
    {
        EXPECT_TRUE(location.addChild(bankA));
        EXPECT_TRUE(location.addChild(bankB));
    }
    // Adds a slot for each program and sends it a dump named after that program, which initializes
    // the slot and enters it in the lists. The temporary dump lives until the end of the
    // statement, long enough for the call. Each program must be new to the bank.
    void fill(TestBank* bank, std::initializer_list<int> programs)
    {
        for (int program : programs)
            bank->addSlot(program)->SendMidiEvent(MakeDump(kLongDumpLength, "P" + std::to_string(program)).data(),
                                                  kLongDumpLength, 0, 0);
    }
    // Reads the location's own entries, whose names are full key paths such as "Banks/A/002 P2".
    std::vector<std::string> names(int list) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < location.getVectorSize(list); ++i)
            out.push_back(location.getVectorEntry(list, i).name);
        return out;
    }
};

} // namespace

// "/" separates the levels of a key path, so a name holding one would read as two levels. The key
// name carries "\" in its place.
TEST(RepositoryNode, KeyNameReplacesSlashSoPathLookupFindsTheNode)
{
    TestLocation location("Loc");
    auto* child = new TestBank("Pads/Leads", 1, false);
    ASSERT_TRUE(location.addChild(child));
    EXPECT_EQ(child->getKeyName(), "Pads\\Leads");
    EXPECT_EQ(child->getKeyPath(), "Loc/Pads\\Leads");
    EXPECT_EQ(location.getChildWithKey("Pads\\Leads"), child);
    EXPECT_EQ(child->getParent(), &location);
}

TEST(RepositoryNode, SiblingWithAnEqualKeyIsNotEntered)
{
    TestLocation location("Loc");
    auto* first = new TestBank("Same", 1, false);
    // On the stack because it is meant to be refused: a node that is not entered gets no parent
    // and stays the caller's.
    TestBank second("Same", 2, false);
    EXPECT_TRUE(location.addChild(first));
    EXPECT_FALSE(location.addChild(&second));
    EXPECT_FALSE(location.addChild(first));
    EXPECT_EQ(location.getItemCount(), 1);
    EXPECT_EQ(second.getParent(), nullptr);
}

TEST(RepositoryNode, EntriesAreOrderedByKeyWhateverTheInsertionOrder)
{
    Tree tree;
    tree.fill(tree.bankA, {7, 2, 9, 0});
    EXPECT_EQ(tree.names(kSinglesLoad),
              (std::vector<std::string>{"Banks/A/000 P0", "Banks/A/002 P2", "Banks/A/007 P7", "Banks/A/009 P9"}));
    // The last insertion (program 0) renumbered every sibling.
    const int expected[] = {0, 1, 2, 3};
    int i = 0;
    for (auto it = tree.bankA->getChildIterator(); it != tree.bankA->getChildEndIterator(); ++it)
        EXPECT_EQ(it->second->getOwnIndex(kSinglesLoad), expected[i++]);
    // Bank A accepts data, so filling a slot makes two calls: one for list 1, the patches to load,
    // and one for list 2, the save targets. Program 0 sorts first, hence index 0 in both.
    const std::vector<std::string> last(tree.search.calls.end() - 2, tree.search.calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"ins 1 0 000 P0", "ins 2 0 000 P0"}));
}

TEST(RepositoryNode, IndicesCountEntriesOfEarlierSiblingsAndTheirSubtrees)
{
    Tree tree;
    tree.fill(tree.bankB, {1, 3});
    // Filled after bank B on purpose: P4 must still take index 0 and push B's patches to 1 and 2.
    tree.fill(tree.bankA, {4});
    // Bank A's patch comes before bank B's two.
    EXPECT_EQ(tree.search.calls[tree.search.calls.size() - 2], "ins 1 0 004 P4");
    EXPECT_EQ(tree.location.getChildCount(kSinglesLoad), 3);
    EXPECT_EQ(tree.bankA->getChildCount(kSinglesLoad), 1);
    // Only bank A accepts data, so only its slot is a save target.
    EXPECT_EQ(tree.location.getChildCount(kSinglesSave), 1);

    tree.bankA->enterBankLists();
    tree.bankB->enterBankLists();
    EXPECT_EQ(tree.names(kBanks), (std::vector<std::string>{"Banks/A", "Banks/B"}));
    EXPECT_EQ(tree.names(kBanksAccepting), (std::vector<std::string>{"Banks/A"}));

    const std::vector<std::string> path{"Banks", "B", "003 P3"};
    // P4 is 0, P1 is 1, so P3 is 2. The location's own name is element 0 of the path, so the
    // search starts at element 1.
    EXPECT_EQ(tree.location.getLocalEntryIndex(kSinglesLoad, path, 1), 2);
    // A key no child has names no entry, at any depth.
    for (const std::vector<std::string>& missing :
         {std::vector<std::string>{"Banks", "B", "002 Zz"}, std::vector<std::string>{"Banks", "C", "003 P3"}}) {
        SCOPED_TRACE(missing[1] + "/" + missing[2]);
        EXPECT_EQ(tree.location.getLocalEntryIndex(kSinglesLoad, missing, 1), -1);
    }
}

TEST(RepositoryNode, UpdateOfAnEntryReportsItsPositionAmongAllEntries)
{
    Tree tree;
    tree.fill(tree.bankA, {1, 2});
    tree.fill(tree.bankB, {5});
    auto* slot = static_cast<CSinglePatchNode*>(tree.bankB->getChildWithKeyIndex(5));
    // Drops the calls made while filling, so that only the update is compared.
    tree.search.calls.clear();
    slot->SendMidiEvent(MakeDump(kLongDumpLength, "New").data(), kLongDumpLength, 0, 0);
    // Two patches of bank A come before it, hence index 2. There is no call for list 2, because
    // bank B does not accept data.
    EXPECT_EQ(tree.search.calls, (std::vector<std::string>{"upd 1 2 005 New"}));
    EXPECT_EQ(tree.location.getVectorEntry(kSinglesLoad, 2).name, std::string("Banks/B/005 New"));
}

TEST(RepositoryNode, RemovingTheLastEntryResetsTheCount)
{
    Tree tree;
    tree.fill(tree.bankA, {3});
    auto* slot = static_cast<CSinglePatchNode*>(tree.bankA->getChildWithKeyIndex(3));
    // Emptying the slot takes it out of the load list but only updates it in the save list, where
    // it keeps its program number with a blank name.
    slot->UnInitialize();
    EXPECT_EQ(tree.location.getChildCount(kSinglesLoad), 0);
    EXPECT_EQ(tree.location.getVectorSize(kSinglesLoad), 0);
    // The empty slot stays a save target.
    EXPECT_EQ(tree.location.getChildCount(kSinglesSave), 1);
    EXPECT_EQ(tree.search.calls.back(), "upd 2 0 003  ");
}

TEST(RepositoryNode, DestroyingABankRemovesPatchesLastToFirstThenTheBank)
{
    Tree tree;
    tree.fill(tree.bankA, {0, 1, 2});
    tree.bankA->enterBankLists();
    tree.search.calls.clear();
    // Patches leave from the highest index down, so each reported index is still right for a
    // listener that applies the removals one by one. The bank leaves lists 3 and 4 only after its
    // patches are gone.
    tree.bankA->prepareDestruction();
    EXPECT_EQ(tree.search.calls, (std::vector<std::string>{
                                     "rem 1 2 002 P2", "rem 2 2 002 P2", "rem 1 1 001 P1", "rem 2 1 001 P1",
                                     "rem 1 0 000 P0", "rem 2 0 000 P0", "rem 3 0 A", "rem 4 0 A"}));
    // The counts held at the location must fall with the entries, in every list.
    for (int list = 0; list < kCount; ++list)
        EXPECT_EQ(tree.location.getChildCount(list), 0) << list;
}

TEST(RepositoryNode, InsertingWithoutParentReachesNoOne)
{
    // Has to exist before the insertion, or the log line would be missed.
    platform::log::Capture capture;
    TestBank orphan("Orphan", 1, true);
    orphan.insertIntoList(kBanks, kActionBank);
    // The node marks itself as listed even though nobody above it was told.
    EXPECT_TRUE(orphan.isInList(kBanks));
    EXPECT_TRUE(capture.Contains("DEBUG ME!!!!"));
}

TEST(RepositoryNode, DestroyingANodeWithChildrenLogsTheFault)
{
    platform::log::Capture capture;
    CSinglePatchNode child;
    {
        // The inner scope destroys the parent while it still holds the child, without
        // prepareDestruction. The child is declared outside, so it outlives the parent and the log
        // can be checked afterwards.
        CRepositoryNode parent("Leaky");
        EXPECT_TRUE(parent.addChildVirtual(&child));
    }
    EXPECT_TRUE(capture.Contains("ERROR: this node (Leaky) has not been destroyed properly"));
}

TEST(RepositoryNode, UpdateKeyRefilesAChildAndKeepsItOnCollision)
{
    TestLocation location("Loc");
    auto* a = new TestBank("a", 1, false);
    auto* b = new TestBank("b", 1, false);
    EXPECT_TRUE(location.addChild(a));
    EXPECT_TRUE(location.addChild(b));
    location.updateKey("a", "c");
    EXPECT_EQ(location.getChildWithKey("c"), a);
    // "b" is taken, so the child stays filed under "c" and neither node is lost.
    location.updateKey("c", "b");
    EXPECT_EQ(location.getChildWithKey("c"), a);
    EXPECT_EQ(location.getChildWithKey("b"), b);
    // An unknown key changes nothing.
    location.updateKey("missing", "d");
    EXPECT_EQ(location.getItemCount(), 2);
}

TEST(RepositoryNode, SetParentMovesAChild)
{
    TestLocation one("One");
    TestLocation two("Two");
    auto* bank = new TestBank("Bank", 1, false);
    EXPECT_TRUE(bank->setParent(&one));
    // Setting the parent a node already has is reported as false.
    EXPECT_FALSE(bank->setParent(&one));
    // The move takes the bank out of the first location before it counts as the second's child,
    // and its key path follows the new parent.
    EXPECT_TRUE(bank->setParent(&two));
    EXPECT_EQ(one.getItemCount(), 0);
    EXPECT_EQ(two.getChildWithKey("Bank"), bank);
    EXPECT_EQ(bank->getKeyPath(), "Two/Bank");
}

TEST(RepositoryLocation, ViewsAreRecordedAndDeletedOnlyWhenKnown)
{
    TestLocation location("Loc");
    CRepositoryLocationViewBase* view = location.getRepositoryViewObject(3, 0, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(location.getViews().size(), 1u);
    // A view the location never made, and it lives on the stack: deleting it would be an error, so
    // the location must compare against its own record first.
    RecordingView stranger(3, 0, nullptr);
    location.DeleteRepositoryViewObject(&stranger);
    EXPECT_EQ(location.getViews().size(), 1u);
    location.DeleteRepositoryViewObject(view);
    EXPECT_TRUE(location.getViews().empty());
    // An index past the end yields an entry with a null node.
    EXPECT_EQ(location.getVectorEntry(3, 5).node, nullptr);
}
