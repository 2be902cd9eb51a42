// Bank-watch references: the table of references, the bank operations of
// the editor's patch table on device banks and libraries, and undo.
#include "plugin/repository/Repository.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

constexpr char kLibraryPatch[] = "Personal Libraries/Lib.mid/000 Lib One";

// List 3: the device's RAM bank (entry 0), then the library (entry 1).
struct BankWatch : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};
    RecordingClient client;
    int watch = -1;

    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile("/p/Lib.mid", LibraryImage({MakeDump(kLongDumpLength, "Lib One")})));
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
        ASSERT_TRUE(repository.addLocation("Personal Libraries", "file:///p", kForkLibraries));
        watch = repository.createBankWatchReference(kBanks, 0, &client);
    }
    void deviceStore(int program, const std::string& name)
    {
        const Bytes dump = MakeDump(kLongDumpLength, name, 12, 1, program);
        repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
    }
    CSinglePatchNode* slot(int program) { return repository.getPatchByProgram(1, program); }
    std::vector<std::string> names(int from, int to)
    {
        std::vector<std::string> out;
        for (int p = from; p <= to; ++p)
            out.push_back(slot(p)->isInitialized() ? slot(p)->getName() : "-");
        return out;
    }
};

} // namespace

TEST_F(BankWatch, FreedReferencesAreReusedFirst)
{
    RecordingClient other;
    EXPECT_EQ(watch, 0);
    EXPECT_EQ(repository.createBankWatchReference(kBanks, 1, &other), 1);
    EXPECT_EQ(repository.createBankWatchReference(kBanks, 1, &other), 2);
    repository.deleteBankWatchReference(1);
    EXPECT_EQ(repository.bankWatchGetSliceSize(1), 0);
    EXPECT_EQ(repository.createBankWatchReference(kBanks, 1, &other), 1);
    EXPECT_EQ(repository.bankWatchGetBankType(1), 1);     // a library
    EXPECT_EQ(repository.bankWatchGetBankType(watch), 2); // a device bank
    EXPECT_EQ(repository.bankWatchGetSliceSize(99), 0);
}

TEST_F(BankWatch, RepointingEmptiesEveryUndoQueue)
{
    deviceStore(0, "Kept");
    RecordingClient other;
    const int second = repository.createBankWatchReference(kBanks, 1, &other);
    repository.saveUndoState();
    EXPECT_TRUE(repository.hasUndoState());
    repository.changeBankReference(second, 0);
    EXPECT_FALSE(repository.hasUndoState());
    EXPECT_EQ(other.names[0], "Kept");
}

TEST_F(BankWatch, SortingIsCaseInsensitiveStableAndLeavesEmptySlotsEmpty)
{
    deviceStore(0, "b");
    deviceStore(1, "A");
    deviceStore(2, "a");
    repository.bankWatchSortBank(watch);
    EXPECT_EQ(names(0, 4), (std::vector<std::string>{"A", "a", "b", "-", "-"}));
    EXPECT_TRUE(slot(0)->needSyncToDevice());
    EXPECT_EQ(client.names[2], "b");
}

TEST_F(BankWatch, ALibraryPatchDroppedOnAnEmptyDeviceSlotMoves)
{
    repository.bankWatchExchangePatchWithPath(watch, 5, kLibraryPatch);
    EXPECT_EQ(slot(5)->getName(), "Lib One");
    EXPECT_TRUE(slot(5)->needSyncToDevice());
    EXPECT_EQ(client.names[5], "Lib One");
    EXPECT_EQ(repository.getPatchByPath(kLibraryPatch), nullptr); // the library slot is empty now
}

TEST_F(BankWatch, ExchangingWithAFullSlotSwapsThePatches)
{
    deviceStore(5, "Device");
    repository.bankWatchExchangePatchWithPath(watch, 5, kLibraryPatch);
    EXPECT_EQ(slot(5)->getName(), "Lib One");
    EXPECT_NE(repository.getPatchByPath("Personal Libraries/Lib.mid/000 Device"), nullptr);
}

TEST_F(BankWatch, TwoUndosRestoreAFullBank)
{
    for (int p = 0; p < 128; ++p)
        deviceStore(p, "P" + std::to_string(p));
    const std::vector<std::string> before = names(0, 127);
    repository.saveUndoState();
    repository.bankWatchSwapPatches(watch, 0, 1);
    repository.bankWatchRenamePatch(watch, 9, "Renamed");
    const std::vector<std::string> changed = names(0, 127);
    ASSERT_EQ(changed[0], "P1");
    ASSERT_EQ(changed[9], "Renamed   ");
    repository.undoBankChanges();
    EXPECT_EQ(names(0, 127), before);
    repository.undoBankChanges();
    EXPECT_EQ(names(0, 127), changed);
}

TEST_F(BankWatch, EraseSwapAndTheSizeLimitOfReceivedDumps)
{
    deviceStore(0, "Zero");
    deviceStore(1, "One");
    deviceStore(2, "Two");
    repository.bankWatchSwapPatches(watch, 0, 1);
    EXPECT_EQ(names(0, 1), (std::vector<std::string>{"One", "Zero"}));
    EXPECT_EQ(slot(0)->getLocation(), 0);

    repository.bankWatchErasePatch(watch, 2);
    EXPECT_FALSE(repository.bankWatchIsEntryInitialized(watch, 2));

    Bytes tooLong = MakeDump(kLongDumpLength, "Long", 12, 1, 3);
    tooLong.resize(600);
    repository.bankWatchReceivePatch(watch, 3, tooLong.data(), tooLong.size());
    EXPECT_FALSE(repository.bankWatchIsEntryInitialized(watch, 3));
    const Bytes fits = MakeDump(kLongDumpLength, "Fits", 12, 9, 9);
    repository.bankWatchReceivePatch(watch, 3, fits.data(), fits.size());
    EXPECT_EQ(slot(3)->getName(), "Fits");
    EXPECT_TRUE(slot(3)->needSyncToDevice());

    repository.bankWatchEraseBank(watch);
    EXPECT_EQ(names(0, 3), (std::vector<std::string>(4, "-")));
}
