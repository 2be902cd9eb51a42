// Bank-watch references: the table of references, the bank operations of
// the editor's patch table on device banks and libraries, and undo.
#include "plugin/repository/Repository.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/tests/DeviceBankFixtures.h"

#include <gtest/gtest.h>

#include <functional>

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

// "Download entire bank" and "Sort bank" change the bank as a rename does:
// an undo right after reverts them alone, not the change before them too.
TEST_F(BankWatch, AnUndoAfterADownloadOrASortRevertsItAlone)
{
    const struct {
        const char* what;
        std::function<void(CRepository&, int)> act;
        std::vector<std::string> after;
    } cases[] = {
        {"download entire bank", [](CRepository& r, int w) { r.bankWatchEraseBank(w); }, {"-", "-", "-"}},
        {"sort bank", [](CRepository& r, int w) { r.bankWatchSortBank(w); }, {"One", "Zed       ", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        deviceStore(0, "Zero");
        deviceStore(1, "One");
        repository.clearUndoState();
        repository.saveUndoState(); // the table's change bracket
        repository.bankWatchRenamePatch(watch, 0, "Zed");
        c.act(repository, watch);
        ASSERT_EQ(names(0, 2), c.after);
        repository.undoBankChanges();
        EXPECT_EQ(names(0, 2), (std::vector<std::string>{"Zed       ", "One", "-"}));
    }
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

namespace {

// The synthesizer's second RAM bank ("RAM B", bank 2) shown in the browser.
struct SecondRamBank : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};
    RecordingClient client;
    int watch = -1;

    void SetUp() override
    {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/2/0", 0));
        // The synthesizer sends four patches of bank 2 and the bank's CRCs.
        std::vector<std::pair<int, int>> crcs;
        for (int program = 0; program < 4; ++program) {
            const Bytes dump = MakeDump(kLongDumpLength, kNames[program], 12, 2, program);
            repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
            crcs.emplace_back(program, DumpCrc(dump));
        }
        const Bytes reply = CrcReply(2, crcs);
        repository.SendMidiEvent(reply.data(), reply.size(), 0, 0);
        int entry = -1;
        EXPECT_TRUE(repository.getRepListIndexOfPath(kBanks, 0, "Talvo Banks/RAM B", entry));
        ASSERT_EQ(entry, 1);
        watch = repository.createBankWatchReference(kBanks, entry, &client);
    }
    // The load-list entry of a patch of the bank, as a table's drag names it.
    std::string pathOf(int program)
    {
        const std::string prefix = "Talvo Banks/RAM B/00" + std::to_string(program) + " ";
        for (const std::string& name : ListEntryNames(repository, kSinglesLoad))
            if (name.rfind(prefix, 0) == 0)
                return name;
        return {};
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (int p = 0; p < 4; ++p)
            out.push_back(repository.getPatchByProgram(2, p)->getName());
        return out;
    }
    static constexpr const char* kNames[4] = {"Delta", "Charlie", "Bravo", "Alpha"};
};

} // namespace

// What a user does in the second RAM bank's table ("Sort selection" swaps
// patches, a drag exchanges two) survives the synthesizer's going away
// before the patches were sent: the bank's cache takes them back.
TEST_F(SecondRamBank, SwappedAndExchangedPatchesSurviveTheBanksCache)
{
    repository.bankWatchSwapPatches(watch, 0, 3); // Alpha, Charlie, Bravo, Delta
    const std::string bravo = pathOf(2);
    ASSERT_FALSE(bravo.empty());
    repository.bankWatchExchangePatchWithPath(watch, 1, bravo); // Alpha, Bravo, Charlie, Delta
    const std::vector<std::string> sorted{"Alpha", "Bravo", "Charlie", "Delta"};
    ASSERT_EQ(names(), sorted);
    for (int p = 0; p < 4; ++p) {
        CSinglePatchNode* slot = repository.getPatchByProgram(2, p);
        EXPECT_EQ(slot->getMemory()[7], 2) << "slot " << p << " holds a dump of bank " << int(slot->getMemory()[7]);
    }

    // The synthesizer goes away, then comes back: the cache holds the bank.
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/2/0", 0));
    EXPECT_EQ(names(), sorted);
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(repository.getPatchByProgram(2, p)->isInitialized()) << p;
}

// The browser's reference is made at start-up, before the synthesizer's
// banks exist: it shows the first bank as soon as they come, and again
// after the synthesizer went away and came back.
TEST(BankWatchBeforeTheBanks, AReferenceMadeBeforeItsBankShowsItOnceTheBankComes)
{
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};
    RecordingClient client;
    const int watch = repository.createBankWatchReference(kBanks, 0, &client);
    EXPECT_EQ(repository.bankWatchGetSliceSize(watch), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
        EXPECT_EQ(client.names[7], "(not synced yet)");
        const Bytes dump = MakeDump(kLongDumpLength, "Synced" + std::to_string(round), 12, 1, 7);
        repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
        EXPECT_EQ(client.names[7], "Synced" + std::to_string(round));
        EXPECT_EQ(repository.bankWatchGetSliceSize(watch), 128);
        EXPECT_TRUE(repository.bankWatchIsEntryInitialized(watch, 7));
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
        EXPECT_FALSE(repository.bankWatchIsEntryInitialized(watch, 7));
    }
}
